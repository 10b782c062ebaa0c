// The theme in force: applied to the document at start and on every change, stored so a
// restart finds it again, and handed to the editor.
import { signal } from '@preact/signals';
import { readJson, writeJson } from '../storage/local';
import { defaultTheme, kThemeKey, parseThemeRecord, presetOf, ThemeRecord, themeVariables } from './themes';

export const theme = signal<ThemeRecord>(readJson(kThemeKey, parseThemeRecord, defaultTheme()));
export const editorTheme = signal<string>(presetOf(theme.value.baseId).editorTheme);

export function paintTheme(record: ThemeRecord): void {
  const style = document.documentElement.style;
  for (const [name, value] of themeVariables(record)) style.setProperty(name, value);
  document.documentElement.dataset.theme = record.baseId;
}

export function applyTheme(record: ThemeRecord): void {
  theme.value = record;
  editorTheme.value = presetOf(record.baseId).editorTheme;
  paintTheme(record);
  writeJson(kThemeKey, record);
}
