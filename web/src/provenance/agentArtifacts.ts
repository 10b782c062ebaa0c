// The record every agent run leaves, and the check that a completion belongs to the launch
// the page made: a receipt without its launch, or with another run id, is refused.
import { artifactBody } from './body';
import { kMirrorSchema, MirrorRecord } from './mirrors';
import { ProvenanceV2 } from './provenance';

export const kAgentResponseSchema = 'zadoruza.agent_response.v1';

export interface RunOutcome {
  agentId: string;
  label: string;
  runId: string;
  response: string;
  aborted: boolean;
  error: string | null;
  selfReportedProviderId?: string | null;
  selfReportedModel?: string | null;
  popout?: boolean;
  createdAt?: string;
}

export function agentResponseArtifact(launch: ProvenanceV2, outcome: RunOutcome): MirrorRecord {
  const selfProvider = outcome.selfReportedProviderId?.trim() ? outcome.selfReportedProviderId : null;
  const selfModel = outcome.selfReportedModel?.trim() ? outcome.selfReportedModel : null;
  const provenance: ProvenanceV2 = {
    ...launch,
    provider: { ...launch.provider, ...(selfProvider ? { selfReportedProviderId: selfProvider } : {}) },
    model: { ...launch.model, ...(selfModel ? { selfReportedModel: selfModel } : {}) },
  };
  const { agentId, aborted, error, response } = outcome;
  return {
    schema: kMirrorSchema,
    id: `agent-run:${outcome.runId}`,
    packageId: `agent:${agentId}`,
    taskId: outcome.runId,
    kind: 'execution-log',
    label: `${outcome.label} ${outcome.popout ? 'popout' : 'agent'} response`,
    payloadSchema: kAgentResponseSchema,
    taskKind: 'agent-response',
    createdAt: outcome.createdAt ?? new Date().toISOString(),
    provenance,
    artifact: {
      agentId,
      aborted,
      error,
      routeHandle: launch.provider.routeHandle,
      declaredProviderId: launch.provider.declaredProviderId ?? 'unattributed',
      selfReportedProviderId: selfProvider,
      verifiedProviderId: null,
      declaredModel: launch.model.declaredModel ?? 'runtime-selected',
      selfReportedModel: selfModel,
      verifiedModel: null,
      responsePreview: response.slice(0, 12_000),
      responseBytes: response.length,
      body: artifactBody(kAgentResponseSchema, { agentId, aborted, error, response }),
    },
  };
}

/** The launch provenance of each run in flight, by the agent id its events carry. */
export class LaunchBook {
  private readonly launches = new Map<string, ProvenanceV2>();

  constructor(private readonly popout = false) {}

  keep(id: string, provenance: ProvenanceV2): void {
    this.launches.set(id, provenance);
  }

  get(id: string): ProvenanceV2 | undefined {
    return this.launches.get(id);
  }

  drop(id: string): void {
    this.launches.delete(id);
  }

  /** The kept launch when the receipt matches it; otherwise the reason it is refused. */
  check(id: string, runId: unknown): { ok: true; launch: ProvenanceV2 } | { ok: false; reason: string } {
    const launch = this.launches.get(id);
    if (!launch) {
      return {
        ok: false,
        reason: this.popout ? `popout agent run ${id} completed without launch provenance` : `agent run ${id} completed without launch provenance`,
      };
    }
    const got = typeof runId === 'string' ? runId.trim() : String(runId);
    if (got !== launch.runId) {
      const head = this.popout ? 'popout run receipt mismatch' : `agent run ${id} receipt mismatch`;
      return { ok: false, reason: `${head}: expected ${launch.runId}, got ${got}` };
    }
    return { ok: true, launch };
  }
}
