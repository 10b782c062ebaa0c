// The RAG Fabric tab's views: the retrieval topology with per-node choices and custom nodes,
// the mesh plan, the task-fabric controls, the node blackboards and board consoles.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { ConsoleView } from '../console/ConsoleView';
import { closeConsole, consoles, openConsole } from '../console/consoles';
import { workspace } from '../dashboard/store';
import { readText } from '../storage/local';
import { blackboardEntries, BlackboardEntry, buildTopology, FabricNode, meshPlan, WorkerFields, workerArgs } from './topology';
import { readTask } from './fabricCommands';
import { kProviderCards } from './providerCards';
import { refreshViewSettings, saveSettingsKeys, viewSettings } from './settingsSnapshot';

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
      <table class="keys">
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

const kWorkerPresets: { name: string; fields: (s: typeof viewSettings.value) => Partial<WorkerFields> }[] = [
  { name: 'Small Local Orchestrator', fields: (s) => ({ provider: s.localInferenceBackend === 'llamacpp' ? 'llamacpp' : 'ollama', model: '', team: 'teamwork', squad: 'orchestrator', nodeId: readText('zadoruza.activeRagNodeId') || 'global:bottom-chat', maxRank: '25', poolId: 'local-small-orchestrator', pollIntervalMs: '2500' }) },
  { name: 'Strong Local Executor', fields: (s) => ({ provider: s.localInferenceBackend === 'llamacpp' ? 'llamacpp' : 'ollama', model: '', team: 'local', squad: 'executor', nodeId: 'rag:local:executor', maxRank: '80', poolId: 'local-strong-executor', pollIntervalMs: '4000' }) },
  { name: 'Frontier Verifier', fields: () => ({ team: 'verify', squad: 'frontier', nodeId: 'rag:provider:frontier:verify', maxRank: '35', poolId: 'frontier-verifier', pollIntervalMs: '6000' }) },
];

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
  const args = () => workerArgs(fields, s.defaultModel);
  const field = (key: keyof WorkerFields, label: string) => (
    <input class="field" placeholder={label} title={label} value={String(fields[key])} onInput={(e) => setFields({ ...fields, [key]: (e.target as HTMLInputElement).value })} />
  );
  return (
    <div data-testid="fabric-controls">
      <div class="row-actions">
        <button class="btn btn-small" disabled={plan.busy} data-testid="fabric-verify-plan" onClick={() => void plan.run(() => invoke('compile_go_fabric_plan', { nodes, packetPolicy: { verbosity: s.meshVerbosity, speedProfile: s.meshSpeedProfile, requireStructuredPackets: s.meshRequireStructuredPackets, maxSummaryTokens: s.meshMaxSummaryTokens, maxEvidenceRefs: s.meshMaxEvidenceRefs, maxOpenQuestions: 3, preferredEncoding: s.meshPreferredEncoding, preferredTransport: s.meshPreferredTransport } }))}>
          Verify plan
        </button>
        <button class="btn btn-small" disabled={status.busy} data-testid="fabric-status" onClick={() => void status.run(() => invoke('go_fabric_status'))}>
          Status
        </button>
        <button class="btn btn-small" disabled={status.busy} onClick={() => void status.run(() => invoke('start_go_fabric_daemon'))}>
          Start
        </button>
      </div>
      <pre class="log small" data-testid="fabric-plan-out">{plan.out}</pre>
      <pre class="log small" data-testid="fabric-status-out">{status.out}</pre>
      <div class="form-row">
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
      <div class="chips">
        {kWorkerPresets.map((p) => (
          <button class="chip" key={p.name} onClick={() => setFields({ ...fields, ...p.fields(s) })}>
            {p.name}
          </button>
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
          void status.run(() => invoke('go_fabric_status'));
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

function Blackboards({ nodes }: { nodes: FabricNode[] }) {
  const [nodeId, setNodeId] = useState(nodes[0]?.id ?? '');
  const [entries, setEntries] = useState<BlackboardEntry[] | null>(null);
  const [note, setNote] = useState('Click Refresh to load entries.');
  const refresh = async () => {
    setNote(`Fetching blackboard for ${nodeId}…`);
    try {
      const got = await fetchBlackboard(nodeId);
      setEntries(got);
      setNote(got.length === 0 ? 'No entries for this node. Board engine may be offline or node has no history.' : '');
    } catch (e) {
      setEntries([]);
      setNote(errorText(e));
    }
  };
  const boardConsoles = consoles.value.filter((c) => c.spec.host === 'rag-board');
  const toggleConsole = async (id: string) => {
    const open = boardConsoles.find((c) => c.spec.packageId === `rag-board-console:${id}`);
    if (open) return closeConsole(open);
    const script = `echo "RAG board console for node ${id.replace(/[^A-Za-z0-9_.:+-]/g, '_')}"; echo "Task address: http://127.0.0.1:8787/tasks?nodeId=${encodeURIComponent(id)}"; while :; do sleep 3600; done`;
    await openConsole({ title: `Board: ${id}`, cli: 'bash', args: ['--noprofile', '--norc', '-c', script], host: 'rag-board', packageId: `rag-board-console:${id}`, payloadSchema: 'zadoruza.rag_board_terminal_log.v1' });
  };
  return (
    <div data-testid="blackboards">
      <div class="form-row">
        <select class="field grow" value={nodeId} onChange={(e) => setNodeId((e.target as HTMLSelectElement).value)}>
          {nodes.map((n) => (
            <option value={n.id} key={n.id}>
              {n.label} ({n.id})
            </option>
          ))}
        </select>
        <button class="btn btn-small" onClick={() => void refresh()}>
          Refresh
        </button>
        <button class="btn btn-small" onClick={() => void toggleConsole(nodeId)}>
          {boardConsoles.some((c) => c.spec.packageId === `rag-board-console:${nodeId}`) ? '● Console' : 'Console'}
        </button>
      </div>
      <div class="muted small">{note}</div>
      {entries?.map((e, i) => (
        <div class="small" key={i}>
          <b>{e.entryType}</b> {e.subject} · {e.agent} · {e.ts} <span class="muted">{e.body}</span>
        </div>
      ))}
      {boardConsoles.map((c) => (
        <ConsoleView console={c} key={c.paneId} />
      ))}
    </div>
  );
}

export function RagFabricSection() {
  useEffect(() => void refreshViewSettings(), []);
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
      <h3>Task fabric</h3>
      <FabricControls nodes={nodes} />
      <h3>Node blackboards</h3>
      <Blackboards nodes={nodes} />
    </div>
  );
}
