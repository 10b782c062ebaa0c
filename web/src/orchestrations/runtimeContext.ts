// The scheduler form's runtime line: the active provider account and its lane, the provider
// routes, the task fabric and the active skills, as the runbook will meet them.

export interface RuntimeContext {
  account: { providerId: string; accountLabel: string; team: string; squad: string; rank: number } | null;
  liveRoutes: number;
  missingKeys: number;
  fabric: { reachable: boolean; queueDepth: number | null; runningTasks: number | null };
  activeSkills: string[];
  detectedSkills: number;
}

export function runtimeContextLine(ctx: RuntimeContext): string {
  const parts: string[] = [];
  if (ctx.account) {
    parts.push(`Active account: ${ctx.account.providerId} / ${ctx.account.accountLabel}`);
    parts.push(`${ctx.account.team || 'teamwork'} / ${ctx.account.squad || 'general'} / r${ctx.account.rank}`);
  } else {
    parts.push('No active provider account');
  }
  parts.push(`providers: ${ctx.liveRoutes} live route(s), ${ctx.missingKeys} missing key(s)`);
  const { reachable, queueDepth, runningTasks } = ctx.fabric;
  parts.push(reachable ? `task fabric: ${queueDepth ?? 0} queued, ${runningTasks ?? 0} running` : 'task fabric: offline');
  const skills = ctx.activeSkills.length > 0 ? `skills: ${ctx.activeSkills.join(', ')}` : 'no active skills';
  parts.push(`${skills} (${ctx.detectedSkills} detected)`);
  return parts.join(' · ');
}
