import { describe, expect, it } from 'vitest';
import { accountFromForm, AccountForm, normaliseAccount, slug, upsertAccount, workerProvider, poolId } from '../src/providers/accounts';
import { dataLakePacket, kDataLakeCards, kSupportLayers } from '../src/providers/intake';
import { cardById, kCategories, kProviderCatalog, runtimeLabel } from '../src/providers/catalog';
import { defaultRecord, kFields, readRecord, recordForSave, snakeCase } from '../src/settings/record';

const form = (over: Record<string, unknown> = {}) => ({ ...defaultRecord(), ...over });

describe('settings record', () => {
  it('has the 64 keys in the order the page writes them, schema version 2', () => {
    const saved = recordForSave(form(), []);
    const keys = Object.keys(saved);
    expect(keys).toHaveLength(64);
    expect(keys.slice(0, 3)).toEqual(['settingsSchemaVersion', 'settingsMigration', 'anthropicKey']);
    expect(keys.at(-1)).toBe('ragCustomNodeEntries');
    expect(saved.settingsSchemaVersion).toBe(2);
  });

  it.each([
    ['ragNodeBudget', '1000', 512],
    ['ragNodeBudget', 'abc', 64],
    ['ragNodeBudget', '', 64],
    ['ragNodeBudget', '1', 2],
    ['ragDefaultTopK', '12.6', 13],
    ['meshMaxSummaryTokens', 5000, 800],
    ['workPackageDefaultExecuteDelaySeconds', '0', 0],
    ['cloudAuditRetention', '-4', 10],
  ])('saving %s typed as %j writes %j', (key, typed, written) => {
    expect(recordForSave(form({ [key]: typed }), [])[key]).toBe(written);
  });

  it('saves empty texts and unknown choices as their defaults, keeps empty paths, never keeps a key', () => {
    const saved = recordForSave(
      form({ defaultModel: '  ', localInferenceBackend: 'bogus', claudePath: '', defaultWorkspace: ' /w ', openaiKey: 'sk-live', pelkPath: ' ' }),
      [],
    );
    expect(saved.defaultModel).toBe('quarnex-word:latest');
    expect(saved.localInferenceBackend).toBe('quarnex');
    expect(saved.claudePath).toBe('');
    expect(saved.defaultWorkspace).toBe('/w');
    expect(saved.openaiKey).toBe('');
    expect(saved.pelkPath).toBeNull();
  });

  it('reads snake_case spellings into the same record as camelCase', () => {
    const camel = { ragSecondVeltoBinding: 'center-only', workPackageDefaultExecuteDelaySeconds: 30, defaultWorkspace: '/w', theme: 'light' };
    const snake = Object.fromEntries(Object.entries(camel).map(([k, v]) => [snakeCase(k), v]));
    expect(snakeCase('ragSecondVeltoBinding')).toBe('rag_second_velto_binding');
    expect(readRecord(snake).record).toEqual(readRecord(camel).record);
    expect(readRecord(snake).others).toEqual({});
  });

  it.each([
    [{ ragDefaultTopK: 0 }, 'ragDefaultTopK', 8],
    [{ ragDefaultTopK: '12' }, 'ragDefaultTopK', 8],
    [{ ragNodeBudget: 9000 }, 'ragNodeBudget', 512],
    [{ theme: 7 }, 'theme', 'vs-dark'],
    [{ ragAutoCreateNodes: 'yes' }, 'ragAutoCreateNodes', true],
    [{ meshPreferredTransport: 'carrier-pigeon' }, 'meshPreferredTransport', 'stdio'],
  ])('a stored %j reads as the default or in range, and is reported', (stored, key, value) => {
    const loaded = readRecord(stored);
    expect(loaded.record[key]).toBe(value);
    if (key !== 'ragNodeBudget') expect(loaded.corrected).toContain(key);
  });

  it('keeps members it does not edit, drops stored keys, and writes them back after its own', () => {
    const loaded = readRecord({ openaiKey: 'sk-old', pelkPlaceholder: 'proxy-key', editorFont: 'Fira', rag_default_top_k: 3 });
    expect(loaded.record.openaiKey).toBe('');
    expect(loaded.record.ragDefaultTopK).toBe(3);
    const saved = recordForSave(loaded.record, [], loaded.others);
    expect(Object.keys(saved).slice(64)).toEqual(['pelkPlaceholder', 'editorFont']);
    expect(saved).not.toHaveProperty('rag_default_top_k');
  });

  it('gives every choice field its default among its choices', () => {
    for (const f of kFields) if (f.kind === 'choice') expect(f.choices.map(([v]) => v)).toContain(f.def);
  });
});

const accountForm = (over: Partial<AccountForm> = {}): AccountForm => ({
  providerId: 'groq',
  label: 'Client Seat #2',
  route: '',
  startup: 'manual',
  rank: '',
  team: '',
  squad: '',
  fallbackPolicy: '',
  autoUpgradePolicy: '',
  allowedTeams: 'code, verify,',
  workPackageRole: '',
  verifierPreset: '',
  laneId: '',
  verifierRequired: true,
  ...over,
});

