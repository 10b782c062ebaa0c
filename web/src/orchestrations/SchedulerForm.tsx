// The runbook form and the saved runbooks, with the engines a runbook may meet and the
// runtime it would run in.
import { useEffect, useState } from 'preact/hooks';
import { installedModels, instances, modelLists } from '../dashboard/store';
import { engineLine, enginesOfStages, kReviewStages } from '../engines/catalog';
import { fabricStatus, queueDepth, refreshFabricStatus, runningTasks } from '../fabric/fabricStatus';
import { viewSettings } from '../fabric/settingsSnapshot';
import { activeSkills, detectedSkills } from '../plugins/pluginsState';
import { normaliseAccounts } from '../providers/accounts';
import { activeAccountId, configured } from '../providers/accountStore';
import { toast } from '../toast/toast';
import { clampRound, executionPresetOptions, kActions, kModelPolicies, kResourcePolicies, kSteeringModes, localDateTime, normaliseRunbook, Runbook } from './runbooks';
import { presets } from './presetState';
import { runtimeContextLine } from './runtimeContext';
import { queuePhase, runbooks, saveRunbooks } from './scheduler';

const kSteering =
  'Checkpoint plan state before execution. If a stronger model appears, spawn onboarding RAG, classify current lanes, then ask before migrate/duplicate/escalate unless the preset explicitly says otherwise.';

function newRunbook(): Runbook {
  const s = viewSettings.value;
  const now = new Date();
  return normaliseRunbook(
    {
      name: 'New orchestration runbook',
      scheduleAt: localDateTime(new Date(now.getTime() + 15 * 60_000)),
      planningProvider: 'ollama',
      planningModel: installedModels.value[0] ?? 'qwen2.5:3b',
      action: s.workPackageDefaultAction,
      executionPresetId: s.workPackageDefaultExecutionPreset,
      executionModelPolicy: s.workPackageDefaultExecutionModelPolicy,
      resourceChangePolicy: s.workPackageDefaultResourcePolicy,
      steeringMode: s.workPackageDefaultSteeringMode,
      steeringInstructions: kSteering,
      spawnOnboardingRag: s.workPackageDefaultOnboardingRag,
      onboardNewModels: s.workPackageDefaultOnboardModels,
      executeDelaySeconds: s.workPackageDefaultExecuteDelaySeconds,
    },
    now,
  );
}

function providers(): string[] {
  return ['ollama', ...new Set(instances.value.map((i) => i.def.provider).filter((p) => p && p !== 'ollama'))];
}

function modelsFor(provider: string): string[] {
  if (provider === 'ollama') return installedModels.value;
  const fromAgents = instances.value.filter((i) => i.def.provider === provider).flatMap((i) => [i.def.model, ...(modelLists.value[provider] ?? [])]);
  return [...new Set(fromAgents.filter(Boolean))];
}

function EngineReview() {
  return (
    <details class="engine-review" open data-testid="rb-engine-review">
      <summary>Specialized engine review</summary>
      {enginesOfStages(kReviewStages).map((e) => (
        <div class="small" key={e.id} data-engine={e.id}>
          <b>{e.name}</b> <span class="muted">{engineLine(e)}</span>
          <div class="muted">{e.role}</div>
        </div>
      ))}
    </details>
  );
}

/** Shown once the task fabric has been asked; the other parts are known from the page. */
function RuntimeLine() {
  useEffect(() => {
    if (fabricStatus.value === null) void refreshFabricStatus().catch(() => undefined);
  }, []);
  const status = fabricStatus.value;
  if (status === null) return null;
  const accounts = normaliseAccounts(viewSettings.value.providerAccounts);
  const active = accounts.find((a) => a.id === activeAccountId.value) ?? null;
  const missing = accounts.filter((a) => a.route === 'api-key' && configured.value[a.id] !== true).length;
  const line = runtimeContextLine({
    account: active,
    liveRoutes: accounts.length - missing,
    missingKeys: missing,
    fabric: { reachable: status.reachable === true, queueDepth: queueDepth(status), runningTasks: runningTasks(status) },
    activeSkills: activeSkills.value.map((c) => c.recommendedSkill),
    detectedSkills: detectedSkills.value.length,
  });
  return (
    <div class="muted small" data-testid="rb-runtime">
      {line}
    </div>
  );
}

