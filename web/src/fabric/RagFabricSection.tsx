// The RAG Fabric tab's views: the retrieval topology with per-node choices and custom nodes,
// the mesh plan, the task-fabric controls, the node blackboards and board consoles.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { ConsoleView } from '../console/ConsoleView';
import { closeConsole, consoles, openConsole } from '../console/consoles';
import { installedModels, workspace } from '../dashboard/store';
import { engineCards, loadEngineMatrix } from '../engines/EnginesSection';
import { normaliseAccounts } from '../providers/accounts';
import { activeAccountId } from '../providers/accountStore';
import { readText } from '../storage/local';
import { readTask } from './fabricCommands';
import { fabricReach, fabricStatus, fabricUrl, refreshFabricStatus } from './fabricStatus';
import { kProviderCards } from './providerCards';
import { proxyMatrixRows } from './proxyMatrix';
import { refreshViewSettings, saveSettingsKeys, viewSettings } from './settingsSnapshot';
import { blackboardEntries, BlackboardEntry, buildTopology, FabricNode, meshPlan, WorkerFields, workerArgs } from './topology';
import { accountWorkerFields, activeAccountOf, LlamaInventory, PresetContext, workerPresets } from './workerPresets';

const parseObject = (text: string): Record<string, string> => {
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
};

interface CustomNode {
  id: string;
  label: string;
  kind: string;
  rank: number;
  attachment: string;
  canCommandUpstream: boolean;
  retentionSchedule: string;
  modelId: string;
  sharingPolicy: string;
}

export function readCustomNodes(text: string): CustomNode[] {
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v.filter((n) => n && typeof n.id === 'string') : [];
  } catch {
    return [];
  }
}

export function newCustomNode(existing: CustomNode[]): CustomNode {
  let n = existing.length + 1;
  while (existing.some((e) => e.id === `custom-node-${n}`)) n += 1;
  return { id: `custom-node-${n}`, label: 'Custom Node', kind: 'local', rank: 50, attachment: 'active-mesh', canCommandUpstream: false, retentionSchedule: 'permanent', modelId: '', sharingPolicy: 'no-share' };
}