describe('provider accounts', () => {
  it.each([
    ['Client Seat #2', 'client-seat-2'],
    ['  ', 'default'],
    ['--Ä Work--', 'work'],
    ['a.b_c-d', 'a.b_c-d'],
  ])('slug of %j is %j', (text, expected) => expect(slug(text)).toBe(expected));

  it('makes an account from the form with its ids, node and defaults', () => {
    const account = accountFromForm(accountForm(), { secretSlot: 'groq' }, undefined, '2026-01-01T00:00:00.000Z');
    expect(account).toMatchObject({
      id: 'groq:client-seat-2',
      accountId: 'client-seat-2',
      ragNodeId: 'rag:provider:groq:client-seat-2',
      route: 'api-key',
      secretSlot: 'groq',
      rank: 50,
      team: 'teamwork',
      squad: 'general',
      fallbackPolicy: 'local-first',
      autoUpgradePolicy: 'ask',
      allowedTeams: ['code', 'verify'],
      accountLaneId: 'account:groq:client-seat-2',
    });
    expect(Object.keys(account).slice(0, 5)).toEqual(['accountId', 'providerId', 'ragNodeId', 'accountLabel', 'route']);
  });

  it.each([
    ['', 'default', 10],
    ['', 'warm', 30],
    ['abc', 'default', 50],
    ['1500', 'manual', 999],
    ['7.4', 'manual', 7],
  ])('rank typed %j with startup %s is %i', (rank, startup, expected) =>
    expect(accountFromForm(accountForm({ rank, startup }), {}, undefined, 'now').rank).toBe(expected));

  it('replaces an account with the same id and keeps its first createdAt', () => {
    const first = accountFromForm(accountForm(), {}, undefined, 'T1');
    const again = accountFromForm(accountForm({ team: 'code' }), {}, first, 'T2');
    const list = upsertAccount(upsertAccount([], first), again);
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ createdAt: 'T1', updatedAt: 'T2', team: 'code' });
  });

  it('reads stored accounts in either spelling, keeps unknown members and drops incomplete ones', () => {
    const read = normaliseAccount({ provider_id: 'codex', account_label: 'Work', secret_slot: 'openai', note: 'keep me', rank: 'x' });
    expect(read).toMatchObject({ providerId: 'openai-codex-cli', accountId: 'work', secretSlot: 'openai', note: 'keep me', rank: 50 });
    expect(read).not.toHaveProperty('provider_id');
    expect(normaliseAccount({ providerId: 'groq' })).toBeNull();
    expect(normaliseAccount({ accountId: 'x' })).toBeNull();
  });

  it('names the worker family and pool of an account', () => {
    const account = accountFromForm(accountForm({ providerId: 'claude-code', label: 'Team A/1' }), {}, undefined, 'now');
    expect(workerProvider(account)).toBe('claude-cli');
    expect(poolId(account)).toBe('settings-claude-code-team-a-1');
  });
});

describe('catalogs', () => {
  it('has 51 provider cards in the seven categories with their counts and six key slots', () => {
    expect(kProviderCatalog).toHaveLength(51);
    const counts = kCategories.map(([c]) => kProviderCatalog.filter((p) => p.category === c).length);
    expect(counts).toEqual([11, 6, 4, 10, 7, 5, 8]);
    const kinds: Record<string, number> = {};
    for (const c of kProviderCatalog) kinds[c.setupKind] = (kinds[c.setupKind] ?? 0) + 1;
    expect(kinds).toEqual({ 'api-key': 18, download: 15, 'self-host': 9, login: 6, docs: 3 });
    expect(kProviderCatalog.filter((c) => c.secretSlot).map((c) => c.secretSlot).sort()).toEqual(['anthropic', 'gemini', 'groq', 'mistral', 'openai', 'openrouter']);
    expect(new Set(kProviderCatalog.map((c) => c.id)).size).toBe(51);
    expect(kProviderCatalog[0]).toMatchObject({ id: 'quarnex', name: 'Quarnex Native', category: 'local-runtime', setupKind: 'self-host' });
  });

  it.each([
    ['groq', true, 'Groq: key saved'],
    ['groq', false, 'Groq: key needed'],
    ['ollama', undefined, 'local setup needed'],
    ['cursor', undefined, 'setup needed'],
  ])('labels the runtime of %s (key saved %s) as %s', (id, saved, label) => expect(runtimeLabel(cardById(id)!, () => saved)).toBe(label));

  it('has 41 data-lake cards led by the local lake, and packets count the layers that name a card', () => {
    expect(kDataLakeCards).toHaveLength(41);
    expect(kDataLakeCards[0]).toMatchObject({ id: 'quorrel-lake', name: 'Quorrel Lake', sourceSystem: 'Quorrel Engine' });
    expect(kSupportLayers).toHaveLength(10);
    for (const layer of kSupportLayers) for (const id of layer.dataLakeCardIds) expect(kDataLakeCards.some((c) => c.id === id)).toBe(true);
    const weather = dataLakePacket(kDataLakeCards.find((c) => c.id === 'noaa')!, 'dry-run');
    expect(weather).toMatchObject({ schema: 'zadoruza.data_lake_card_packet.v1', proposedRows: 1, supportLayerIds: ['weather-normaliser'] });
    expect(dataLakePacket(kDataLakeCards.find((c) => c.id === 'sports-results')!, 'apply').proposedRows).toBe(1);
    expect((dataLakePacket(kDataLakeCards.find((c) => c.id === 'fred')!, 'apply').warnings as string[]).length).toBeLessThanOrEqual(12);
  });
});
