import { describe, expect, it } from 'vitest';
import {
  buildCliProvenance,
  buildProvenance,
  buildUiActionProvenance,
  isValidProvenance,
  isValidProvenanceV2,
  kProvenanceV1,
  kUnverifiedReason,
  ProvenanceInput,
} from '../src/provenance/provenance';

const agentLaunch: ProvenanceInput = {
  registryIdentityId: 'zadoruza:agent:gpt',
  surfaceId: 'zadoruza-agent-panel',
  routeHandle: 'openai',
  declaredProviderId: 'openai',
  endpointClass: 'api',
  command: 'zadoruza:run_agent',
  planeId: 'zadoruza-agent-runtime',
  rootHandle: 'zadoruza-unbound',
  declaredModel: 'gpt-5.1',
  runId: 'run-1',
};

describe('building provenance', () => {
  it('writes the members in their order, unverified, with optional ones only when given', () => {
    const p = buildProvenance({ ...agentLaunch, resolvedCwd: '', selfReportedModel: '  ' });
    expect(Object.keys(p)).toEqual(['schema', 'registryIdentityId', 'locationPlane', 'authorSurface', 'provider', 'model', 'runtimeBinary', 'runId']);
    expect(p.locationPlane).toEqual({ planeId: 'zadoruza-agent-runtime', rootHandle: 'zadoruza-unbound' });
    expect(Object.keys(p.provider)).toEqual(['routeHandle', 'declaredProviderId', 'verifiedProviderId', 'verificationStatus', 'verificationReason', 'endpointClass']);
    expect(p.model).toEqual({ declaredModel: 'gpt-5.1', verifiedModel: null, verificationStatus: 'unverified', verificationReason: kUnverifiedReason });
    expect(p.runtimeBinary).toEqual({ command: 'zadoruza:run_agent', verificationStatus: 'unverified' });
    expect(p.runId).toBe('run-1');
    expect(isValidProvenanceV2(p)).toBe(true);
  });

  it('makes up a session and a run id when none is given', () => {
    const a = buildProvenance({ ...agentLaunch, runId: undefined });
    const b = buildProvenance({ ...agentLaunch, runId: '' });
    expect(a.runId).toMatch(/^[0-9a-f-]{36}$/);
    expect(a.authorSurface.sessionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(a.runId).not.toBe(b.runId);
  });

  it.each([
    ['claude', 'anthropic-claude-code-cli', 'anthropic'],
    ['agy', 'google-antigravity-cli', 'google'],
    ['antigravity', 'google-antigravity-cli', 'google'],
    ['codex', 'openai-codex-cli', 'openai'],
  ])('describes the %s command-line surface', (tool, surface, provider) => {
    const p = buildCliProvenance(tool, { planeId: 'terminal', rootHandle: 'workspace', resolvedCwd: '/w' });
    expect(p.registryIdentityId).toBe(`veltoide:${surface}:default`);
    expect(p.authorSurface.surfaceId).toBe(surface);
    expect(p.provider).toMatchObject({ routeHandle: tool, declaredProviderId: provider, endpointClass: 'cli' });
    expect(p.runtimeBinary.command).toBe(tool);
    expect(p.locationPlane).toEqual({ planeId: 'terminal', rootHandle: 'workspace', resolvedCwd: '/w' });
    expect(buildCliProvenance(tool, { planeId: 'x', rootHandle: 'y', accountRouteId: 'acct' }).registryIdentityId).toBe(`veltoide:${surface}:acct`);
  });

  it('binds a page action to the workspace when one is set', () => {
    expect(buildUiActionProvenance('runtime-smoke', '/ws').locationPlane).toEqual({ planeId: 'zadoruza-desktop', rootHandle: 'active-workspace', resolvedCwd: '/ws' });
    const unbound = buildUiActionProvenance('verify', '');
    expect(unbound.locationPlane).toEqual({ planeId: 'zadoruza-desktop', rootHandle: 'zadoruza-app-data' });
    expect(unbound.registryIdentityId).toBe('zadoruza:ui-artifact:verify');
    expect(unbound.provider).toMatchObject({ routeHandle: 'zadoruza-ui', endpointClass: 'desktop' });
    expect(unbound.runtimeBinary.command).toBe('zadoruza:verify');
  });
});

describe('validating provenance', () => {
  const good = () => JSON.parse(JSON.stringify(buildProvenance({ ...agentLaunch, resolvedCwd: '/w', sessionId: 's' })));
  type Edit = (p: any) => void;
  const broken: [string, Edit][] = [
    ['wrong schema', (p) => (p.schema = 'zadoruza.fabric.provenance.v3')],
    ['provider is an array', (p) => (p.provider = [])],
    ['model missing', (p) => delete p.model],
    ['blank registry identity', (p) => (p.registryIdentityId = '  ')],
    ['blank plane', (p) => (p.locationPlane.planeId = '')],
    ['blank session', (p) => (p.authorSurface.sessionId = '')],
    ['blank route handle', (p) => (p.provider.routeHandle = '')],
    ['blank command', (p) => (p.runtimeBinary.command = ' ')],
    ['blank run id', (p) => (p.runId = '')],
    ['numeric run id', (p) => (p.runId = 7)],
    ['blank resolved cwd', (p) => (p.locationPlane.resolvedCwd = '')],
    ['blank declared model', (p) => (p.model.declaredModel = '')],
    ['blank binary version', (p) => (p.runtimeBinary.version = '')],
    ['blank parent run', (p) => (p.parentRunId = ' ')],
    ['verified provider claimed', (p) => (p.provider.verifiedProviderId = 'openai')],
    ['verified model claimed', (p) => (p.model.verifiedModel = 'gpt')],
    ['status verified', (p) => (p.model.verificationStatus = 'verified')],
    ['unknown endpoint class', (p) => (p.provider.endpointClass = 'satellite')],
    ['blank reason', (p) => (p.provider.verificationReason = '')],
  ];
  it.each(broken)('refuses a record with %s', (_name, edit) => {
    const p = good();
    expect(isValidProvenanceV2(p)).toBe(true);
    edit(p);
    expect(isValidProvenanceV2(p)).toBe(false);
    expect(isValidProvenance(p)).toBe(false);
  });

  it.each([
    ['stale status', (p: any) => (p.provider.verificationStatus = 'stale')],
    ['binary details', (p: any) => Object.assign(p.runtimeBinary, { version: '1.2', sha256: 'ab', resolvedPath: '/bin/x' })],
    ['parent run', (p: any) => (p.parentRunId = 'parent')],
  ])('accepts a record with %s', (_name, edit) => {
    const p = good();
    edit(p);
    expect(isValidProvenanceV2(p)).toBe(true);
  });

  it('reads v1 records but does not count them as v2', () => {
    const v1 = good();
    v1.schema = kProvenanceV1;
    v1.provider = { providerId: 'openai', accountRouteId: 'a', endpointClass: 'api' };
    expect(isValidProvenance(v1)).toBe(true);
    expect(isValidProvenanceV2(v1)).toBe(false);
    v1.provider.providerId = '';
    expect(isValidProvenance(v1)).toBe(false);
  });
});
