// The model matrix in the menu bar: the runtime at a glance (task-fabric daemon, provider
// credentials, runtime smoke, skill scan), the providers, presets, the data-lake intake
// list, and the way into Work Packages. One panel at a time; a click elsewhere closes it.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { mirrors, workspace } from '../dashboard/store';
import { allActions } from '../menus/actions';
import { artifactBody } from '../provenance/body';
import { kMirrorSchema, MirrorRecord } from '../provenance/mirrors';
import { buildUiActionProvenance } from '../provenance/provenance';
import { readJson, writeJson, writeText } from '../storage/local';
import { toast } from '../toast/toast';
import { accounts, activeAccountId, configured } from './accountStore';
import { activation, cloudRisk, kProviderCatalog, logoOf, primaryLink } from './catalog';
import { dataLakePacket, DataLakeCard, kDataLakeCards } from './intake';
import { keyStatus } from '../settings/settingsStore';
import { runtimeSmokePayload } from '../workpackages/artifactDetails';
import { settings } from '../settings/settingsStore';
import { fabricStatus, queueDepth, refreshFabricStatus } from '../fabric/fabricStatus';
import { presetNote, presets } from '../orchestrations/presetState';
import { activeSkills, keepScannedSkills } from '../plugins/pluginsState';
import { tierLabel } from '../orchestrations/presets';
import { smokePresetById } from '../orchestrations/runPreset';

type Panel = 'ai' | 'dl' | null;


function mirrorPacket(kind: string, label: string, payloadSchema: string, artifact: Record<string, unknown>): void {
  const createdAt = new Date().toISOString();
  const id = `${kind}:${Date.now().toString(36)}`;
  const record: MirrorRecord = {
    schema: kMirrorSchema,
    id,
    packageId: `model-matrix:${kind}`,
    taskId: id,
    kind,
    label,
    payloadSchema,
    taskKind: kind,
    createdAt,
    provenance: buildUiActionProvenance(kind, workspace.value),
    artifact: { schema: payloadSchema, ...artifact, body: artifactBody(payloadSchema, artifact) },
  };
  mirrors.add(record);
}

/** Asks the secrets store for every account under its slot and account id. */
export async function syncAccounts(): Promise<void> {
  const list = settings.value.providerAccounts.length > 0 ? settings.value.providerAccounts : accounts.value;
  const entries = await Promise.all(
    list.map(async (a) => {
      try {
        return [a.id, (await invoke<boolean>('provider_secret_status', { provider: a.secretSlot, account: a.accountId })) === true] as const;
      } catch {
        return [a.id, false] as const;
      }
    }),
  );
  configured.value = Object.fromEntries(entries);
  toast('Provider runtime state synced.', 'ok');
}

