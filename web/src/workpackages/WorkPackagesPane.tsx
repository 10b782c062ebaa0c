// The Work Packages pane: the scheduler of runbooks and the preset catalog above, the live
// board of packages from the task fabric below, and the newest mirrored artifacts.
import { useEffect, useState } from 'preact/hooks';
import { mirrors } from '../dashboard/store';
import { PresetCatalog } from '../orchestrations/PresetCatalog';
import { SchedulerForm } from '../orchestrations/SchedulerForm';
import { bodySummary, bodyPreview } from '../provenance/body';
import type { MirrorRecord } from '../provenance/mirrors';
import { toast } from '../toast/toast';
import { askText } from './AskDialog';
import { cachedHints } from '../engines/EnginesSection';
import { hintFor, hintLine } from './board';
import { laneSummary, packageProgress, rowTaskIds, sortRows, WorkPackage } from './packages';
import { prequeueAction } from '../orchestrations/scheduler';
import {
  applyResourcePolicy,
  busyRows,
  controlRow,
  fabricError,
  hideWorkPackages,
  packages,
  panelMode,
  queueVerifier,
  readReassign,
  refreshBoard,
  rowStatus,
  setVerifierPolicy,
  verifierPolicy,
  verifyNow,
  wpOpen,
} from './wpState';

async function reject(pkg: WorkPackage): Promise<void> {
  const reason = await askText('Why reject this checkpoint?', 'Needs changes before execution.');
  if (reason === null) return;
  await controlRow(pkg, 'reject', { reason });
}

async function reassign(pkg: WorkPackage): Promise<void> {
  const answer = await askText('Reassign as nodeId|team|squad|rank. Leave fields blank to keep current values.');
  if (answer === null) return;
  const read = readReassign(answer);
  if (!read.ok) {
    toast(read.error, 'err');
    return;
  }
  await controlRow(pkg, 'reassign', { reassign: read.value });
}

async function duplicateAndVerify(pkg: WorkPackage): Promise<void> {
  await controlRow(pkg, 'duplicate', { reason: `Duplicate for independent verification: ${pkg.title}` });
  await verifyNow(pkg);
}

function PrequeueButton({ pkg }: { pkg: WorkPackage }) {
  const action = prequeueAction(pkg.producer.fabricTask);
  if (!action) return null;
  return (
    <button class="btn btn-small btn-primary" data-testid="wp-prequeue-action" onClick={() => void action.run().then(() => refreshBoard())}>
      {action.label}
    </button>
  );
}

function Row({ pkg }: { pkg: WorkPackage }) {
  const { status, reason } = rowStatus(pkg);
  const busy = busyRows.value.has(pkg.id);
  const lanes = laneSummary(pkg.verifierLanes);
  const hint = hintFor(String(pkg.provider.modelId ?? ''), cachedHints());
  const open = pkg.blockers.filter((b) => b.status === 'open');
  const act = (label: string, run: () => unknown) => (
    <button class="btn btn-small" disabled={busy} onClick={() => void run()}>
      {label}
    </button>
  );
  return (
    <div class={`wp-row wp-${status}`} data-testid="wp-row" data-status={status} data-package={pkg.id}>
      <div class="wp-row-head">
        <b class="ellipsis">{pkg.title || pkg.id}</b>
        <span class={`badge wp-status`} data-testid="wp-status">
          {status}
        </span>
        <span class="muted small">{reason}</span>
        <span class="spacer" />
        <span class="small">{packageProgress(pkg)}%</span>
      </div>
      <div class="progress">
        <div class="progress-bar" style={{ width: `${packageProgress(pkg)}%` }} />
      </div>
      <div class="muted small">
        {pkg.producer.currentAction} · diffs {pkg.producer.diffCount} · risks {pkg.producer.riskCount} · lanes {lanes.passed + lanes.riskAccepted}/{lanes.required} (running {lanes.running}, failed {lanes.failed}, blocked {lanes.blocked})
      </div>
      <div class="muted small">{hintLine(hint)}</div>
      {open.map((b) => (
        <div class="small" key={b.id}>
          {b.severity === 'blocking' ? '⛔' : '⚠'} {b.message}
        </div>
      ))}
      <div class="chips">
        {pkg.artifacts.slice(0, 8).map((a) => (
          <button class="chip" key={a.id} title={`Queue a verifier for ${a.label}`} disabled={busy || pkg.prequeue} onClick={() => void queueVerifier(pkg, a.id)}>
            {a.label}
          </button>
        ))}
      </div>
      <div class="muted small">tasks: {rowTaskIds(pkg).join(', ')}</div>
      <div class="row-actions wrap">
        {pkg.prequeue ? (
          <PrequeueButton pkg={pkg} />
        ) : (
          <>
            {act('Pause', () => controlRow(pkg, 'pause'))}
            {act('Resume', () => controlRow(pkg, 'resume'))}
            {act('Cancel', () => controlRow(pkg, 'cancel'))}
            {act('Duplicate', () => controlRow(pkg, 'duplicate'))}
            {act('Approve checkpoint', () => controlRow(pkg, 'approve'))}
            {act('Reject checkpoint', () => reject(pkg))}
            {act('Reassign', () => reassign(pkg))}
            {act('Promote', () => controlRow(pkg, 'promote'))}
            {act('Demote', () => controlRow(pkg, 'demote'))}
            {act('Verify now', () => verifyNow(pkg))}
            {act('Duplicate + verify', () => duplicateAndVerify(pkg))}
            {act('Queue verifier', () => queueVerifier(pkg))}
            {act('Apply resource policy', () => applyResourcePolicy(pkg))}
          </>
        )}
      </div>
    </div>
  );
}

