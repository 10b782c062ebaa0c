// Provenance records: who produced a result, through which route, with which declared and
// self-reported provider and model, under which run. Identity claims are never verified
// here, and the record says so in fixed words.

export const kProvenanceV2 = 'zadoruza.fabric.provenance.v2';
export const kProvenanceV1 = 'zadoruza.fabric.provenance.v1';
export const kUnverifiedReason = 'authenticated-provider-transport-attestation-unavailable';

export const kEndpointClasses = ['cli', 'desktop', 'ide', 'web', 'api', 'local-runtime', 'unknown'] as const;
export type EndpointClass = (typeof kEndpointClasses)[number];
const kVerificationStatuses = ['unverified', 'stale', 'invalid'];

export interface ProvenanceV2 {
  schema: typeof kProvenanceV2;
  registryIdentityId: string;
  locationPlane: { planeId: string; rootHandle: string; resolvedCwd?: string };
  authorSurface: { surfaceId: string; sessionId: string };
  provider: {
    routeHandle: string;
    declaredProviderId?: string;
    selfReportedProviderId?: string;
    verifiedProviderId: null;
    verificationStatus: 'unverified';
    verificationReason: string;
    accountRouteId?: string;
    endpointClass: EndpointClass;
  };
  model: {
    declaredModel?: string;
    selfReportedModel?: string;
    verifiedModel: null;
    verificationStatus: 'unverified';
    verificationReason: string;
  };
  runtimeBinary: { command: string; verificationStatus: 'unverified' };
  runId: string;
}

export interface ProvenanceInput {
  registryIdentityId: string;
  planeId: string;
  rootHandle: string;
  resolvedCwd?: string | null;
  surfaceId: string;
  sessionId?: string | null;
  routeHandle: string;
  declaredProviderId?: string | null;
  selfReportedProviderId?: string | null;
  accountRouteId?: string | null;
  endpointClass: EndpointClass;
  declaredModel?: string | null;
  selfReportedModel?: string | null;
  command: string;
  runId?: string | null;
}

const isBlank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';
const given = (v: string | null | undefined): v is string => typeof v === 'string' && v.trim() !== '';

export function randomId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // Only pages outside a secure context lack randomUUID; the shape is what matters there.
  const hex = (n: number) =>
    Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `${hex(8)}-${hex(4)}-4${hex(3)}-${'89ab'[Math.floor(Math.random() * 4)]}${hex(3)}-${hex(12)}`;
}

/** Builds a v2 record; optional members appear only when they hold text. */
export function buildProvenance(input: ProvenanceInput): ProvenanceV2 {
  const locationPlane: ProvenanceV2['locationPlane'] = { planeId: input.planeId, rootHandle: input.rootHandle };
  if (given(input.resolvedCwd)) locationPlane.resolvedCwd = input.resolvedCwd;
  const provider: ProvenanceV2['provider'] = {
    routeHandle: input.routeHandle,
    ...(given(input.declaredProviderId) ? { declaredProviderId: input.declaredProviderId } : {}),
    ...(given(input.selfReportedProviderId) ? { selfReportedProviderId: input.selfReportedProviderId } : {}),
    verifiedProviderId: null,
    verificationStatus: 'unverified',
    verificationReason: kUnverifiedReason,
    ...(given(input.accountRouteId) ? { accountRouteId: input.accountRouteId } : {}),
    endpointClass: input.endpointClass,
  };
  const model: ProvenanceV2['model'] = {
    ...(given(input.declaredModel) ? { declaredModel: input.declaredModel } : {}),
    ...(given(input.selfReportedModel) ? { selfReportedModel: input.selfReportedModel } : {}),
    verifiedModel: null,
    verificationStatus: 'unverified',
    verificationReason: kUnverifiedReason,
  };
  return {
    schema: kProvenanceV2,
    registryIdentityId: input.registryIdentityId,
    locationPlane,
    authorSurface: { surfaceId: input.surfaceId, sessionId: given(input.sessionId) ? input.sessionId : randomId() },
    provider,
    model,
    runtimeBinary: { command: input.command, verificationStatus: 'unverified' },
    runId: given(input.runId) ? input.runId : randomId(),
  };
}

const kCliSurfaces: Record<string, { surfaceId: string; declaredProviderId: string }> = {
  claude: { surfaceId: 'anthropic-claude-code-cli', declaredProviderId: 'anthropic' },
  antigravity: { surfaceId: 'google-antigravity-cli', declaredProviderId: 'google' },
  agy: { surfaceId: 'google-antigravity-cli', declaredProviderId: 'google' },
  codex: { surfaceId: 'openai-codex-cli', declaredProviderId: 'openai' },
};

