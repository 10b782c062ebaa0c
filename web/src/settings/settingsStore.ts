// The page's one settings record: loaded from the core, edited in the Settings dialog, saved
// back whole. Provider keys never enter the record: each typed key is saved in the core's
// secrets store under its provider ("default" account) and the record keeps "".
import { signal } from '@preact/signals';
import { errorText, invoke } from '../bridge';
import { ProviderAccountRecord } from '../providers/accounts';
import { defaultRecord, kKeyFields, readRecord, recordForSave, SettingsRecord } from './record';

export const settings = signal<SettingsRecord>(defaultRecord());
/** Stored values that could not be used, for the dialog's notice. */
export const correctedKeys = signal<string[]>([]);
/** Whether a key is saved per provider slot: true, false, or a status text while unknown. */
export const keyStatus = signal<Record<string, boolean | 'checking' | 'unavailable'>>({});
let others: Record<string, unknown> = {};

type SaveListener = (record: SettingsRecord) => void;
const saveListeners: SaveListener[] = [];
export const onSettingsSaved = (listener: SaveListener): void => void saveListeners.push(listener);

export async function loadSettings(): Promise<SettingsRecord> {
  try {
    const loaded = readRecord(await invoke('load_settings'));
    settings.value = loaded.record;
    correctedKeys.value = loaded.corrected;
    others = loaded.others;
    if (loaded.corrected.length > 0) console.warn('settings reset to their defaults:', loaded.corrected.join(', '));
  } catch (error) {
    console.warn('settings not loaded', errorText(error));
  }
  void refreshKeyStatus();
  return settings.value;
}

export async function refreshKeyStatus(): Promise<void> {
  const checking = Object.fromEntries(kKeyFields.map(([, slot]) => [slot, 'checking' as const]));
  keyStatus.value = { ...keyStatus.value, ...checking };
  const answers = await Promise.all(
    kKeyFields.map(async ([, slot]) => {
      try {
        return [slot, (await invoke<boolean>('provider_secret_status', { provider: slot, account: 'default' })) === true] as const;
      } catch {
        return [slot, 'unavailable' as const] as const;
      }
    }),
  );
  keyStatus.value = Object.fromEntries(answers);
}

/**
 * Saves the form: typed keys go to the secrets store first (a failure there stops the save,
 * so nothing is half-written), then the record. Rejects with the error text.
 */
export async function saveSettings(form: Record<string, unknown>, accounts: ProviderAccountRecord[], typedKeys: Record<string, string>): Promise<SettingsRecord> {
  for (const [field, slot] of kKeyFields) {
    const secret = (typedKeys[field] ?? '').trim();
    if (secret !== '') await invoke('save_provider_secret', { provider: slot, account: 'default', secret });
  }
  const record = recordForSave(form, accounts, others);
  await invoke('save_settings', { settings: record });
  settings.value = record;
  correctedKeys.value = [];
  for (const listener of saveListeners) listener(record);
  void refreshKeyStatus();
  return record;
}

/** Saves the record as it is with another account list (the account form keeps the dialog open). */
export function saveAccounts(accounts: ProviderAccountRecord[]): Promise<SettingsRecord> {
  return saveSettings(settings.value, accounts, {});
}

export async function clearProviderKey(slot: string): Promise<void> {
  await invoke('delete_provider_secret', { provider: slot, account: 'default' });
  await refreshKeyStatus();
}