export function SchedulerForm() {
  const [draft, setDraft] = useState<Runbook>(newRunbook);
  const set = (change: Partial<Runbook>) => setDraft({ ...draft, ...change });
  const save = (next = draft) => {
    const stored = normaliseRunbook(next, new Date());
    const list = runbooks.value.some((r) => r.id === stored.id) ? runbooks.value.map((r) => (r.id === stored.id ? stored : r)) : [...runbooks.value, stored];
    saveRunbooks(list);
    return stored;
  };
  const select = (key: keyof Runbook, list: readonly string[]) => (
    <select class="field" value={String(draft[key])} onChange={(e) => set({ [key]: (e.target as HTMLSelectElement).value } as Partial<Runbook>)}>
      {list.map((v) => (
        <option key={v}>{v}</option>
      ))}
    </select>
  );
  return (
    <div class="scheduler" data-testid="scheduler">
      <h3>Scheduled orchestrations</h3>
      <div class="form-row wrap">
        <input class="field grow" value={draft.name} data-testid="rb-name" onInput={(e) => set({ name: (e.target as HTMLInputElement).value })} />
        <input class="field" type="datetime-local" value={draft.scheduleAt} data-testid="rb-schedule" onInput={(e) => set({ scheduleAt: (e.target as HTMLInputElement).value })} />
        <label class="small">
          repeat min <input class="field narrow" value={String(draft.repeatMinutes)} onChange={(e) => set({ repeatMinutes: clampRound((e.target as HTMLInputElement).value, 0, 10080, 0) })} />
        </label>
        <label class="small">
          delay s <input class="field narrow" value={String(draft.executeDelaySeconds)} onChange={(e) => set({ executeDelaySeconds: clampRound((e.target as HTMLInputElement).value, 5, 3600, 120) })} />
        </label>
      </div>
      <textarea class="field" rows={2} placeholder="Task for the runbook" value={draft.prompt} data-testid="rb-prompt" onInput={(e) => set({ prompt: (e.target as HTMLTextAreaElement).value })} />
      <div class="form-row wrap">
        {select('action', kActions)}
        <select
          class="field"
          value={draft.planningProvider}
          onChange={(e) => {
            const next = { ...draft, planningProvider: (e.target as HTMLSelectElement).value };
            setDraft(next);
            if (runbooks.value.some((r) => r.id === next.id)) save(next);
          }}
        >
          {providers().map((p) => (
            <option key={p}>{p}</option>
          ))}
        </select>
        <input class="field" list="rb-models" value={draft.planningModel} onInput={(e) => set({ planningModel: (e.target as HTMLInputElement).value })} />
        <datalist id="rb-models">
          {modelsFor(draft.planningProvider).map((m) => (
            <option key={m} value={m} />
          ))}
        </datalist>
        <select class="field" value={draft.executionPresetId} data-testid="rb-preset" title="Execution preset" onChange={(e) => set({ executionPresetId: (e.target as HTMLSelectElement).value })}>
          {executionPresetOptions(presets.value, draft.executionPresetId).map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        {select('executionModelPolicy', kModelPolicies)}
        {select('resourceChangePolicy', kResourcePolicies)}
        {select('steeringMode', kSteeringModes)}
      </div>
      <textarea class="field" rows={2} value={draft.steeringInstructions} onInput={(e) => set({ steeringInstructions: (e.target as HTMLTextAreaElement).value })} />
      <RuntimeLine />
      <EngineReview />
      <div class="row-actions">
        <button
          class="btn btn-primary btn-small"
          data-testid="rb-save"
          onClick={() => {
            setDraft(save());
            toast('Saved scheduled orchestration runbook.');
          }}
        >
          Save runbook
        </button>
        <button class="btn btn-small" onClick={() => void queuePhase(save(), 'plan').catch(() => undefined)}>
          Plan now
        </button>
        <button class="btn btn-small" onClick={() => void queuePhase(save(), 'execute').catch(() => undefined)}>
          Execute now
        </button>
        <button class="btn btn-small" onClick={() => setDraft(newRunbook())}>
          New
        </button>
      </div>
      <div data-testid="rb-list">
        {runbooks.value.length === 0 && <div class="muted small">No scheduled orchestration runbooks saved.</div>}
        {runbooks.value.map((r) => (
          <div class="form-row small" key={r.id} data-testid="rb-item">
            <span class="grow ellipsis">
              {r.name} · {r.status} · {r.scheduleAt}
              {r.repeatMinutes > 0 ? ` · every ${r.repeatMinutes} min` : ''}
            </span>
            <button class="link-btn" onClick={() => setDraft({ ...r })}>
              Load
            </button>
            <button class="link-btn" onClick={() => saveRunbooks(runbooks.value.filter((x) => x.id !== r.id))}>
              Delete
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
