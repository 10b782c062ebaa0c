// The records a completed fabric task leaves: its result log, a file-change bundle and a
// test-output record when the result carries them, and the evidence of a verification record
// (from Verify now, or carried in a task's result) as file-change and test-output records.
import { acceptVerification, VerificationRecord } from '../engines/verificationRecord';
import type { FabricTask } from '../fabric/fabricCommands';
import { isValidMetadata, isVerifierTask, verificationOfResult } from './packages';
import type { PageArtifact } from './pageArtifacts';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A text cut to a length, saying how much was cut. */
export function cut(value: string, limit: number): string {
  return value.length <= limit ? value : `${value.slice(0, limit)}...[truncated ${value.length - limit} chars]`;
}

/** The first member present under any of the names (camelCase or snake_case). */
export function member(o: Obj, ...names: string[]): unknown {
  for (const n of names) if (o[n] !== undefined && o[n] !== null) return o[n];
  return undefined;
}

const asText = (v: unknown): string => (typeof v === 'string' ? v : v === undefined ? '' : JSON.stringify(v));

/**
 * The package a task's records belong to: a verifier's is the package it checks, a
 * producer's the one its metadata names; any other task files them under "fabric:<id>".
 */
export function mirrorPackageId(task: FabricTask): string {
  const meta = task.payload.workPackage;
  const named = isVerifierTask(task) ? text(task.payload.packageId) || (isObject(meta) ? text(meta.id) : '') : isValidMetadata(meta) ? text(meta.id) : '';
  return named.trim() ? named : `fabric:${task.id}`;
}

/** The paths a short git status names; a rename counts under its new path. */
export function statusPaths(status: string): string[] {
  return status
    .split('\n')
    .map((line) => line.replace(/\r$/, ''))
    .filter((line) => line.length > 3 && line.trim() !== '')
    .map((line) => {
      const path = line.slice(3);
      const arrow = path.indexOf(' -> ');
      return arrow >= 0 ? path.slice(arrow + 4) : path;
    });
}

interface EvidenceSource {
  packageId: string;
  taskId: string;
  taskKind: string;
  action: string;
  workspace?: string;
}

/** A verification record's git evidence and its lanes' outcome, as records of the package. */
export function verificationEvidence(record: VerificationRecord, from: EvidenceSource): PageArtifact[] {
  const { packageId } = from;
  const common = { packageId, taskId: from.taskId, taskKind: from.taskKind, action: from.action, workspace: from.workspace };
  const runId = record.runId;
  return [
    {
      ...common,
      id: `${packageId}:file-change:${runId}`,
      kind: 'file-change',
      label: `File changes ${runId}`,
      payloadSchema: 'zadoruza.verification_file_change_bundle.v1',
      payload: {
        runId,
        workspace: record.workspace,
        gitStatus: cut(record.gitStatus, 4_000),
        diffStat: cut(record.gitDiffStat, 4_000),
        diffPreview: cut(record.gitDiffPreview, 12_000),
        changedFiles: statusPaths(record.gitStatus),
      },
    },
    {
      ...common,
      id: `${packageId}:test-output:${runId}`,
      kind: 'test-output',
      label: `Verifier output ${runId}`,
      payloadSchema: 'zadoruza.verification_test_output.v1',
      payload: {
        runId,
        status: record.status,
        preset: record.preset,
        lanes: record.lanes.map((lane) => ({
          routeHandle: text(lane.routeHandle),
          status: text(lane.status),
          verdict: typeof lane.verdict === 'string' ? lane.verdict : null,
          error: typeof lane.error === 'string' ? lane.error : null,
          elapsedMs: lane.elapsedMs,
          responsePreview: cut(text(lane.responsePreview), 4_000),
        })),
        warnings: record.warnings,
      },
    },
  ];
}

export function fabricTaskArtifacts(task: FabricTask, packageId: string): PageArtifact[] {
  if (task.status !== 'completed' || !isObject(task.result)) return [];
  const r = task.result;
  const common = { packageId, taskId: task.id, action: 'fabric-task-mirror', taskKind: task.kind || 'fabric-task' };
  const response = text(r.response);
  const warnings = Array.isArray(r.warnings) ? r.warnings.slice(0, 8).map(asText) : [];
  const out: PageArtifact[] = [
    {
      ...common,
      id: `${packageId}:result-log:${task.id}`,
      kind: 'execution-log',
      label: `Fabric result ${task.id}`,
      payloadSchema: 'zadoruza.fabric_task_result_log.v1',
      payload: {
        taskId: task.id,
        kind: task.kind,
        status: task.status,
        nodeId: task.nodeId,
        team: task.team,
        squad: task.squad,
        adapter: text(r.adapter),
        selfReportedProviderId: text(member(r, 'selfReportedProviderId', 'self_reported_provider_id', 'provider')),
        selfReportedModel: text(member(r, 'selfReportedModel', 'self_reported_model', 'model')),
        ragNodeId: text(member(r, 'ragNodeId', 'rag_node_id')),
        response: response.slice(0, 12_000),
        responseLength: response.length,
        warnings,
      },
    },
  ];
  const gitStatus = member(r, 'gitStatus', 'git_status');
  const diffStat = member(r, 'diffStat', 'diff_stat', 'gitDiffStat', 'git_diff_stat');
  const diffPreview = member(r, 'diffPreview', 'diff_preview', 'gitDiffPreview', 'git_diff_preview');
  const changed = member(r, 'changedFiles', 'changed_files');
  if ([gitStatus, diffStat, diffPreview, changed].some((v) => v !== undefined)) {
    out.push({
      ...common,
      id: `${packageId}:file-change:${task.id}`,
      kind: 'file-change',
      label: `File changes ${task.id}`,
      payloadSchema: 'zadoruza.fabric_task_file_change_bundle.v1',
      payload: {
        taskId: task.id,
        gitStatus: cut(asText(gitStatus), 4_000),
        diffStat: cut(asText(diffStat), 4_000),
        diffPreview: cut(asText(diffPreview), 12_000),
        changedFiles: Array.isArray(changed) ? changed.map(asText) : [],
      },
    });
  }
  const command = member(r, 'testCommand', 'test_command');
  const output = member(r, 'testOutput', 'test_output');
  const results = member(r, 'testResults', 'test_results');
  const exit = member(r, 'exitCode', 'exit_code');
  if ([command, output, results, exit].some((v) => v !== undefined)) {
    out.push({
      ...common,
      id: `${packageId}:test-output:${task.id}`,
      kind: 'test-output',
      label: `Test output ${task.id}`,
      payloadSchema: 'zadoruza.fabric_task_test_output.v1',
      payload: { taskId: task.id, testCommand: asText(command), testOutput: cut(asText(output), 12_000), testResults: results ?? null, exitCode: exit ?? null },
    });
  }
  const record = acceptVerification(verificationOfResult(r));
  if (record) out.push(...verificationEvidence(record, { packageId, taskId: task.id, taskKind: common.taskKind, action: common.action }));
  return out;
}
