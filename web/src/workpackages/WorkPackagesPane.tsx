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
import { attachedImage, kindCounts, kRecentLists, recentOf, recordBody, recordDetails, RecentKind } from './artifactDetails';
import { auditLine, hintFor, hintLine } from './board';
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
  queueVerifierFromRow,
  readReassign,
  refreshBoard,
  rowKey,
  rowStatus,
  rowValidation,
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
  const busy = busyRows.value.has(rowKey(pkg));
  const audit = auditLine(pkg);
  // Why each lane stands where it does, for the hover over the lane summary.
  const laneNotes = pkg.verifierLanes.map((l) => [`${l.title}: ${l.status}`, ...l.findings].join('\n')).join('\n\n');
  const problems = rowValidation(pkg).map((f) => `${f.severity}: ${f.field}: ${f.message}`);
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
        <span class="muted small" title={problems.join('\n') || undefined}>
          {reason}
        </span>
        <span class="spacer" />
        <span class="small">{packageProgress(pkg)}%</span>
      </div>
      <div class="progress">
        <div class="progress-bar" style={{ width: `${packageProgress(pkg)}%` }} />
      </div>
      <div class="muted small">
        {pkg.producer.currentAction} · diffs {pkg.producer.diffCount} · risks {pkg.producer.riskCount} ·{' '}
        <span title={laneNotes} data-testid="wp-lanes">
          lanes {lanes.passed + lanes.riskAccepted}/{lanes.required} (running {lanes.running}, failed {lanes.failed}, blocked {lanes.blocked})
        </span>
      </div>
      <div class="muted small">{hintLine(hint)}</div>
      {audit && (
        <div class="muted small" data-testid="wp-audit">
          {audit}
        </div>
      )}
      {open.map((b) => (
        <div class="small" key={b.id}>
          {b.severity === 'blocking' ? '⛔' : '⚠'} {b.message}
        </div>
      ))}
      <div class="chips">
        {pkg.artifacts.slice(0, 8).map((a) => (
          <button class="chip" key={a.id} title={`Queue a verifier for ${a.label}`} disabled={busy || pkg.prequeue} onClick={() => void queueVerifierFromRow(pkg, a.id)}>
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
            {act('Queue verifier', () => queueVerifierFromRow(pkg))}
            {act('Apply resource policy', () => applyResourcePolicy(pkg))}
          </>
        )}
      </div>
    </div>
  );
}

function RecentRecord({ list, record }: { list: RecentKind; record: MirrorRecord }) {
  const body = recordBody(record);
  const image = list === 'operational' ? attachedImage(record.artifact) : null;
  return (
    <div class="small wp-recent-record" data-testid="wp-recent-record" data-kind={record.kind}>
      <b>{record.label}</b> <span class="muted">{record.createdAt}</span>
      <div data-testid="wp-recent-details">{recordDetails(list, record).join(' · ')}</div>
      <div class="muted">{bodySummary(body)}</div>
      {image && <img class="wp-recent-image" src={image} alt={record.label} />}
      <details>
        <summary>Captured body</summary>
        <pre class="log">{bodyPreview(body)}</pre>
      </details>
    </div>
  );
}

function Recent({ title, list, records, open }: { title: string; list: RecentKind; records: MirrorRecord[]; open: boolean }) {
  const counts = list === 'operational' && records.length > 0 ? ` · ${kindCounts(records).join(' · ')}` : '';
  return (
    <details class="wp-recent" open={open} data-testid="wp-recent" data-list={list}>
      <summary>
        {title} ({records.length}){counts}
      </summary>
      {records.length === 0 && <div class="muted small">None yet.</div>}
      {records.map((r) => (
        <RecentRecord list={list} record={r} key={r.id} />
      ))}
    </details>
  );
}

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
              <Row pkg={pkg} key={rowKey(pkg)} />
            ))}
            {kRecentLists.map((list) => (
              <Recent key={list.kind} title={list.title} list={list.kind} records={recentOf(all, list)} open={open} />
            ))}
          </section>
        </div>
      </div>
    </div>
  );
}
