// The task-fabric daemon's commands as the views send them, and the task record they read.
import { bridgedInvoke, invoke } from '../bridge';

export interface FabricTask {
  id: string;
  kind: string;
  status: string;
  nodeId: string;
  originNodeId: string;
  targetNodeId: string;
  team: string;
  squad: string;
  rank: number;
  workerId: string;
  payload: Record<string, unknown>;
  result: unknown;
  error: string;
  createdAt: string;
  updatedAt: string;
  completedAt: string;
  /** When the daemon queued it, where it says so. */
  enqueuedAt?: string;
}

export interface EnqueueRequest {
  nodeId: string;
  targetNodeId?: string;
  originNodeId?: string;
  permission?: string;
  team: string;
  squad?: string;
  kind: string;
  rank: number;
  payload?: unknown;
}

export interface ControlRequest {
  taskId: string;
  action: string;
  reason?: string;
  nodeId?: string;
  team?: string;
  squad?: string;
  kind?: string;
  rank?: number;
  originNodeId?: string;
  permission?: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

/** A task as the daemon lists it, with every member the views read in a usable type. */
export function readTask(value: unknown): FabricTask | null {
  if (!isObject(value)) return null;
  const id = text(value.id);
  if (!id) return null;
  const rank = Number(value.rank);
  const error = value.error;
  return {
    id,
    kind: text(value.kind),
    status: text(value.status),
    nodeId: text(value.nodeId),
    originNodeId: text(value.originNodeId),
    targetNodeId: text(value.targetNodeId),
    team: text(value.team),
    squad: text(value.squad),
    rank: Number.isFinite(rank) ? rank : 0,
    workerId: text(value.workerId),
    payload: isObject(value.payload) ? value.payload : {},
    result: value.result ?? null,
    error: typeof error === 'string' ? error : isObject(error) ? JSON.stringify(error) : '',
    createdAt: text(value.createdAt),
    updatedAt: text(value.updatedAt),
    completedAt: text(value.completedAt),
    ...(text(value.enqueuedAt) ? { enqueuedAt: text(value.enqueuedAt) } : {}),
  };
}

export async function fabricTasks(): Promise<FabricTask[]> {
  const answer = await invoke<{ tasks?: unknown }>('go_fabric_tasks');
  const list = isObject(answer) && Array.isArray(answer.tasks) ? answer.tasks : [];
  return list.map(readTask).filter((t): t is FabricTask => t !== null);
}

/** The id the daemon gave a queued task, else its status, else "queued". */
export function queuedId(answer: unknown): string {
  if (!isObject(answer)) return 'queued';
  const task = isObject(answer.task) ? answer.task : answer;
  return text(task.id) || text(answer.taskId) || text(answer.status) || 'queued';
}

export const enqueueTask = (request: EnqueueRequest): Promise<unknown> => invoke('go_fabric_enqueue_task', { ...request });
export const controlTask = (request: ControlRequest): Promise<unknown> => invoke('go_fabric_control_task', { ...request });

/** Telemetry of a view's action; failures are ignored. */
export function recordEngineEvent(payload: { engineId: string; outcome: string; useCase: string; stage: string; meta: unknown }): void {
  bridgedInvoke('record_engine_event', { payload }).catch(() => undefined);
}
