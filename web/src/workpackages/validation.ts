// The checks of a work package and of the board; each finding names its field.
import type { FabricTask } from '../fabric/fabricCommands';
import { kBoardSchema, kPackageSchema, WorkPackage } from './packages';

export interface Finding {
  severity: 'error' | 'warning';
  field: string;
  message: string;
}

type Obj = Record<string, unknown>;
const blank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';
const finite = (v: unknown): boolean => typeof v === 'number' && Number.isFinite(v);

function taskFindings(task: FabricTask | undefined, field: string, out: Finding[]): void {
  if (!task) return;
  const err = (f: string, message: string) => out.push({ severity: 'error', field: `${field}.${f}`, message });
  if (blank(task.id)) err('id', 'fabric task id is required');
  if (blank(task.nodeId)) err('nodeId', 'fabric task node id is required');
  if (blank(task.team)) err('team', 'fabric task team is required');
  if (blank(task.squad)) err('squad', 'fabric task squad is required');
  if (blank(task.kind)) err('kind', 'fabric task kind is required');
  if (!finite(task.rank)) err('rank', 'fabric task rank must be finite');
  if (blank(task.createdAt)) err('createdAt', 'fabric task createdAt is required');
  if (blank(task.updatedAt)) err('updatedAt', 'fabric task updatedAt is required');
}

export function validatePackage(pkg: WorkPackage): Finding[] {
  const out: Finding[] = [];
  const err = (field: string, message: string) => out.push({ severity: 'error', field, message });
  const warn = (field: string, message: string) => out.push({ severity: 'warning', field, message });
  if (pkg.schema !== kPackageSchema) err('schema', `schema must be ${kPackageSchema}`);
  if (blank(pkg.id)) err('id', 'package id is required');
  if (blank(pkg.title)) err('title', 'package title is required');
  if (blank(pkg.purpose)) err('purpose', 'package purpose is required');
  const p = pkg.provider;
  if (blank(p.providerId)) err('provider.providerId', 'provider id is required');
  if (blank(p.modelId)) err('provider.modelId', 'model id is required');
  if ((p.routeKind === 'api-account' || p.routeKind === 'provider-owned-login') && blank(p.accountId)) {
    err('provider.accountId', 'account id is required for account-backed provider routes');
  }
  if (p.routeKind === 'local-runtime' && p.credentialScope !== 'local-runtime') err('provider.credentialScope', 'local runtime routes must use local-runtime credential scope');
  const t = pkg.team;
  if (blank(t.team)) err('team.team', 'team is required');
  if (blank(t.squad)) err('team.squad', 'squad is required');
  if (blank(t.color)) err('team.color', 'team color is required');
  if (!finite(t.rank)) err('team.rank', 'rank must be a finite number');
  if (pkg.ragNodes.length === 0) err('ragNodes', 'at least one RAG node binding is required');
  pkg.ragNodes.forEach((node: Obj, i) => {
    if (blank(node.nodeId)) err(`ragNodes.${i}.nodeId`, 'RAG node id is required');
    if (node.required === true && node.readPolicy === 'none' && node.writePolicy === 'none') warn(`ragNodes.${i}`, 'required RAG nodes should have a read or write policy');
    const k = node.topK;
    if (k !== undefined && !(typeof k === 'number' && Number.isInteger(k) && k >= 0)) err(`ragNodes.${i}.topK`, 'topK must be a non-negative integer');
  });
  const a = pkg.authority;
  if (blank(a.originNodeId)) err('authority.originNodeId', 'origin node id is required');
  if (blank(a.targetNodeId)) err('authority.targetNodeId', 'target node id is required');
  if (blank(a.reason)) err('authority.reason', 'authority reason is required');
  if (a.canWriteWorkspace === true && a.permission !== 'command-downstream') err('authority.permission', 'workspace writes require command-downstream authority');
  const c = pkg.checkpoint;
  if (blank(c.reason)) err('checkpoint.reason', 'checkpoint reason is required');
  if (c.checkpointState === 'approved' && blank(c.humanDecisionBy)) warn('checkpoint.humanDecisionBy', 'approved checkpoints should record the approver');
  if (c.checkpointState === 'rejected' && blank(c.humanDecisionBy)) warn('checkpoint.humanDecisionBy', 'rejected checkpoints should record the reviewer');
  if (!pkg.prequeue) taskFindings(pkg.producer.fabricTask, 'producer.fabricTask', out);
  const progress = pkg.producer.progressPercent;
  if (!finite(progress)) err('producer.progressPercent', 'producer progress must be finite');
  else if (progress < 0 || progress > 100) err('producer.progressPercent', 'producer progress must be between 0 and 100');
  if (blank(pkg.producer.currentAction)) err('producer.currentAction', 'producer current action is required');
  if (pkg.verifierLanes.length === 0) err('verifierLanes', 'at least one verifier lane is required');
  else if (!pkg.verifierLanes.some((l) => l.required)) err('verifierLanes', 'at least one verifier lane must be required');
  pkg.verifierLanes.forEach((lane, i) => {
    if (blank(lane.id)) err(`verifierLanes.${i}.id`, 'verifier lane id is required');
    if (blank(lane.title)) err(`verifierLanes.${i}.title`, 'verifier lane title is required');
    if (lane.status === 'risk-accepted' && blank(lane.riskAcceptedBy)) err(`verifierLanes.${i}.riskAcceptedBy`, 'risk-accepted verifier lanes must record who accepted risk');
    taskFindings(lane.fabricTask, `verifierLanes.${i}.fabricTask`, out);
  });
  pkg.blockers.forEach((b, i) => {
    if (blank(b.id)) err(`blockers.${i}.id`, 'blocker id is required');
    if (blank(b.message)) err(`blockers.${i}.message`, 'blocker message is required');
    if (b.status === 'resolved' && blank(b.resolvedAt)) warn(`blockers.${i}.resolvedAt`, 'resolved blockers should record resolvedAt');
  });
  pkg.artifacts.forEach((art, i) => {
    if (blank(art.id)) err(`artifacts.${i}.id`, 'artifact id is required');
    if (blank(art.label)) err(`artifacts.${i}.label`, 'artifact label is required');
    if (blank(art.uri) && blank(art.contentHash) && blank(art.producedByTaskId)) err(`artifacts.${i}`, 'artifact must link to a URI, content hash, or producing fabric task');
  });
  pkg.backgroundTasks.forEach((b, i) => {
    if (blank(b.taskId)) err(`backgroundTasks.${i}.taskId`, 'background task id is required');
  });
  if (!pkg.backgroundTasks.some((b) => b.taskId === pkg.producer.fabricTask.id)) warn('backgroundTasks', 'producer fabric task should also be present in background task linkage');
  return out;
}

