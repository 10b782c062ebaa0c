// Pre-queue rows of resource-change events: a stored event whose checkpoint has not been
// queued yet shows on the board as a synthetic task waiting for that checkpoint.
import type { FabricTask } from '../fabric/fabricCommands';
import type { ResourceEvent } from '../orchestrations/resourcePolicy';
import { kResourceCheckpointSchema } from './board';
import { kMetadataSchema } from './packages';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export const kResourceRowLimit = 12;
export const kNoResourceHandler = 'No resource-change handler is registered for this scheduler surface.';

/** The key an event is known by: its checkpoint id, else its time, else its models. */
export const eventKey = (event: ResourceEvent): string => text(event.checkpointId) || text(event.createdAt) || event.addedModels.join('+');

/** Whether a live checkpoint task already carries the event. */
function hasCheckpointTask(key: string, tasks: FabricTask[]): boolean {
  return tasks.some((t) => {
    if (text(t.payload.schema) !== kResourceCheckpointSchema) return false;
    const meta = t.payload.workPackage;
    const source = isObject(meta) && isObject(meta.source) ? meta.source : {};
    return text(t.payload.checkpointId) === key || text(source.refId) === key;
  });
}

function labelsOf(event: ResourceEvent): string[] {
  const labels = event.addedResources.map((r) => text(r.label) || r.id).filter((l) => l !== '');
  return labels.length > 0 ? labels : event.addedModels;
}

function routeOf(event: ResourceEvent): Obj {
  const r = event.addedResources[0];
  const local = r?.kind === 'local-model';
  return {
    providerId: text(r?.providerId) || 'resource-change',
    providerKey: text(r?.providerKey),
    accountId: text(r?.accountId),
    accountLabel: text(r?.accountLabel),
    modelId: text(r?.modelId) || event.addedModels[0] || 'provider-selected-model',
    modelLabel: text(r?.label),
    routeKind: local ? 'local-runtime' : 'manual-provider-surface',
    credentialScope: local ? 'local-runtime' : 'manual-session',
    ragNodeId: text(r?.ragNodeId),
  };
}

function resourceRow(event: ResourceEvent): FabricTask {
  const key = eventKey(event);
  const node = 'global:bottom-chat';
  const workPackage = {
    schema: kMetadataSchema,
    id: `resource-change:${key}`,
    title: `Resource change pending: ${labelsOf(event).slice(0, 3).join(', ')}`,
    purpose: `New resources came online under policy ${event.policy}; lanes change only after a human checkpoint.`,
    provider: routeOf(event),
    team: { team: 'resource-change', squad: 'checkpoint', color: '#f5a524', rank: 15, role: 'checkpoint' },
    ragNodes: [
      { nodeId: node, label: 'Global center chat', role: 'source', required: true, topK: 8, readPolicy: 'read-context', writePolicy: 'checkpoint-evidence' },
      ...event.onboardingRagNodes.map((nodeId) => ({ nodeId, label: nodeId, role: 'onboarding', required: false, topK: 8, readPolicy: 'read-context', writePolicy: 'checkpoint-evidence' })),
    ],
    authority: {
      originNodeId: node,
      targetNodeId: node,
      permission: 'ask-upstream',
      canWriteWorkspace: false,
      canChangeResources: false,
      requiresHumanApproval: true,
      reason: `Resource change under policy ${event.policy} waits for a human checkpoint.`,
    },
    checkpoint: {
      resourceChangePolicy: event.policy,
      checkpointMode: 'ask-on-resource-change',
      checkpointState: 'required',
      requiredBefore: 'resource-change',
      reason: 'Checkpoint current lanes before any resource-change action.',
      humanDecisionBy: '',
      checkpointTaskId: '',
    },
    verifierLanes: [],
    artifacts: [],
    source: { kind: 'resource-change-checkpoint', refId: key },
    createdAt: text(event.createdAt),
    updatedAt: text(event.createdAt),
  };
  return {
    id: `prequeue:resource:${key}`,
    kind: 'resource-change-checkpoint',
    status: 'prequeue',
    nodeId: node,
    originNodeId: node,
    targetNodeId: node,
    team: 'resource-change',
    squad: 'checkpoint',
    rank: 15,
    workerId: '',
    payload: { schema: kResourceCheckpointSchema, workPackage, checkpointId: key, resourceChangeEvent: event },
    result: null,
    error: '',
    createdAt: text(event.createdAt),
    updatedAt: text(event.createdAt),
    completedAt: '',
  };
}

/** Rows of the 12 newest events (stored newest first) that no checkpoint task carries yet. */
export function resourcePrequeueTasks(events: ResourceEvent[], tasks: FabricTask[]): FabricTask[] {
  return events
    .filter((e) => !hasCheckpointTask(eventKey(e), tasks))
    .slice(0, kResourceRowLimit)
    .map(resourceRow);
}