function AiPanel() {
  const list = settings.value.providerAccounts;
  const missing = list.filter((a) => a.route === 'api-key' && configured.value[a.id] !== true).length;
  const [smoke, setSmoke] = useState('');
  const refreshFabric = () =>
    refreshFabricStatus().then(
      () => toast('Go fabric status refreshed.', 'ok'),
      (e) => toast(`Go fabric status failed: ${errorText(e)}`, 'err'),
    );
  const startFabric = () =>
    refreshFabricStatus(true).then(
      () => toast('Go fabric daemon started.', 'ok'),
      (e) => toast(`Go fabric start failed: ${errorText(e)}`, 'err'),
    );
  const depth = queueDepth(fabricStatus.value);
  const runSmoke = () =>
    invoke<Record<string, unknown>>('zadoruza_runtime_smoke').then(
      (result) => {
        const applied = readJson<unknown[]>(kAppliedKey, (v) => (Array.isArray(v) ? v : null), []);
        const payload = runtimeSmokePayload(result, { skills: activeSkills.value.map((c) => ({ skill: c.recommendedSkill, node: c.ragNodeId })), accounts: list.length, missingCredentials: missing, appliedIntake: applied });
        mirrorPacket('runtime-smoke', 'ZadorUZA runtime smoke', 'zadoruza.runtime_smoke.v1', payload);
        setSmoke('mirrored');
        toast('Runtime smoke artifact mirrored.', 'ok');
      },
      (e) => toast(`Runtime smoke failed: ${errorText(e)}`, 'err'),
    );
  const skillRag = () => {
    const root = workspace.value.trim();
    if (!root) {
      toast('Skill RAG scan needs an active workspace.', 'err');
      return;
    }
    invoke<{ signals?: unknown[] }>('workspace_skill_detect', { root }).then(
      (r) => {
        keepScannedSkills((Array.isArray(r?.signals) ? r.signals : []).filter((s): s is Record<string, unknown> => typeof s === 'object' && s !== null), root);
        toast('Skill RAG scan complete.', 'ok');
      },
      (e) => toast(`Skill RAG scan failed: ${errorText(e)}`, 'err'),
    );
  };
  return (
    <div class="matrix-panel" data-testid="matrix-ai" onClick={(e) => e.stopPropagation()}>
      <div class="matrix-row">
        <b>Go fabric</b> <span class="muted">{depth === null ? 'not checked' : `${depth} queued`}</span>
        <button class="btn btn-small" onClick={() => void refreshFabric()}>
          Refresh
        </button>
        <button class="btn btn-small" onClick={() => void startFabric()}>
          Start
        </button>
      </div>
      <div class="matrix-row">
        <b>Provider runtime</b>{' '}
        <span class="muted" data-testid="matrix-accounts">
          {list.length} accounts / {missing} missing credentials
        </span>
        <button class="btn btn-small" data-testid="matrix-sync" onClick={() => void syncAccounts()}>
          Sync
        </button>
      </div>
      <div class="matrix-row">
        <b>Runtime smoke</b> <span class="muted">{smoke}</span>
        <button class="btn btn-small" onClick={() => void runSmoke()}>
          Run smoke
        </button>
        <button class="btn btn-small" onClick={skillRag}>
          Skill RAG
        </button>
      </div>
      <div class="matrix-accounts">
        {list.map((a) => (
          <button
            key={a.id}
            class={`chip${activeAccountId.value === a.id ? ' active' : ''}`}
            data-account-chip={a.id}
            title="Make this the active account"
            onClick={() => {
              activeAccountId.value = a.id;
              writeText('zadoruza.activeProviderAccount', a.id);
              writeText('zadoruza.activeRagNodeId', a.ragNodeId);
            }}
          >
            {a.providerId} · {a.accountLabel} {configured.value[a.id] ? '●' : '○'}
          </button>
        ))}
      </div>
      <div class="matrix-providers">
        {kProviderCatalog.slice(0, 36).map((c) => {
          const logo = logoOf(c);
          const state = activation(c, (slot) => keyStatus.value[slot] === true);
          return (
            <div class={`matrix-provider${c.localOnly ? ' active' : ''}`} key={c.id}>
              <span class="catalog-logo" style={{ background: logo.colour }}>
                {logo.text}
              </span>
              <span>{c.name}</span>
              <span class="muted">
                {state} / {cloudRisk(c)} / {c.indexPolicy}
              </span>
              <span class="muted">{primaryLink(c)?.label ?? ''}</span>
            </div>
          );
        })}
      </div>
      <div class="matrix-presets" data-testid="matrix-presets">
        {presetNote.value && <span class="muted">{presetNote.value}</span>}
        {presets.value.slice(0, 12).map((p) => (
          <button class="chip" key={p.id} data-testid="preset-chip" title={p.whatItDoes} onClick={() => void smokePresetById(p.id)}>
            {p.label || p.id} <span class="muted">{`${p.group} / ${tierLabel(p.tier)}`}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

const kAppliedKey = 'zadoruza.appliedDataLakeCards.v1';

function intake(card: DataLakeCard, apply: boolean): void {
  const packet = dataLakePacket(card, apply ? 'apply' : 'dry-run');
  if (!apply) {
    mirrorPacket('data-lake-packet', `${card.name} dry-run packet`, 'zadoruza.data_lake_card_packet.v1', packet);
    toast(`Mirrored dry-run packet for ${card.name}.`, 'ok');
    return;
  }
  const appliedAt = new Date().toISOString();
  const applied = readJson<Record<string, unknown>[]>(kAppliedKey, (v) => (Array.isArray(v) ? (v as Record<string, unknown>[]) : null), []);
  writeJson(kAppliedKey, [{ appliedAt, ...packet }, ...applied.filter((p) => p.id !== card.id)].slice(0, 200));
  mirrorPacket('data-lake-packet', `${card.name} applied packet`, 'zadoruza.data_lake_card_packet.v1', { ...packet, appliedAt, appliedRows: packet.proposedRows });
  toast(`Applied data-lake metadata for ${card.name}.`, 'ok');
}

function DlPanel() {
  return (
    <div class="matrix-panel" data-testid="matrix-dl" onClick={(e) => e.stopPropagation()}>
      {kDataLakeCards.slice(0, 42).map((c) => (
        <div class="matrix-provider" key={c.id}>
          <span class="catalog-logo" style={{ background: c.logo.colour }}>
            {c.logo.text}
          </span>
          <span>{c.name}</span>
          <span class="muted">
            {c.category} / {c.mode} / {c.cloudRisk}
          </span>
          <button class="btn btn-small" onClick={() => intake(c, false)}>
            Dry run
          </button>
          <button class="btn btn-small" onClick={() => intake(c, true)}>
            Apply
          </button>
        </div>
      ))}
    </div>
  );
}

export function ModelMatrix() {
  const [open, setOpen] = useState<Panel>(null);
  useEffect(() => {
    if (!open) return undefined;
    const close = () => setOpen(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [open]);
  const toggle = (p: Panel) => (e: Event) => {
    e.stopPropagation();
    setOpen(open === p ? null : p);
  };
  const workPackages = allActions().find((a) => a.id === 'view.workPackages');
  return (
    <span class="model-matrix" data-testid="model-matrix">
      <button class={`btn btn-small${open === 'ai' ? ' open' : ''}`} data-testid="matrix-ai-button" onClick={toggle('ai')}>
        <span class="matrix-mark">AI</span> Model matrix
      </button>
      <button class={`btn btn-small${open === 'dl' ? ' open' : ''}`} onClick={toggle('dl')}>
        <span class="matrix-mark">DL</span> Intake
      </button>
      <button class="btn btn-small" disabled={!workPackages?.run} onClick={() => workPackages?.run?.()}>
        <span class="matrix-mark">WP</span> Work Packages
      </button>
      {open === 'ai' && <AiPanel />}
      {open === 'dl' && <DlPanel />}
    </span>
  );
}
