// The multi-chat grid's layouts: pages of nine cells kept in local storage per layout name.
import { isRecord, readText, removeKey, writeJson, writeText } from '../storage/local';

export type CellKind = 'empty' | 'chat' | 'provider';
export type CellTool = 'claude' | 'agy' | 'codex';

export interface GridCell {
  kind: CellKind;
  label: string;
  provider: CellTool;
  cwd: string;
}

export const kCellLetters = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'];
export const kCellNames = ['Top-Left', 'Top-Center', 'Top-Right', 'Middle-Left', 'Center', 'Middle-Right', 'Bottom-Left', 'Bottom-Center', 'Bottom-Right'];

export const kEnabledKey = 'zadoruza.multiGrid.enabled';
export const kActiveLayoutKey = 'zadoruza.multiGrid.activeLayout';
export const pagesKey = (name: string): string => `zadoruza.multiGrid.pages.${name}`;
export const oldLayoutKey = (name: string): string => `zadoruza.multiGrid.layout.${name}`;

export const emptyCell = (i: number): GridCell => ({ kind: 'empty', label: `Cell ${kCellLetters[i]}`, provider: 'claude', cwd: '' });
export const emptyPage = (): GridCell[] => kCellLetters.map((_, i) => emptyCell(i));

function readCell(value: unknown, i: number): GridCell {
  if (!isRecord(value)) return emptyCell(i);
  const kind: CellKind = value.kind === 'chat' || value.kind === 'provider' ? value.kind : 'empty';
  const provider: CellTool = value.provider === 'agy' || value.provider === 'codex' ? value.provider : 'claude';
  const label = typeof value.label === 'string' && value.label.trim() ? value.label : `Cell ${kCellLetters[i]}`;
  return { kind, label, provider, cwd: typeof value.cwd === 'string' ? value.cwd : '' };
}

export const readPage = (value: unknown): GridCell[] => kCellLetters.map((_, i) => readCell(Array.isArray(value) ? value[i] : undefined, i));

/** A stored page list that is not a non-empty list reads as one empty page. */
export function readPages(value: unknown): GridCell[][] {
  if (!Array.isArray(value) || value.length === 0) return [emptyPage()];
  return value.map(readPage);
}

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The pages of a layout; the older one-page form is read when no page list exists. */
export function loadPages(name: string): GridCell[][] {
  const pages = readText(pagesKey(name));
  if (pages !== null) return readPages(parse(pages));
  const old = parse(readText(oldLayoutKey(name)));
  return old === undefined ? [emptyPage()] : [readPage(old)];
}

export function savePages(name: string, pages: GridCell[][]): void {
  writeJson(pagesKey(name), pages);
}

/** Every layout name found in storage, plus "default". */
export function layoutNames(keys: string[]): string[] {
  const names = new Set(['default']);
  for (const key of keys) {
    for (const prefix of ['zadoruza.multiGrid.pages.', 'zadoruza.multiGrid.layout.']) {
      if (key.startsWith(prefix) && key.length > prefix.length) names.add(key.slice(prefix.length));
    }
  }
  return [...names].sort();
}

/** Deleting a page never leaves fewer than one. */
export function deletePage(pages: GridCell[][], index: number): GridCell[][] {
  if (pages.length <= 1) return pages;
  return pages.filter((_, i) => i !== index);
}

export const gridEnabled = (): boolean => readText(kEnabledKey) === '1';
export const setGridEnabled = (on: boolean): void => void writeText(kEnabledKey, on ? '1' : '0');
export const activeLayoutName = (): string => readText(kActiveLayoutKey) || 'default';
export const setActiveLayoutName = (name: string): void => void writeText(kActiveLayoutKey, name);
export const forgetLayout = (name: string): void => (removeKey(pagesKey(name)), removeKey(oldLayoutKey(name)));

/** A cell's rectangle in device pixels, as the window placement expects it. */
export function deviceRect(rect: { left: number; top: number; width: number; height: number }, ratio: number) {
  return { x: Math.round(rect.left * ratio), y: Math.round(rect.top * ratio), width: Math.round(rect.width * ratio), height: Math.round(rect.height * ratio) };
}