export interface Board {
  schema: string;
  id: string;
  title: string;
  packages: WorkPackage[];
  updatedAt: string;
}

export function buildBoard(packages: WorkPackage[], now: string): Board {
  return { schema: kBoardSchema, id: 'zadoruza.live-fabric-work-packages', title: 'Live fabric work packages', packages, updatedAt: now };
}

export function validateBoard(board: Board): Finding[] {
  const out: Finding[] = [];
  const err = (field: string, message: string) => out.push({ severity: 'error', field, message });
  if (board.schema !== kBoardSchema) err('schema', `schema must be ${kBoardSchema}`);
  if (blank(board.id)) err('id', 'board id is required');
  if (blank(board.title)) err('title', 'board title is required');
  if (blank(board.updatedAt)) err('updatedAt', 'board updatedAt is required');
  const seen = new Set<string>();
  board.packages.forEach((pkg, n) => {
    if (seen.has(pkg.id)) err(`packages.${n}.id`, `duplicate package id ${pkg.id}`);
    seen.add(pkg.id);
    for (const f of validatePackage(pkg)) out.push({ ...f, field: `packages.${n}.${f.field}` });
  });
  return out;
}

export const errorCount = (findings: Finding[]): number => findings.filter((f) => f.severity === 'error').length;

/** The board's findings of each row, by the row's key: its package's own and a repeated package id. */
export function findingsByRow(packages: WorkPackage[], key: (pkg: WorkPackage) => string, now: string): Map<string, Finding[]> {
  const byRow = new Map<string, Finding[]>(packages.map((pkg) => [key(pkg), []]));
  for (const finding of validateBoard(buildBoard(packages, now))) {
    const row = /^packages\.(\d+)\./.exec(finding.field);
    if (row) byRow.get(key(packages[Number(row[1])]))?.push(finding);
  }
  return byRow;
}
