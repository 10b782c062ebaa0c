// Provider accounts: several logins or key routes of one provider, each its own account with
// a retrieval node, team, rank, fallback and work-package role. Kept in the settings record.

export interface ProviderAccountRecord {
  // The five members the core knows come first, in its order.
  accountId: string;
  providerId: string;
  ragNodeId: string;
  accountLabel: string;
  route: string;
  id: string;
  secretSlot: string;
  startup: string;
  rank: number;
  team: string;
  squad: string;
  fallbackPolicy: string;
  autoUpgradePolicy: string;
  allowedTeams: string[];
  workPackageRole: string;
  verifierPreset: string;
  verifierRequired: boolean;
  accountLaneId: string;
  createdAt: string;
  updatedAt: string;
  [other: string]: unknown;
}

export const kRoutes = ['api-key', 'login', 'pelk-rotating'] as const;
export const kStartups = ['manual', 'warm', 'default'] as const;

/** Trimmed, lower case, runs outside [a-z0-9._-] as "-", no "-" at the ends; "default" when empty. */
export function slug(text: string): string {
  const s = text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return s === '' ? 'default' : s;
}

export const rankForStartup = (startup: string): number => (startup === 'default' ? 10 : startup === 'warm' ? 30 : 50);

export const canonicalProvider = (id: string): string => (id === 'codex' ? 'openai-codex-cli' : id);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function pick(raw: Record<string, unknown>, camel: string): unknown {
  if (camel in raw) return raw[camel];
  return raw[camel.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)];
}

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');

export function clampRank(value: unknown, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.min(999, Math.max(0, Math.round(n))) : fallback;
}

export function teamList(value: unknown): string[] {
  const items = Array.isArray(value) ? value : typeof value === 'string' ? value.split(',') : [];
  return items.map((t) => str(t)).filter((t) => t !== '');
}

/** One stored account, either spelling; null when it lacks a provider or an account id. */
export function normaliseAccount(raw: unknown): ProviderAccountRecord | null {
  if (!isObject(raw)) return null;
  const providerId = canonicalProvider(str(pick(raw, 'providerId')));
  const label = str(pick(raw, 'accountLabel')) || 'default';
  const accountId = slug(str(pick(raw, 'accountId')) || label);
  if (providerId === '' || (str(pick(raw, 'accountId')) === '' && str(pick(raw, 'accountLabel')) === '')) return null;
  const startup = str(pick(raw, 'startup')) || 'manual';
  const known: ProviderAccountRecord = {
    accountId,
    providerId,
    ragNodeId: str(pick(raw, 'ragNodeId')) || `rag:provider:${providerId}:${accountId}`,
    accountLabel: label,
    route: str(pick(raw, 'route')) || 'login',
    id: `${providerId}:${accountId}`,
    secretSlot: str(pick(raw, 'secretSlot')) || providerId,
    startup,
    rank: clampRank(pick(raw, 'rank'), rankForStartup(startup)),
    team: str(pick(raw, 'team')),
    squad: str(pick(raw, 'squad')),
    fallbackPolicy: str(pick(raw, 'fallbackPolicy')),
    autoUpgradePolicy: str(pick(raw, 'autoUpgradePolicy')),
    allowedTeams: teamList(pick(raw, 'allowedTeams')),
    workPackageRole: str(pick(raw, 'workPackageRole')) || 'both',
    verifierPreset: str(pick(raw, 'verifierPreset')) || 'settings-default',
    verifierRequired: pick(raw, 'verifierRequired') === false ? false : true,
    accountLaneId: str(pick(raw, 'accountLaneId')) || `account:${providerId}:${accountId}`,
    createdAt: str(pick(raw, 'createdAt')),
    updatedAt: str(pick(raw, 'updatedAt')),
  };
  // Members another version stored stay with the account.
  const snakeKnown = new Set(Object.keys(known).flatMap((k) => [k, k.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)]));
  for (const [k, v] of Object.entries(raw)) if (!snakeKnown.has(k)) known[k] = v;
  return known;
}

export const sortAccounts = (list: ProviderAccountRecord[]): ProviderAccountRecord[] =>
  [...list].sort((a, b) => (a.providerId === b.providerId ? a.accountLabel.localeCompare(b.accountLabel) : a.providerId < b.providerId ? -1 : 1));

export function normaliseAccounts(list: unknown[]): ProviderAccountRecord[] {
  const out: ProviderAccountRecord[] = [];
  for (const raw of list) {
    const account = normaliseAccount(raw);
    if (account) out.push(account);
  }
  return out;
}

export interface AccountForm {
  providerId: string;
  label: string;
  route: string;
  startup: string;
  rank: string;
  team: string;
  squad: string;
  fallbackPolicy: string;
  autoUpgradePolicy: string;
  allowedTeams: string;
  workPackageRole: string;
  verifierPreset: string;
  laneId: string;
  verifierRequired: boolean;
}

export interface CardSlots {
  secretSlot?: string;
  backendProvider?: string;
}

/** The account a filled form describes; `previous` is the stored one with the same id. */
export function accountFromForm(form: AccountForm, card: CardSlots, previous: ProviderAccountRecord | undefined, now: string): ProviderAccountRecord {
  const providerId = canonicalProvider(form.providerId.trim());
  const label = form.label.trim() || 'default';
  const accountId = slug(label);
  const startup = form.startup || 'manual';
  const secretSlot = card.secretSlot || card.backendProvider || providerId;
  return {
    ...(previous ?? {}),
    accountId,
    providerId,
    ragNodeId: `rag:provider:${providerId}:${accountId}`,
    accountLabel: label,
    route: form.route || (card.secretSlot ? 'api-key' : 'login'),
    id: `${providerId}:${accountId}`,
    secretSlot,
    startup,
    rank: clampRank(form.rank, form.rank.trim() === '' ? rankForStartup(startup) : 50),
    team: form.team.trim() || 'teamwork',
    squad: form.squad.trim() || 'general',
    fallbackPolicy: form.fallbackPolicy || 'local-first',
    autoUpgradePolicy: form.autoUpgradePolicy || 'ask',
    allowedTeams: teamList(form.allowedTeams),
    workPackageRole: form.workPackageRole || 'both',
    verifierPreset: form.verifierPreset.trim() || 'settings-default',
    verifierRequired: form.verifierRequired,
    accountLaneId: form.laneId.trim() || `account:${providerId}:${accountId}`,
    createdAt: previous?.createdAt || now,
    updatedAt: now,
  };
}

/** Puts the account in place of the one with its id and keeps the list sorted. */
export const upsertAccount = (list: ProviderAccountRecord[], account: ProviderAccountRecord): ProviderAccountRecord[] =>
  sortAccounts([...list.filter((a) => a.id !== account.id), account]);

/** The program family a task-fabric worker runs for an account. */
export function workerProvider(account: ProviderAccountRecord, card?: CardSlots & { id?: string }): string {
  switch (account.providerId) {
    case 'claude-code':
      return 'claude-cli';
    case 'antigravity-2':
    case 'antigravity-ide':
      return 'agy-cli';
    case 'openai-codex-cli':
      return 'codex-cli';
    case 'llamacpp':
    case 'ollama':
      return account.providerId;
    default:
      return card?.backendProvider || account.secretSlot || card?.id || account.providerId;
  }
}

/** A pool id for the account's workers: characters outside [A-Za-z0-9_.-] become "-". */
export const poolId = (account: ProviderAccountRecord): string => `settings-${account.providerId}-${account.accountId}`.replace(/[^A-Za-z0-9_.-]/g, '-');
