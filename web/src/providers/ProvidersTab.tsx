// The Providers tab of Settings: the provider keys (kept in the core's private secrets store,
// never in settings.json or the page's storage), the provider accounts, the catalog and the
// Pelk key router.
import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { draft, Field, Section } from '../settings/fields';
import { kKeyFields } from '../settings/record';
import { clearProviderKey, keyStatus, saveSettings, settings } from '../settings/settingsStore';
import { AccountForm, accountFromForm, ProviderAccountRecord, upsertAccount } from './accounts';
import { accounts } from './accountStore';
import { cardById, cloudRisk, kCategories, kProviderCatalog, logoOf, primaryLink, ProviderCard, runtimeLabel } from './catalog';

/** Keys typed in this dialog, by record field; they leave the page only through save_provider_secret. */
export const typedKeys = signal<Record<string, string>>({});
export const accountNotice = signal('');

/** Opens a link in the system browser; when the core cannot, a new window of the page. */
export function openLink(url: string): void {
  invoke('open_external_url', { url }).catch((error) => {
    console.warn(`open_external_url failed (${errorText(error)}); opening in a new window`);
    window.open(url, '_blank', 'noopener,noreferrer');
  });
}

const keyStatusText = (slot: string): string => {
  const s = keyStatus.value[slot];
  if (s === 'checking' || s === undefined) return 'Checking credential status...';
  if (s === 'unavailable') return 'Credential status unavailable';
  return s ? 'Saved in the private key store' : 'No saved key';
};

function KeysSection() {
  return (
    <Section title="Secure Provider Keys">
      <p class="muted">Keys are written to the app's private key store (readable by your account only); settings.json keeps only non-secret metadata.</p>
      {kKeyFields.map(([field, slot]) => {
        const card = cardById(slot);
        const name = card?.name ?? slot;
        const link = card?.links.key;
        return (
          <div class="key-row" key={field} data-key-slot={slot}>
            <label class="settings-label" for={`key-${slot}`}>
              {name} API Key
            </label>
            <input
              id={`key-${slot}`}
              class="field"
              type="password"
              autoComplete="off"
              data-key-field={field}
              placeholder="Paste new key to save securely"
              value={typedKeys.value[field] ?? ''}
              onInput={(e) => (typedKeys.value = { ...typedKeys.value, [field]: (e.target as HTMLInputElement).value })}
            />
            <button
              type="button"
              class="btn btn-small"
              onClick={() => {
                typedKeys.value = { ...typedKeys.value, [field]: '' };
                clearProviderKey(slot).catch((error) => (accountNotice.value = `Failed to clear provider secret: ${errorText(error)}`));
              }}
            >
              Clear
            </button>
            {link && (
              <button type="button" class="link-btn" onClick={() => openLink(link)}>
                Make key
              </button>
            )}
            <span class="muted key-status" data-key-status={slot}>
              {keyStatusText(slot)}
            </span>
          </div>
        );
      })}
    </Section>
  );
}

const emptyForm = (): AccountForm & { secret: string } => ({
  providerId: '',
  label: '',
  route: '',
  startup: 'manual',
  rank: '',
  team: '',
  squad: '',
  fallbackPolicy: 'local-first',
  autoUpgradePolicy: 'ask',
  allowedTeams: '',
  workPackageRole: 'both',
  verifierPreset: '',
  laneId: '',
  verifierRequired: true,
  secret: '',
});

const accountStatus = signal<Record<string, string>>({});

async function refreshAccountStatus(list: ProviderAccountRecord[]): Promise<void> {
  const entries = await Promise.all(
    list.map(async (a) => {
      if (a.route === 'pelk-rotating') return [a.id, 'Routed by Pelk'] as const;
      if (a.route !== 'api-key') return [a.id, 'Login/provider UI account'] as const;
      try {
        const saved = await invoke<boolean>('provider_secret_status', { provider: a.secretSlot, account: a.accountId });
        return [a.id, saved ? 'Saved key' : 'No saved key'] as const;
      } catch {
        return [a.id, 'Credential status unavailable'] as const;
      }
    }),
  );
  accountStatus.value = Object.fromEntries(entries);
}

/** Saves the dialog's record with the given account list, keeping the dialog open. */
async function saveWithAccounts(next: ProviderAccountRecord[]): Promise<void> {
  await saveSettings(draft.value, next, typedKeys.value);
  typedKeys.value = {};
  accounts.value = next;
  draft.value = { ...settings.value };
  void refreshAccountStatus(next);
}