/** Provenance of a command-line assistant's terminal; the caller's members win. */
export function buildCliProvenance(
  tool: string,
  extra: Partial<ProvenanceInput> & { planeId: string; rootHandle: string },
): ProvenanceV2 {
  const surface = kCliSurfaces[tool] ?? { surfaceId: tool, declaredProviderId: undefined };
  const account = given(extra.accountRouteId) ? extra.accountRouteId : 'default';
  return buildProvenance({
    registryIdentityId: `veltoide:${surface.surfaceId}:${account}`,
    surfaceId: surface.surfaceId,
    declaredProviderId: surface.declaredProviderId,
    routeHandle: tool,
    command: tool,
    endpointClass: 'cli',
    ...extra,
  });
}

/** Provenance of an agent run launched from the page (a stream panel or a pop-out). */
export function buildAgentLaunchProvenance(launch: {
  identity: string;
  surfaceId: string;
  planeId: string;
  provider?: string;
  cwd: string;
  model?: string;
}): ProvenanceV2 {
  const provider = launch.provider || 'ollama';
  return buildProvenance({
    registryIdentityId: launch.identity,
    surfaceId: launch.surfaceId,
    routeHandle: provider,
    declaredProviderId: provider,
    endpointClass: provider === 'ollama' ? 'local-runtime' : 'api',
    command: 'zadoruza:run_agent',
    planeId: launch.planeId,
    rootHandle: launch.cwd ? 'agent-workspace' : 'zadoruza-unbound',
    resolvedCwd: launch.cwd || undefined,
    declaredModel: launch.model,
  });
}

/** Provenance of a result produced by the page itself (smoke, verification, engine records). */
export function buildUiActionProvenance(action: string, workspace?: string | null, runId?: string): ProvenanceV2 {
  const bound = given(workspace);
  return buildProvenance({
    registryIdentityId: `zadoruza:ui-artifact:${action}`,
    surfaceId: 'zadoruza-desktop-ui',
    routeHandle: 'zadoruza-ui',
    endpointClass: 'desktop',
    command: `zadoruza:${action}`,
    planeId: 'zadoruza-desktop',
    rootHandle: bound ? 'active-workspace' : 'zadoruza-app-data',
    resolvedCwd: bound ? workspace : undefined,
    runId,
  });
}

// ---- validation

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const absentOrText = (o: Obj, key: string): boolean => !(key in o) || o[key] === undefined || !isBlank(o[key]);
const statusOk = (v: unknown): boolean => typeof v === 'string' && kVerificationStatuses.includes(v);

function commonChecks(p: Obj): boolean {
  const { locationPlane: plane, authorSurface: surface, provider, model, runtimeBinary: binary } = p;
  if (!isObject(plane) || !isObject(surface) || !isObject(provider) || !isObject(model) || !isObject(binary)) {
    return false;
  }
  const required = [p.registryIdentityId, plane.planeId, plane.rootHandle, surface.surfaceId, surface.sessionId];
  required.push(model.verificationReason, binary.command, p.runId);
  if (required.some(isBlank)) return false;
  if (!absentOrText(plane, 'resolvedCwd') || !absentOrText(p, 'parentRunId')) return false;
  if (!['declaredModel', 'selfReportedModel'].every((k) => absentOrText(model, k))) return false;
  if (!['resolvedPath', 'version', 'sha256', 'configHome'].every((k) => absentOrText(binary, k))) return false;
  if (model.verifiedModel !== null || !statusOk(model.verificationStatus) || !statusOk(binary.verificationStatus)) {
    return false;
  }
  return typeof provider.endpointClass === 'string' && (kEndpointClasses as readonly string[]).includes(provider.endpointClass);
}

export function isValidProvenanceV2(value: unknown): value is ProvenanceV2 {
  if (!isObject(value) || value.schema !== kProvenanceV2 || !commonChecks(value)) return false;
  const provider = value.provider as Obj;
  if (isBlank(provider.routeHandle) || isBlank(provider.verificationReason)) return false;
  if (!['declaredProviderId', 'selfReportedProviderId', 'accountRouteId'].every((k) => absentOrText(provider, k))) {
    return false;
  }
  return provider.verifiedProviderId === null && statusOk(provider.verificationStatus);
}

/** Records read back may still be v1; they are kept but never written anew. */
export function isValidProvenance(value: unknown): boolean {
  if (isValidProvenanceV2(value)) return true;
  if (!isObject(value) || value.schema !== kProvenanceV1 || !commonChecks(value)) return false;
  const provider = value.provider as Obj;
  return !isBlank(provider.providerId) && absentOrText(provider, 'accountRouteId');
}
