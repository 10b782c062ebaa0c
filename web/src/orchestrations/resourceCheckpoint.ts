// A resource-change event on the Work Packages board: a pre-queue row until its checkpoint
// task is queued, and the checkpoint task itself, which carries the event so that its
// decisions can be applied once the checkpoint is approved.
import type { FabricTask } from '../fabric/fabricCommands';
import type { ResourceEvent } from './resourcePolicy';
import { PackageContext, producerRoute, verifierLanes } from './runbooks';

export const kResourceCheckpointSchema = 'zadoruza.resource_change_checkpoint_task.v1';
const kKind = 'resource-change-checkpoint';
const kTeam = 'resource-change';
const kRank = 15;

/** An event's key: its checkpoint id, else its time (events are kept by one or the other). */
export const eventKey = (event: ResourceEvent): string => event.checkpointId || `resource-event-${event.createdAt}`;

const labelsOf = (event: ResourceEvent): string => event.addedModels.slice(0, 3).join(', ');

/** The checkpoint's package; `queued` tells the queued task from the pre-queue row. */
export function checkpointPackage(event: ResourceEvent, ctx: PackageContext, queued: boolean) {
  const key = eventKey(event);
  const id = queued ? `resource-change:${key}:${ctx.now.getTime().toString(36)}` : `resource-change:${key}`;
  const target = event.onboardingRagNodes[0] || 'global:bottom-chat';
  const { route } = producerRoute(ctx);
  const applied = event.laneDecisions.filter((d) => d.laneType === 'fabric-task' && d.classification !== 'continue').length;
  return {
    schema: 'zadoruza.work_package_metadata.v1',
    id,
    title: queued ? `Resource-change checkpoint: ${labelsOf(event)}` : `Resource change pending: ${labelsOf(event)}`,
    purpose: queued
      ? `Checkpoint ${event.laneDecisions.length} lane decision(s) under policy ${event.policy}; ${applied} fabric task decision(s) wait for approval.`
      : 'Resource-change event is visible for review before its checkpoint is queued into Go fabric.',
    provider: route,
    team: { team: kTeam, squad: event.policy, color: '#e0a93b', rank: kRank, role: 'producer' },
    ragNodes: [
      { nodeId: 'global:bottom-chat', label: 'Global center chat', role: 'source', required: true, topK: ctx.topK, readPolicy: 'read-context', writePolicy: 'rag-postflight' },
      {
        nodeId: target,
        label: target,
        role: 'onboarding',
        required: true,
        topK: ctx.topK,
        readPolicy: ctx.readScope === 'off' ? 'none' : 'read-context',
        writePolicy: ctx.writeScope === 'off' ? 'none' : 'checkpoint-evidence',
      },
    ],
    authority: {
      originNodeId: 'global:bottom-chat',
      targetNodeId: target,
      permission: 'ask-upstream',
      canWriteWorkspace: false,
      canChangeResources: false,
      requiresHumanApproval: true,
      reason: `${event.addedModels.join(', ')} came online under policy ${event.policy}; lanes change only after approval.`,
    },
    checkpoint: {
      resourceChangePolicy: event.policy,
      checkpointMode: 'ask-on-resource-change',
      checkpointState: 'required',
      requiredBefore: 'resource-change',
      reason: 'Approve the resource-change decisions before they are applied to fabric tasks.',
    },
    verifierLanes: verifierLanes(id, ctx.accounts),
    artifacts: [],
    source: { kind: kKind, refId: key },
    createdAt: event.createdAt,
    updatedAt: queued ? ctx.now.toISOString() : event.createdAt,
  };
}

/** True when a task of the list already carries the event's checkpoint. */
function hasCheckpointTask(event: ResourceEvent, tasks: FabricTask[]): boolean {
  const key = eventKey(event);
  return tasks.some((t) => {
    if (t.payload.schema !== kResourceCheckpointSchema) return false;
    const wp = t.payload.workPackage as { source?: { refId?: unknown } } | undefined;
    return t.payload.eventKey === key || wp?.source?.refId === key;
  });
}

/** Rows of the 12 newest events that have no checkpoint task yet. */
export function resourcePrequeueTasks(events: ResourceEvent[], tasks: FabricTask[], ctx: PackageContext): FabricTask[] {
  return events
    .filter((e) => !hasCheckpointTask(e, tasks))
    .slice(0, 12)
    .map((event) => {
      const pkg = checkpointPackage(event, ctx, false);
      const node = pkg.ragNodes[1].nodeId;
      return {
        id: `prequeue:resource:${eventKey(event)}`,
        kind: kKind,
        status: 'prequeue',
        nodeId: node,
        originNodeId: 'global:bottom-chat',
        targetNodeId: node,
        team: kTeam,
        squad: pkg.team.squad,
        rank: kRank,
        workerId: '',
        payload: { schema: kResourceCheckpointSchema, workPackage: pkg, eventKey: eventKey(event) },
        result: null,
        error: '',
        createdAt: event.createdAt,
        updatedAt: event.createdAt,
        completedAt: '',
      };
    });
}

/** The enqueue request of an event's checkpoint task. */
export function checkpointTaskRequest(event: ResourceEvent, ctx: PackageContext) {
  const pkg = checkpointPackage(event, ctx, true);
  const node = pkg.ragNodes[1];
  return {
    nodeId: node.nodeId,
    targetNodeId: node.nodeId,
    originNodeId: pkg.authority.originNodeId,
    permission: pkg.authority.permission,
    team: kTeam,
    squad: pkg.team.squad,
    kind: kKind,
    rank: kRank,
    payload: {
      schema: kResourceCheckpointSchema,
      eventKey: eventKey(event),
      resourceChangeEvent: event,
      workspace: ctx.workspace,
      workPackage: pkg,
      ragPolicy: {
        schema: 'zadoruza.work_package_rag_policy.v1',
        nodeId: pkg.ragNodes[0].nodeId,
        label: pkg.ragNodes[0].label,
        source: `${kKind}:${eventKey(event)}`,
        readPolicy: pkg.ragNodes[0].readPolicy,
        writePolicy: pkg.ragNodes[0].writePolicy,
      },
      queuedAt: ctx.now.toISOString(),
    },
  };
}