type Options = [string, string][];
const kRouteOptions: Options = [
  ['api-key', 'API key in the private key store'],
  ['login', 'Provider login / desktop account'],
  ['pelk-rotating', 'Pelk rotating-key route'],
];
const kStartupOptions: Options = [
  ['manual', 'Manual'],
  ['warm', 'Launch warm when project opens'],
  ['default', 'Default account for provider'],
];
const kFallbackOptions: Options = [
  ['local-first', 'Local first, then active peers'],
  ['same-provider', 'Same provider account first'],
  ['any-active', 'Any active model can catch'],
  ['none', 'No automatic fallback'],
];
const kUpgradeOptions: Options = [
  ['ask', 'Ask before moving work'],
  ['continue-current', 'Continue current worker'],
  ['checkpoint-migrate', 'Checkpoint and migrate'],
  ['duplicate-verify', 'Duplicate and compare'],
];
const kRoleOptions: Options = [
  ['both', 'Producer and verifier lane'],
  ['producer', 'Producer lane only'],
  ['verifier', 'Verifier lane only'],
];

function AccountsSection() {
  const [form, setForm] = useState(emptyForm);
  const set = (k: string, v: unknown) => setForm({ ...form, [k]: v });
  const list = accounts.value;
  useEffect(() => void refreshAccountStatus(list), [list.length]);
  const select = (k: keyof AccountForm, options: Options, label: string) => (
    <label class="settings-row">
      <span class="settings-label">{label}</span>
      <select class="field" data-account-field={k} value={String(form[k])} onChange={(e) => set(k, (e.target as HTMLSelectElement).value)}>
        {options.map(([v, l]) => (
          <option value={v} key={v}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
  const input = (k: keyof AccountForm | 'secret', label: string, placeholder = '', type = 'text') => (
    <label class="settings-row">
      <span class="settings-label">{label}</span>
      <input class="field" type={type} data-account-field={k} placeholder={placeholder} value={String(form[k])} onInput={(e) => set(k, (e.target as HTMLInputElement).value)} />
    </label>
  );
  const add = async () => {
    accountNotice.value = '';
    if (!form.providerId) {
      accountNotice.value = 'Choose a provider first.';
      return;
    }
    const card = cardById(form.providerId) ?? { secretSlot: undefined, backendProvider: undefined };
    try {
      const probe = accountFromForm(form, card, undefined, '');
      const account = accountFromForm(form, card, list.find((a) => a.id === probe.id), new Date().toISOString());
      if (form.secret.trim() !== '') {
        await invoke('save_provider_secret', { provider: account.secretSlot, account: account.accountId, secret: form.secret });
        setForm({ ...form, secret: '' });
      }
      await saveWithAccounts(upsertAccount(list, account));
    } catch (error) {
      accountNotice.value = `Failed to save provider account: ${errorText(error)}`;
    }
  };
  const remove = async (a: ProviderAccountRecord) => {
    if (!window.confirm(`Remove ${a.accountLabel} from ${a.providerId}? The saved key for this account will also be cleared.`)) return;
    try {
      await invoke('delete_provider_secret', { provider: a.secretSlot, account: a.accountId });
      await saveWithAccounts(list.filter((x) => x.id !== a.id));
    } catch (error) {
      accountNotice.value = `Failed to delete provider account: ${errorText(error)}`;
    }
  };
  return (
    <Section title="Provider Accounts">
      <div class="account-form" data-testid="account-form">
        <label class="settings-row">
          <span class="settings-label">Provider</span>
          <select class="field" data-account-field="providerId" value={form.providerId} onChange={(e) => set('providerId', (e.target as HTMLSelectElement).value)}>
            <option value="">Choose…</option>
            {kProviderCatalog.map((c) => (
              <option value={c.id} key={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        {input('label', 'Account Label', 'default, business, <name>, client-seat')}
        {select('route', [['', 'Default for the provider'], ...kRouteOptions], 'Route')}
        {select('startup', kStartupOptions, 'Startup')}
        {input('rank', 'Rank', '0-999')}
        {input('team', 'Team', 'teamwork, code, verify')}
        {input('squad', 'Squad', 'general')}
        {select('fallbackPolicy', kFallbackOptions, 'Fallback')}
        {select('autoUpgradePolicy', kUpgradeOptions, 'Resource Change')}
        {input('allowedTeams', 'Allowed Downstream Teams', 'comma-separated; blank means no team restriction')}
        {select('workPackageRole', kRoleOptions, 'Work Package Role')}
        {input('verifierPreset', 'Verifier Preset', 'settings-default')}
        {input('laneId', 'Lane id', 'account:<provider>:<account>')}
        <label class="settings-check">
          <input type="checkbox" checked={form.verifierRequired} onChange={(e) => set('verifierRequired', (e.target as HTMLInputElement).checked)} />
          <span>Verifier required</span>
        </label>
        {input('secret', 'Secret (optional)', 'Paste a key for this account', 'password')}
        <button type="button" class="btn btn-primary" data-testid="account-save" onClick={() => void add()}>
          Save account
        </button>
      </div>
      {accountNotice.value && (
        <div class="notice notice-err" role="alert" data-testid="account-notice">
          {accountNotice.value}
        </div>
      )}
      <div class="account-list" data-testid="account-list">
        {list.length === 0 && <div class="muted">No provider accounts yet.</div>}
        {list.map((a) => (
          <div class="account-item" key={a.id} data-account-id={a.id}>
            <span class="account-name">
              {cardById(a.providerId)?.name ?? a.providerId} · {a.accountLabel}
            </span>
            <span class="muted">
              {a.route} · rank {a.rank} · {a.ragNodeId}
            </span>
            <span class="muted" data-account-status={a.id}>
              {accountStatus.value[a.id] ?? 'Checking credential status...'}
            </span>
            <button type="button" class="link-btn" onClick={() => void remove(a)}>
              Remove
            </button>
          </div>
        ))}
      </div>
    </Section>
  );
}

function CatalogCard({ card }: { card: ProviderCard }) {
  const logo = logoOf(card);
  const link = primaryLink(card);
  const keySaved = (slot: string) => {
    const s = keyStatus.value[slot];
    return s === true ? true : s === false ? false : undefined;
  };
  return (
    <div class="catalog-card" data-card={card.id}>
      <span class="catalog-logo" style={{ background: logo.colour }}>
        {logo.text}
      </span>
      <span class="catalog-text">
        <b>{card.name}</b>
        <span class="muted">{card.summary}</span>
        <span class="muted" data-runtime-label={card.id}>
          {runtimeLabel(card, keySaved)} · {cloudRisk(card)}
        </span>
      </span>
      {link && (
        <button type="button" class="link-btn" onClick={() => openLink(link.url)}>
          {link.label}
        </button>
      )}
    </div>
  );
}

function CatalogSection() {
  return (
    <Section title="Provider catalog">
      {kCategories.map(([category, heading]) => (
        <div key={category} class="catalog-group">
          <h4>{heading}</h4>
          <div class="catalog-cards">
            {kProviderCatalog
              .filter((c) => c.category === category)
              .map((c) => (
                <CatalogCard card={c} key={c.id} />
              ))}
          </div>
        </div>
      ))}
    </Section>
  );
}

interface PelkStatus {
  script_exists?: boolean;
  gemini_port?: boolean;
  openrouter_port?: boolean;
  mistral_port?: boolean;
  groq_port?: boolean;
  routing_enabled?: boolean;
  auto_start?: boolean;
  path?: string;
  note?: string;
}

function pelkLine(s: PelkStatus): string {
  const ports = (
    [
      ['Gemini', s.gemini_port],
      ['OpenRouter', s.openrouter_port],
      ['Mistral', s.mistral_port],
      ['Groq', s.groq_port],
    ] as const
  )
    .filter(([, open]) => open)
    .map(([name]) => name);
  return [
    s.script_exists ? 'script found' : 'script missing',
    ports.length > 0 ? `ports open: ${ports.join(', ')}` : 'no proxy ports open',
    s.routing_enabled ? 'routing enabled' : 'routing disabled',
    s.auto_start ? 'auto-start on' : 'auto-start off',
    s.path ?? '',
    s.note ?? '',
  ]
    .filter((x) => x !== '')
    .join(' · ');
}

function PelkSection() {
  const [line, setLine] = useState('Checking Pelk...');
  const [path, setPath] = useState('');
  const refresh = () => {
    setLine('Checking Pelk...');
    invoke<PelkStatus>('pelk_status')
      .then((s) => {
        setLine(pelkLine(s ?? {}));
        setPath(s?.path ?? '');
      })
      .catch((error) => setLine(`Pelk status unavailable: ${errorText(error)}`));
  };
  useEffect(refresh, []);
  return (
    <Section title="Pelk API Key Router">
      <div class="muted" data-testid="pelk-status">
        {line}
      </div>
      <Field k="pelkPath" label="Pelk folder" placeholder={path || 'Default folder on the desktop'} />
      <Field k="pelkAutoStart" />
      <Field k="pelkPreferRotatingProxy" />
      <div class="row-actions">
        <button
          type="button"
          class="btn btn-small"
          onClick={() =>
            invoke('start_pelk_proxy')
              .then(refresh)
              .catch((error) => (accountNotice.value = `Failed to start Pelk proxy: ${errorText(error)}`))
          }
        >
          Start
        </button>
        <button type="button" class="btn btn-small" onClick={refresh}>
          Refresh
        </button>
      </div>
    </Section>
  );
}

export function ProvidersTab() {
  return (
    <>
      <KeysSection />
      <AccountsSection />
      <PelkSection />
      <CatalogSection />
    </>
  );
}