function useRun() {
  const [busy, setBusy] = useState(false);
  const [out, setOut] = useState('');
  const run = async (call: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    try {
      setOut(JSON.stringify(await call(), null, 2) ?? 'null');
    } catch (e) {
      setOut(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, out, run };
}

function Topology({ nodes }: { nodes: FabricNode[] }) {
  const s = viewSettings.value;
  const retention = parseObject(s.ragNodeRetentionSchedules);
  const models = parseObject(s.ragNodeModelSelections);
  const sharing = parseObject(s.ragNodeSharingPolicies);
  const custom = readCustomNodes(s.ragCustomNodeEntries);
  const [note, setNote] = useState('');
  const save = (patch: Record<string, unknown>) => saveSettingsKeys(patch).then(() => setNote('Saved.'), (e) => setNote(`Failed to save settings: ${errorText(e)}`));
  const set = (map: Record<string, string>, key: string, id: string, value: string) => void save({ [key]: JSON.stringify({ ...map, [id]: value }) });
  return (
    <div data-testid="rag-topology">
      <div class="muted small">
        {nodes.length} nodes · {note}
      </div>
      <table class="keys fit">
        <tbody>
          {[...nodes, ...custom.map((c) => ({ id: c.id, label: c.label, kind: c.kind, rank: c.rank }) as FabricNode)].map((n) => (
            <tr key={n.id} data-testid="rag-node" data-node={n.id}>
              <td>
                {n.label}
                <div class="muted small">{n.id}</div>
              </td>
              <td>{n.kind}</td>
              <td>
                <select class="field" value={retention[n.id] ?? 'permanent'} onChange={(e) => set(retention, 'ragNodeRetentionSchedules', n.id, (e.target as HTMLSelectElement).value)}>
                  {['session', '24h', '7d', '30d', 'permanent'].map((v) => (
                    <option key={v}>{v}</option>
                  ))}
                </select>
              </td>
              <td>
                <input class="field" placeholder="inherit global" value={models[n.id] ?? ''} onChange={(e) => set(models, 'ragNodeModelSelections', n.id, (e.target as HTMLInputElement).value)} />
              </td>
              <td>
                <select class="field" value={sharing[n.id] ?? 'no-share'} onChange={(e) => set(sharing, 'ragNodeSharingPolicies', n.id, (e.target as HTMLSelectElement).value)}>
                  {['no-share', 'allowlist', 'upstream-ask-only', 'command-downstream'].map((v) => (
                    <option key={v}>{v}</option>
                  ))}
                </select>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <button class="btn btn-small" onClick={() => void save({ ragCustomNodeEntries: JSON.stringify([...custom, newCustomNode(custom)]) })}>
        + Custom node
      </button>
    </div>
  );
}

function MeshPlanView({ nodes }: { nodes: FabricNode[] }) {
  const s = viewSettings.value;
  const plan = useMemo(
    () =>
      meshPlan(nodes, {
        verbosity: s.meshVerbosity,
        speedProfile: s.meshSpeedProfile,
        requireStructuredPackets: s.meshRequireStructuredPackets,
        maxSummaryTokens: s.meshMaxSummaryTokens,
        maxEvidenceRefs: s.meshMaxEvidenceRefs,
        maxOpenQuestions: 3,
        preferredEncoding: s.meshPreferredEncoding,
        preferredTransport: s.meshPreferredTransport,
      }),
    [nodes, s],
  );
  return (
    <div class="muted small" data-testid="mesh-plan">
      <div>
        {plan.budget.profile}: {plan.budget.activeMeshNodes} mesh nodes · {plan.budget.bridges} bridges · {plan.budget.crossoverBridges} crossover bridges · ~{plan.budget.estimatedPacketBytesPerTurn} bytes/turn
      </div>
      <div>
        transport {plan.transport.transport} · {plan.transport.encoding} (fallback {plan.transport.fallbackEncoding}) · {plan.transport.rationale}
      </div>
      <div>
        throttle {plan.throttle.packetsPerSecond} packets/s · {plan.throttle.bytesPerSecond} bytes/s
      </div>
      {plan.warnings.map((w, i) => (
        <div key={i}>⚠ {w}</div>
      ))}
      <div>Speed levers: Parallel local scouts · Structured sync handshakes · Warm active nodes · Delta prompts · Tiered verification · Context refs over bulk text · Binary hot path after profiling</div>
    </div>
  );
}

/** The llama.cpp server's models, for the presets that prefer it; null when it cannot be asked. */
async function llamaInventory(): Promise<LlamaInventory | null> {
  try {
    const inv = await invoke<{ reachable?: boolean; models?: unknown[] }>('llamacpp_inventory');
    const ids = (inv?.models ?? []).map((m) => (typeof m === 'string' ? m : typeof m === 'object' && m !== null ? String((m as Record<string, unknown>).id ?? '') : '')).filter((m) => m !== '');
    return { reachable: inv?.reachable === true, serverModels: ids, profileLabels: [] };
  } catch {
    return null;
  }
}

function presetContext(llama: LlamaInventory | null): PresetContext {
  const s = viewSettings.value;
  return {
    localBackend: s.localInferenceBackend,
    installedModels: installedModels.value,
    defaultModel: s.defaultModel,
    llama,
    accounts: normaliseAccounts(s.providerAccounts),
    activeAccountId: activeAccountId.value ?? '',
    activeModelId: readText('zadoruza.activeModelId') ?? '',
    activeNodeId: readText('zadoruza.activeRagNodeId') ?? '',
  };
}

function FabricControls({ nodes }: { nodes: FabricNode[] }) {
  const s = viewSettings.value;
  const plan = useRun();
  const status = useRun();
  const compact = useRun();
  const worker = useRun();
  const [keepLast, setKeepLast] = useState('300');
  const [age, setAge] = useState('168');
  const [interval, setIntervalText] = useState('0');
  const [fields, setFields] = useState<WorkerFields>({
    poolId: '',
    workerId: '',
    provider: 'ollama',
    account: '',
    model: '',
    team: '',
    squad: '',
    nodeId: '',
    maxRank: '',
    workspace: readText('zadoruza.workspace') || workspace.value || s.defaultWorkspace,
    topK: s.ragDefaultTopK,
    pollIntervalMs: '4000',
  });
  const clamp = (t: string, max: number, fallback: number) => {
    const n = Math.round(Number(t));
    return t.trim() !== '' && Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : fallback;
  };
  const compaction = () => ({ keepLast: clamp(keepLast, 5000, 300), maxTerminalAgeHours: clamp(age, 87600, 168) });
  const args = (from: WorkerFields = fields) => workerArgs(from, s.defaultModel);
  const [llama, setLlama] = useState<LlamaInventory | null>(null);
  useEffect(() => void llamaInventory().then(setLlama), []);
  const ctx = presetContext(llama);
  const active = activeAccountOf(ctx);
  // The active account of the model matrix fills the worker fields whenever it changes.
  useEffect(() => {
    if (active) setFields((f) => ({ ...f, ...accountWorkerFields(active, ctx) }));
  }, [active?.id]);
  const applyPreset = (preset: Partial<WorkerFields>, startPool: boolean) => {
    const next = { ...fields, ...preset };
    setFields(next);
    if (startPool) void worker.run(() => invoke('start_go_fabric_worker_pool', { args: args(next) }));
  };
  const field = (key: keyof WorkerFields, label: string) => (
    <input class="field" placeholder={label} title={label} data-worker-field={key} value={String(fields[key])} onInput={(e) => setFields({ ...fields, [key]: (e.target as HTMLInputElement).value })} />
  );
  return (
    <div data-testid="fabric-controls">
      <div class="row-actions">
        <button class="btn btn-small" disabled={plan.busy} data-testid="fabric-verify-plan" onClick={() => void plan.run(() => invoke('compile_go_fabric_plan', { nodes, packetPolicy: { verbosity: s.meshVerbosity, speedProfile: s.meshSpeedProfile, requireStructuredPackets: s.meshRequireStructuredPackets, maxSummaryTokens: s.meshMaxSummaryTokens, maxEvidenceRefs: s.meshMaxEvidenceRefs, maxOpenQuestions: 3, preferredEncoding: s.meshPreferredEncoding, preferredTransport: s.meshPreferredTransport } }))}>
          Verify plan
        </button>
        <button class="btn btn-small" disabled={status.busy} data-testid="fabric-status" onClick={() => void status.run(() => refreshFabricStatus())}>
          Status
        </button>
        <button class="btn btn-small" disabled={status.busy} onClick={() => void status.run(() => refreshFabricStatus(true))}>
          Start
        </button>
      </div>
      <pre class="log small" data-testid="fabric-plan-out">{plan.out}</pre>
      <pre class="log small" data-testid="fabric-status-out">{status.out}</pre>
      <div class="form-row wrap">
        <label>
          keep last <input class="field narrow" value={keepLast} onInput={(e) => setKeepLast((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          max age h <input class="field narrow" value={age} onInput={(e) => setAge((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          every min <input class="field narrow" value={interval} onInput={(e) => setIntervalText((e.target as HTMLInputElement).value)} />
        </label>
        <button class="btn btn-small" disabled={compact.busy} onClick={() => void compact.run(() => invoke('go_fabric_compact_tasks', { ...compaction(), dryRun: true }))}>
          Preview
        </button>
        <button class="btn btn-small" disabled={compact.busy} onClick={() => void compact.run(() => invoke('go_fabric_compact_tasks', { ...compaction(), dryRun: false }))}>
          Compact
        </button>
        <button
          class="btn btn-small"
          disabled={compact.busy}
          onClick={() => {
            const minutes = clamp(interval, 1440, 0);
            void compact.run(() => invoke('go_fabric_update_compaction_schedule', { enabled: minutes > 0, intervalMinutes: minutes, ...compaction() }));
          }}
        >
          Schedule
        </button>
        <button class="btn btn-small" disabled={compact.busy} onClick={() => void compact.run(() => invoke('go_fabric_update_compaction_schedule', { enabled: false, intervalMinutes: 0, ...compaction() }))}>
          Disable
        </button>
      </div>
      <pre class="log small">{compact.out}</pre>
      <div class="muted small" data-testid="fabric-active-account">
        {active ? `Active account: ${active.providerId} / ${active.accountLabel} (${active.ragNodeId})` : 'No active account selected in the Model Matrix.'}
      </div>
      <div class="worker-presets">
        {workerPresets(ctx).map((p) => (
          <span class="worker-preset" key={p.name} data-testid="worker-preset" data-preset={p.name} title={p.missing}>
            <button class="chip" disabled={!p.fields || worker.busy} onClick={() => p.fields && applyPreset(p.fields, false)}>
              {p.name}
            </button>
            <button class="btn btn-small" disabled={!p.fields || worker.busy} data-testid="worker-preset-start" title={`Fill the fields as ${p.name} and start its pool`} onClick={() => p.fields && applyPreset(p.fields, true)}>
              Start pool
            </button>
          </span>
        ))}
      </div>
      <div class="form-row wrap">
        {field('poolId', 'pool id')}
        {field('provider', 'provider')}
        {field('account', 'account')}
        {field('model', 'model')}
        {field('team', 'team')}
        {field('squad', 'squad')}
        {field('nodeId', 'node id')}
        {field('maxRank', 'max rank')}
        {field('pollIntervalMs', 'poll ms')}
      </div>
      <div class="row-actions">
        <button class="btn btn-small" disabled={worker.busy} data-testid="fabric-work-once" onClick={() => void worker.run(async () => {
          const answer = await invoke('go_fabric_work_once', { args: { ...args(), workerId: 'zadoruza-settings-worker' } });
          void status.run(() => refreshFabricStatus());
          return answer;
        })}>
          Work once
        </button>
        <button class="btn btn-small" disabled={worker.busy} onClick={() => void worker.run(() => invoke('go_fabric_worker_pool_status'))}>
          Pools
        </button>
        <button class="btn btn-small" disabled={worker.busy} onClick={() => void worker.run(() => invoke('start_go_fabric_worker_pool', { args: args() }))}>
          Start pool
        </button>
        <button class="btn btn-small" disabled={worker.busy} onClick={() => void worker.run(() => invoke('stop_go_fabric_worker_pool', { poolId: args().poolId }))}>
          Stop pool
        </button>
      </div>
      <pre class="log small" data-testid="fabric-worker-out">{worker.out}</pre>
    </div>
  );
}

async function fetchBlackboard(nodeId: string): Promise<BlackboardEntry[]> {
  try {
    const answer = await invoke<{ tasks?: unknown[] }>('go_fabric_tasks_for_node', { nodeId });
    const tasks = (Array.isArray(answer?.tasks) ? answer.tasks : []).map(readTask).filter((t) => t !== null);
    return blackboardEntries(tasks, nodeId);
  } catch {
    const answer = await invoke<{ entries?: BlackboardEntry[] }>('go_fabric_node_blackboard', { nodeId });
    return Array.isArray(answer?.entries) ? answer.entries : [];
  }
}

function NodeBoard({ node }: { node: FabricNode }) {
  const [entries, setEntries] = useState<BlackboardEntry[]>([]);
  const [note, setNote] = useState('Click Refresh to load entries.');
  const refresh = async () => {
    setNote(`Fetching blackboard for ${node.id}…`);
    try {
      const got = await fetchBlackboard(node.id);
      setEntries(got);
      setNote(got.length === 0 ? 'No entries for this node. Board engine may be offline or node has no history.' : '');
    } catch (e) {
      setEntries([]);
      setNote(errorText(e));
    }
  };
  return (
    <details class="node-board" data-testid="node-board" data-node={node.id}>
      <summary>
        {node.label} <span class="muted small">{node.id}</span>
      </summary>
      <div class="form-row">
        <button class="btn btn-small" data-testid="node-board-refresh" onClick={() => void refresh()}>
          Refresh
        </button>
        <span class="muted small" data-testid="node-board-note">
          {note}
        </span>
      </div>
      {entries.map((e, i) => (
        <div class="small board-entry" key={i} data-testid="board-entry">
          <b>{e.entryType}</b> {e.subject} · {e.agent} · {e.ts} <span class="muted">{e.body}</span>
        </div>
      ))}
    </details>
  );
}

const kBoardHost = 'rag-board';
const kMaxConsoleButtons = 16;

/** A console that names its node and the daemon's task address, then idles until closed. */
function openBoardConsole(nodeId: string, packageId: string) {
  const address = `${fabricUrl(fabricStatus.value)}/tasks?nodeId=${encodeURIComponent(nodeId)}`;
  // The node id and address travel as arguments, never inside the script text.
  const script = 'printf "RAG board console for node %s\\nTask address: %s\\n" "$1" "$2"; while :; do sleep 3600; done';
  return openConsole({
    title: `Board: ${nodeId}`,
    cli: 'bash',
    args: ['--noprofile', '--norc', '-c', script, 'rag-board', nodeId, address],
    host: kBoardHost,
    packageId,
    payloadSchema: 'zadoruza.rag_board_terminal_log.v1',
    metadata: { nodeId },
  });
}

function BoardConsoles({ nodes }: { nodes: FabricNode[] }) {
  const [picked, setPicked] = useState(nodes[0]?.id ?? '');
  const open = consoles.value.filter((c) => c.spec.host === kBoardHost);
  const byPackage = (packageId: string) => open.find((c) => c.spec.packageId === packageId);
  const toggle = (nodeId: string) => {
    const packageId = `rag-board-terminal:${nodeId}`;
    const running = byPackage(packageId);
    if (running) closeConsole(running);
    else void openBoardConsole(nodeId, packageId);
  };
  // One shared console: opening it for another node closes the one before.
  const shared = open.find((c) => c.spec.packageId?.startsWith('rag-board-console:'));
  const toggleShared = () => {
    const same = shared?.spec.packageId === `rag-board-console:${picked}`;
    if (shared) closeConsole(shared);
    if (!same) void openBoardConsole(picked, `rag-board-console:${picked}`);
  };
  return (
    <div data-testid="board-consoles">
      <div class="chips">
        {nodes.slice(0, kMaxConsoleButtons).map((n) => {
          const isOpen = !!byPackage(`rag-board-terminal:${n.id}`);
          return (
            <button class={`chip${isOpen ? ' chosen' : ''}`} key={n.id} data-testid="board-console-button" data-node={n.id} title={`Console for ${n.id}`} onClick={() => toggle(n.id)}>
              {isOpen ? '● ' : ''}
              {n.label}
            </button>
          );
        })}
      </div>
      <div class="form-row">
        <select class="field grow" value={picked} data-testid="board-console-picker" onChange={(e) => setPicked((e.target as HTMLSelectElement).value)}>
          {nodes.map((n) => (
            <option value={n.id} key={n.id}>
              {n.label} ({n.id})
            </option>
          ))}
        </select>
        <button class="btn btn-small" data-testid="board-console-shared" onClick={toggleShared}>
          {shared ? `● Console: ${String(shared.spec.metadata?.nodeId ?? '')}` : 'Console'}
        </button>
      </div>
      {open.map((c) => (
        <ConsoleView console={c} key={c.paneId} />
      ))}
    </div>
  );
}

function ProxyMatrix() {
  useEffect(() => {
    if (engineCards.value === null) void loadEngineMatrix();
  }, []);
  const s = viewSettings.value;
  const rows = proxyMatrixRows({
    cards: engineCards.value ?? [],
    fabric: fabricReach(fabricStatus.value),
    activeAccount: activeAccountId.value !== null && activeAccountId.value !== '',
    pelkPreferred: s.pelkPreferRotatingProxy,
    pelkAutoStart: s.pelkAutoStart,
  });
  return (
    <table class="keys fit" data-testid="proxy-matrix">
      <tbody>
        {rows.map((r) => (
          <tr key={r.id} data-testid="proxy-row" data-engine={r.id} data-state={r.state}>
            <td class="wrap-cell">
              {r.root ? <b>{r.name}</b> : r.name}
              <div class="muted small">{r.id}</div>
            </td>
            <td>{r.root ? 'root' : r.stage}</td>
            <td>
              <span class={`badge ${r.state === 'ready' ? 'badge-ok' : 'badge-muted'}`}>{r.state}</span>
              {r.route && <div class="muted small">{r.route}</div>}
            </td>
            <td class="muted small">
              used {r.used} · failed {r.failed}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function RagFabricSection() {
  useEffect(() => {
    void refreshViewSettings();
    void refreshFabricStatus().catch(() => undefined);
  }, []);
  const s = viewSettings.value;
  const nodes = useMemo(
    () => buildTopology(kProviderCards.slice(0, 18), { persistenceMode: s.ragPersistenceMode, autoCreateNodes: s.ragAutoCreateNodes, crossoverMode: s.ragCrossoverMode, nodeBudget: s.ragNodeBudget }, new Date().toISOString()),
    [s],
  );
  return (
    <div class="settings-section" data-testid="rag-fabric-section">
      <h3>Retrieval topology</h3>
      <Topology nodes={nodes} />
      <h3>Mesh plan</h3>
      <MeshPlanView nodes={nodes} />
      <h3>Orchestrator proxy matrix</h3>
      <ProxyMatrix />
      <h3>Task fabric</h3>
      <FabricControls nodes={nodes} />
      <h3>Node blackboards</h3>
      <div data-testid="blackboards">
        {nodes.map((n) => (
          <NodeBoard node={n} key={n.id} />
        ))}
      </div>
      <h3>Board consoles</h3>
      <BoardConsoles nodes={nodes} />
    </div>
  );
}
