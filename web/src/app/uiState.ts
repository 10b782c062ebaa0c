// Page-wide switches: the power-user view, the open overlays.
import { signal } from '@preact/signals';
import { readText, writeText } from '../storage/local';

const kPowerUserKey = 'zadoruza.powerUserMode';
const kSetupCollapsedKey = 'zadoruza.setupBar.collapsed';

export const powerUser = signal(readText(kPowerUserKey) === '1');
export const setupCollapsed = signal(readText(kSetupCollapsedKey) === '1');
export const settingsTab = signal<string | null>(null);
export const paletteOpen = signal(false);
export const openFileOpen = signal(false);

export function togglePowerUser(): void {
  powerUser.value = !powerUser.value;
  writeText(kPowerUserKey, powerUser.value ? '1' : '0');
  window.dispatchEvent(new Event('resize'));
}

export function toggleSetup(): void {
  setupCollapsed.value = !setupCollapsed.value;
  writeText(kSetupCollapsedKey, setupCollapsed.value ? '1' : '0');
}
