// Workspace skill recommendations: the contexts made of detection signals and which of them
// become active.

export interface SkillContext {
  schema: 'zadoruza.skill.context.v1';
  signalId: string;
  label: string;
  confidence: number;
  reason: string;
  evidence: unknown;
  recommendedSkill: string;
  ragNodeId: string;
  permissions: string[];
  root: string;
  state: 'detected' | 'active';
  updatedAt: string;
  activationPacket?: unknown;
}

export const kAutoActivate = 0.82;

export function contextOf(signal: Record<string, unknown>, root: string, now: string): SkillContext {
  const text = (a: unknown, b?: unknown) => (typeof a === 'string' ? a : typeof b === 'string' ? b : '');
  const permissions = Array.isArray(signal.permissions) ? signal.permissions.filter((p): p is string => typeof p === 'string') : [];
  return {
    schema: 'zadoruza.skill.context.v1',
    signalId: text(signal.id),
    label: text(signal.label),
    confidence: Number(signal.confidence) || 0,
    reason: text(signal.reason),
    evidence: signal.evidence ?? null,
    recommendedSkill: text(signal.recommended_skill, signal.recommendedSkill),
    ragNodeId: text(signal.rag_node_id, signal.ragNodeId),
    permissions: permissions.length > 0 ? permissions : ['read-context'],
    root,
    state: 'detected',
    updatedAt: now,
    activationPacket: signal.activation_packet ?? signal.activationPacket,
  };
}

/**
 * After a scan: up to 12 signals with confidence ≥ 0.82 become active and go first, followed by
 * the active contexts of other roots, at most 24 in all.
 */
export function activate(detected: SkillContext[], previous: SkillContext[], root: string): SkillContext[] {
  const fresh = detected
    .filter((c) => c.confidence >= kAutoActivate)
    .slice(0, 12)
    .map((c) => ({ ...c, state: 'active' as const }));
  const others = previous.filter((c) => c.root !== root);
  return [...fresh, ...others].slice(0, 24);
}

/** A scan kept whole (the model matrix's Skill RAG): every context active, then other roots', at most 24. */
export function activateAll(detected: SkillContext[], previous: SkillContext[], root: string): SkillContext[] {
  return [...detected.map((c) => ({ ...c, state: 'active' as const })), ...previous.filter((c) => c.root !== root)].slice(0, 24);
}

/** Loading one packet puts its context first (at most 16 kept). */
export function loadPacket(context: SkillContext, active: SkillContext[]): SkillContext[] {
  const first = { ...context, state: 'active' as const };
  return [first, ...active.filter((c) => !(c.signalId === context.signalId && c.root === context.root))].slice(0, 16);
}

export function activationText(packet: unknown): string {
  return `[SKILL_ACTIVATION_REQUEST]\n${JSON.stringify(packet ?? {}, null, 2)}\n\nLoad this skill/RAG node only after the user-approved permission mode allows it. Do not run tools silently.`;
}

export function scanStatus(scanned: number, capped: boolean, active: number): string {
  return `${scanned} files scanned${capped ? ' (capped)' : ''}; ${active} active / auto >= 82%`;
}