function Recent({ title, records, open }: { title: string; records: MirrorRecord[]; open: boolean }) {
  return (
    <details class="wp-recent" open={open}>
      <summary>
        {title} ({records.length})
      </summary>
      {records.length === 0 && <div class="muted small">None yet.</div>}
      {records.map((r) => {
        const body = r.artifact.body as Parameters<typeof bodySummary>[0] | undefined;
        return (
          <div class="small" key={r.id}>
            <b>{r.label}</b> <span class="muted">{r.createdAt}</span>
            {body && <div class="muted">{bodySummary(body)}</div>}
            {body && (
              <details>
                <summary>Captured body</summary>
                <pre class="log">{bodyPreview(body)}</pre>
              </details>
            )}
          </div>
        );
      })}
    </details>
  );
}

const kOperational = ['plan', 'rag-preflight', 'rag-postflight', 'screenshot', 'generated-file', 'data-lake-packet', 'holmvane-packet', 'execution-log', 'file-change', 'test-output'];

export function WorkPackagesPane() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), 6000);
    return () => clearInterval(t);
  }, []);
  if (!wpOpen.value) return null;
  const rows = sortRows(packages.value);
  const all = mirrors.list();
  const open = panelMode() !== 'compact';
  return (
    <div class="overlay" onClick={hideWorkPackages}>
      <div class="modal wp-pane" role="dialog" aria-label="Work Packages" data-testid="wp-pane" onClick={(e) => e.stopPropagation()}>
        <header class="modal-head">
          <span>Work Packages</span>
          <span class="spacer" />
          <label class="small">
            Artifact verifier{' '}
            <select class="field" value={verifierPolicy.value} onChange={(e) => setVerifierPolicy((e.target as HTMLSelectElement).value as typeof verifierPolicy.value)}>
              <option value="manual-only">Manual artifact verification</option>
              <option value="auto-critical">Auto-verify critical artifacts</option>
              <option value="auto-all">Auto-verify all non-verifier artifacts</option>
            </select>
          </label>
          <button class="btn btn-small" data-testid="wp-refresh" onClick={() => void refreshBoard(true)}>
            Refresh
          </button>
          <button class="icon-btn" onClick={hideWorkPackages}>
            ✕
          </button>
        </header>
        <div class="wp-body">
          <section class="wp-scheduler">
            <SchedulerForm />
            <PresetCatalog />
          </section>
          <section class="wp-board" data-testid="wp-board">
            {fabricError.value && (
              <div class="muted small" data-testid="wp-fabric-error">
                Task fabric: {fabricError.value}
              </div>
            )}
            {rows.length === 0 && <div class="muted">No work packages yet. Save a runbook above to see it here before it is queued.</div>}
            {rows.map((pkg) => (
              <Row pkg={pkg} key={pkg.id} />
            ))}
            <Recent title="Recent runtime smoke evidence" records={all.filter((r) => r.kind === 'runtime-smoke').slice(0, 6)} open={open} />
            <Recent title="Recent provider response mirrors" records={all.filter((r) => r.kind === 'provider-response').slice(0, 8)} open={open} />
            <Recent title="Recent operational artifacts" records={all.filter((r) => kOperational.includes(r.kind)).slice(0, 10)} open={open} />
          </section>
        </div>
      </div>
    </div>
  );
}
