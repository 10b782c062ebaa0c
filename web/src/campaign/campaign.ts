// The campaign-runner bar's texts: the picker's entries and the activity lines.
import { signal } from '@preact/signals';

export interface Campaign {
  name: string;
  offer: string;
  file: string;
}

export const campaigns = signal<Campaign[] | null>(null);
export const campaignError = signal(false);
export const chosenCampaign = signal('');
export const campaignStatus = signal('');

export function readCampaigns(value: unknown): Campaign[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((c): c is Record<string, unknown> => !!c && typeof c === 'object')
    .map((c) => ({ name: String(c.name ?? ''), offer: typeof c.offer === 'string' ? c.offer : '', file: String(c.file ?? '') }))
    .filter((c) => c.file !== '');
}

export const campaignLabel = (c: Campaign): string => (c.offer ? `${c.name} — ${c.offer.slice(0, 36)}…` : c.name);

const pad = (n: number) => String(n).padStart(2, '0');

/** One activity line: «HH:MM:SS  event  campaign · platform · to · reason», or the line as it is. */
export function activityLine(line: string): string {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return line;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return line;
  const v = value as Record<string, unknown>;
  const when = new Date(String(v.ts ?? ''));
  const time = Number.isNaN(when.getTime()) ? String(v.ts ?? '') : `${pad(when.getHours())}:${pad(when.getMinutes())}:${pad(when.getSeconds())}`;
  const parts = ['campaign', 'platform', 'to', 'reason'].map((k) => v[k]).filter((x) => x !== undefined && x !== null && x !== '').map(String);
  return `${time}  ${String(v.event ?? '')}  ${parts.join(' · ')}`;
}
