// The Verification tab: independent verification lanes over the workspace diff, accepted only
// with their fail-closed provenance, and the last accepted record.
import { signal } from '@preact/signals';
import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { viewSettings } from '../fabric/settingsSnapshot';
import { isRecord, readJson, readText, writeJson } from '../storage/local';
import { acceptVerification, kDefaultVerificationPrompt, kLacksProvenance, laneHeadline, laneState, VerificationRecord } from './verificationRecord';

export const kLastVerificationKey = 'zadoruza.lastVerificationArtifact';
export const lastVerification = signal<VerificationRecord | null>(readJson(kLastVerificationKey, (v) => (isRecord(v) ? acceptVerification(v) : null), null));

export function keepVerification(record: VerificationRecord): void {
  lastVerification.value = record;
  writeJson(kLastVerificationKey, record);
}

/** Runs the core's verification; rejects with a text when the result lacks its provenance. */
export async function runVerification(prompt: string, workspacePath: string, preset: string): Promise<VerificationRecord> {
  const answer = await invoke('run_verification', { args: { prompt, workspace: workspacePath, preset, timeoutMs: 180000, maxTokens: 2048 } });
  const record = acceptVerification(answer);
  if (!record) throw kLacksProvenance;
  return record;
}

export function VerificationView({ record }: { record: VerificationRecord | null }) {
  if (!record) return <div class="muted">No verification artifact yet.</div>;
  return (
    <div class="verification" data-testid="verification-record">
      <div class="small">
        {record.schema} · <b>{record.status}</b> · {record.preset} · {record.createdAt}
      </div>
      <div class="muted small">{record.workspace}</div>
      <pre class="log">{record.gitStatus || 'clean or no status output'}</pre>
      <pre class="log">{record.gitDiffStat || 'no diff stat output'}</pre>
      {record.warnings.map((w, i) => (
        <div class="muted small" key={i}>
          ⚠ {w}
        </div>
      ))}
      {record.lanes.map((lane, i) => (
        <div class="mini-card" key={i}>
          <b>{laneHeadline(lane)}</b>
          <div class="small">{laneState(lane)}</div>
          {typeof lane.error === 'string' && lane.error && <div class="small">error: {lane.error}</div>}
          <pre class="log">{lane.parsed !== undefined ? JSON.stringify(lane.parsed, null, 2) : String(lane.responsePreview ?? '')}</pre>
        </div>
      ))}
    </div>
  );
}

export function VerificationTab() {
  const [ws, setWs] = useState('');
  const [prompt, setPrompt] = useState('');
  const [preset, setPreset] = useState(() => viewSettings.value.verificationPreset);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const run = async () => {
    const path = ws.trim() || readText('zadoruza.workspace')?.trim() || workspace.value.trim() || viewSettings.value.defaultWorkspace;
    if (!path) {
      setNote('Set a workspace before running verification.');
      return;
    }
    setBusy(true);
    setNote('Running independent verification lanes...');
    try {
      keepVerification(await runVerification(prompt.trim() || kDefaultVerificationPrompt, path, preset || 'independent-model-review'));
      setNote('');
    } catch (e) {
      setNote(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="settings-section" data-testid="verification-tab">
      <h3>Independent verification</h3>
      <div class="form-row">
        <input class="field grow" placeholder="workspace (default: the active workspace)" value={ws} onInput={(e) => setWs((e.target as HTMLInputElement).value)} data-testid="verify-workspace" />
        <select class="field" value={preset} onChange={(e) => setPreset((e.target as HTMLSelectElement).value)}>
          {['independent-model-review', 'local-first-hard-check', 'frontier-plus-local', 'gemini-deep-think'].map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
      </div>
      <textarea class="field" rows={3} placeholder={kDefaultVerificationPrompt} value={prompt} onInput={(e) => setPrompt((e.target as HTMLTextAreaElement).value)} />
      <div class="row-actions">
        <button class="btn btn-primary" disabled={busy} onClick={() => void run()} data-testid="verify-run">
          Run verification
        </button>
        <span class="muted small" data-testid="verify-note">
          {note}
        </span>
      </div>
      <VerificationView record={lastVerification.value} />
    </div>
  );
}
