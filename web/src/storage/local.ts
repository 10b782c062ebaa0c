// Local storage with the two failures a page meets: a value that no longer parses (it is
// reported once and replaced by the default) and a full store (the write is refused and
// the caller decides what to drop). Every key the interface keeps goes through here.
import { signal } from '@preact/signals';

export interface KeyValueStore {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Keys whose stored value was unreadable in this page's life, for one message each. */
export const unreadableKeys = signal<string[]>([]);

function defaultStore(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

let store: KeyValueStore | null = defaultStore();

/** Tests swap the store; the page keeps the window's. */
export function useStore(next: KeyValueStore | null): void {
  store = next;
  unreadableKeys.value = [];
}

export function readText(key: string): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

/** The characters every key but this one and its value take, as a store's quota counts them. */
export function charsUsedBesides(key: string): number {
  let used = 0;
  try {
    for (let i = 0; store && i < store.length; i += 1) {
      const other = store.key(i);
      if (other !== null && other !== key) used += other.length + (store.getItem(other)?.length ?? 0);
    }
  } catch {
    /* an unavailable store holds nothing */
  }
  return used;
}

export function isQuotaError(error: unknown): boolean {
  if (!(error instanceof Error) && typeof DOMException === 'undefined') return false;
  const e = error as { name?: string; code?: number };
  return e.name === 'QuotaExceededError' || e.name === 'NS_ERROR_DOM_QUOTA_REACHED' || e.code === 22;
}

/** Stores a text; false when the store refused it (full, or unavailable). */
export function writeText(key: string, value: string): boolean {
  if (!store) return false;
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    store?.removeItem(key);
  } catch {
    /* nothing to remove from an unavailable store */
  }
}

function reportUnreadable(key: string): void {
  if (!unreadableKeys.value.includes(key)) unreadableKeys.value = [...unreadableKeys.value, key];
}

/**
 * Reads a JSON value and checks its shape. A value that does not parse or fails the check
 * is reported, removed and read as the fallback, so the page starts clean next time.
 */
export function readJson<T>(key: string, accept: (value: unknown) => T | null, fallback: T): T {
  const text = readText(key);
  if (text === null) return fallback;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  const value = parsed === undefined ? null : accept(parsed);
  if (value === null) {
    reportUnreadable(key);
    removeKey(key);
    return fallback;
  }
  return value;
}

export function writeJson(key: string, value: unknown, pretty = false): boolean {
  return writeText(key, pretty ? JSON.stringify(value, null, 2) : JSON.stringify(value));
}

/** A stored whole number (column widths); anything else reads as null. */
export function readNumber(key: string): number | null {
  const text = readText(key);
  if (text === null) return null;
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) {
    reportUnreadable(key);
    removeKey(key);
    return null;
  }
  return n;
}

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
