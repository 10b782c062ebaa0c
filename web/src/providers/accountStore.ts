// The account list the Providers tab edits, and the account the model matrix marks active.
import { signal } from '@preact/signals';
import { readText } from '../storage/local';
import { ProviderAccountRecord } from './accounts';

export const accounts = signal<ProviderAccountRecord[]>([]);
/** Which accounts have their credential in place, by account id ("<provider>:<slug>"). */
export const configured = signal<Record<string, boolean>>({});
export const activeAccountId = signal<string | null>(readText('zadoruza.activeProviderAccount'));
