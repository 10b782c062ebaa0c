// The task-fabric daemon's last known status, shared by the model matrix, the scheduler's
// runtime line and the RAG Fabric tab, so each shows what the others last heard.
import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import type { FabricReach } from '../engines/catalog';

export type FabricStatus = Record<string, unknown>;

/** Null until the daemon has been asked. */
export const fabricStatus = signal<FabricStatus | null>(null);

const isObject = (v: unknown): v is FabricStatus => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Asks the daemon (or starts it first); the answer is kept and returned, a failure rethrown. */
export async function refreshFabricStatus(start = false): Promise<unknown> {
  const answer = await invoke<unknown>(start ? 'start_go_fabric_daemon' : 'go_fabric_status');
  fabricStatus.value = isObject(answer) ? answer : { reachable: false };
  return answer;
}

export function fabricReach(status: FabricStatus | null): FabricReach {
  if (status === null) return 'unchecked';
  return status.reachable === true ? 'reachable' : 'offline';
}

const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export const queueDepth = (s: FabricStatus | null): number | null => (s ? count(s.queueDepth ?? s.queue_depth) : null);
export const runningTasks = (s: FabricStatus | null): number | null => (s ? count(s.runningTasks ?? s.running_tasks) : null);

/** The daemon's address as it reported it, else the default one. */
export const fabricUrl = (s: FabricStatus | null): string => (s && typeof s.url === 'string' && s.url ? s.url : 'http://127.0.0.1:8787');
