// Engine telemetry and the control plane: the engine matrix with its benchmark, and the
// routing hints of the maker's model cards (cached for the Work Packages board).
import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { viewSettings } from '../fabric/settingsSnapshot';
import { readText, writeJson } from '../storage/local';
import { readHint, RoutingHint } from '../workpackages/board';

export const kHintsKey = 'zadoruza.holmvaneRoutingHints.v1';

interface EngineCard {
  id: string;
  name: string;
  made_status?: string;
  activation?: string;
  stage?: string;
  language_class?: string;
  telemetry?: { used_count?: number; success_count?: number; failure_count?: number; failure_rate?: number; routing_score?: number; recent_use_cases?: unknown[]; verification_evidence?: unknown[] };
}

export const engineCards = signal<EngineCard[] | null>(null);
export const engineNote = signal('Engine matrix not loaded yet.');

export async function loadEngineMatrix(): Promise<void> {
  engineNote.value = 'Loading engine matrix...';
  try {
    const answer = await invoke<{ cards?: EngineCard[] }>('engine_matrix');
    engineCards.value = Array.isArray(answer?.cards) ? answer.cards : [];
    engineNote.value = '';
  } catch (e) {
    engineNote.value = errorText(e);
  }
}

export function cacheHints(hints: RoutingHint[], now = new Date()): void {
  writeJson(kHintsKey, { schema: 'zadoruza.holmvane_routing_hints_cache.v1', updatedAt: now.toISOString(), hints });
}

export function cachedHints(): RoutingHint[] {
  try {
    const v = JSON.parse(readText(kHintsKey) ?? 'null');
    const list = Array.isArray(v) ? v : v && Array.isArray(v.hints) ? v.hints : [];
    return list.map(readHint).filter((h: RoutingHint | null): h is RoutingHint => h !== null);
  } catch {
    return [];
  }
}

function EngineMatrix() {
  const [bench, setBench] = useState<Record<string, unknown>[] | null>(null);
  const [note, setNote] = useState('');
  useEffect(() => void loadEngineMatrix(), []);
  const benchmark = async () => {
    setNote('Running benchmark...');
    try {
      const root = viewSettings.value.defaultWorkspace || readText('zadoruza.workspace') || workspace.value || '';
      const answer = await invoke<{ benchmarks?: Record<string, unknown>[]; items?: Record<string, unknown>[] }>('engine_benchmark', { root });
      setBench(answer?.benchmarks ?? answer?.items ?? []);
      setNote('');
      await loadEngineMatrix();
    } catch (e) {
      setNote(errorText(e));
    }
  };
  const cards = (engineCards.value ?? []).slice(0, 36);
  return (
    <div data-testid="engine-matrix">
      <div class="row-actions">
        <button class="btn btn-small" onClick={() => void loadEngineMatrix()}>
          Refresh
        </button>
        <button class="btn btn-small" onClick={() => void benchmark()}>
          Benchmark
        </button>
        <span class="muted small">{note || engineNote.value}</span>
      </div>
      {engineCards.value !== null && cards.length === 0 && <div class="muted">No engine telemetry recorded yet.</div>}
      <div class="card-grid">
        {cards.map((c) => (
          <div class="mini-card" key={c.id}>
            <b>{c.name || c.id}</b> <span class={`badge ${c.made_status === 'built' ? 'badge-ok' : 'badge-muted'}`}>{c.made_status === 'built' ? 'ready' : c.made_status ?? 'unknown'}</span>
            <div class="muted small">
              {c.language_class} / {c.stage} / {c.activation}
            </div>
            <div class="small">
              used {c.telemetry?.used_count ?? 0} · ok {c.telemetry?.success_count ?? 0} · failed {c.telemetry?.failure_count ?? 0} · score {c.telemetry?.routing_score ?? 0}
            </div>
            {(c.telemetry?.recent_use_cases ?? []).slice(0, 3).map((u, i) => (
              <div class="muted small ellipsis" key={`u${i}`}>
                {String(u)}
              </div>
            ))}
            {(c.telemetry?.verification_evidence ?? []).slice(0, 3).map((u, i) => (
              <div class="muted small ellipsis" key={`e${i}`}>
                ✓ {String(u)}
              </div>
            ))}
          </div>
        ))}
      </div>
      {bench && (
        <table class="keys fit">
          <tbody>
            {bench.map((b, i) => (
              <tr key={i}>
                <td>{String(b.label ?? b.engine_id ?? '')}</td>
                <td>{String(b.operation ?? '')}</td>
                <td>{b.ok ? 'ok' : 'failed'}</td>
                <td>{Number(b.latency_ms ?? 0).toFixed(1)} ms</td>
                <td class="muted">{b.error ? String(b.error) : JSON.stringify(b.result ?? '')}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function ControlPlane() {
  const [status, setStatus] = useState<Record<string, unknown> | null>(null);
  const [note, setNote] = useState('');
  const load = async () => {
    try {
      const answer = (await invoke<Record<string, unknown>>('holmvane_control_plane_status')) ?? {};
      const hints = (Array.isArray(answer.routingHints) ? answer.routingHints : []).map(readHint).filter((h): h is RoutingHint => h !== null);
      cacheHints(hints);
      setStatus(answer);
      setNote('');
    } catch (e) {
      setNote(errorText(e));
    }
  };
  useEffect(() => void load(), []);
  const hints = cachedHints();
  const file = (f: unknown) => {
    const o = (f ?? {}) as Record<string, unknown>;
    return o.exists ? `${String(o.path ?? '')} · ${Number(o.totalLines ?? 0)} lines` : `${String(o.path ?? '')} · missing`;
  };
  return (
    <div data-testid="control-plane">
      <div class="row-actions">
        <button class="btn btn-small" onClick={() => void load()}>
          Refresh control plane
        </button>
        <span class="muted small">{note}</span>
      </div>
      {status && (
        <div class="muted small">
          <div>model cards: {file(status.modelCardsFile)}</div>
          <div>run records: {file(status.runRecordsFile)}</div>
          {(Array.isArray(status.warnings) ? status.warnings : []).map((w, i) => (
            <div key={i}>⚠ {String(w)}</div>
          ))}
        </div>
      )}
      {hints.length === 0 ? (
        <div class="muted">No routing hints available from current model cards.</div>
      ) : (
        <ul class="plain-list">
          {hints.map((h) => (
            <li key={h.modelId}>
              <b>{h.label}</b> <span class="muted">score {h.score ?? 'n/a'} · passes {h.recentPasses}/{h.recentTotal} · verified {h.verifiedRuns}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function EnginesSection() {
  return (
    <div class="settings-section">
      <h3>Engine matrix</h3>
      <EngineMatrix />
      <h3>Control plane</h3>
      <ControlPlane />
    </div>
  );
}
