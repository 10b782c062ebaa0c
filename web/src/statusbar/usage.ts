// The usage meter of the status bar: tokens and runs for the three metered assistants, and a
// cool-down when a provider says it is rate limited.

export type UsageEntry = 'claude' | 'antigravity' | 'codex';
export const kUsageEntries: UsageEntry[] = ['claude', 'antigravity', 'codex'];
export const kUsageKey = 'zadoruza.usage';
export const kUsageLimits: Record<UsageEntry, number> = { claude: 10_000_000, antigravity: 4_000_000, codex: 2_000_000 };
export const kUsageLabels: Record<UsageEntry, string> = { claude: 'CLAUDE', antigravity: 'ANTIGRAVITY', codex: 'CODEX' };
export const kCooldownMs = 60_000;

export interface UsageCount {
  tokens: number;
  runs: number;
  limit: number;
}
export type Usage = Record<UsageEntry, UsageCount>;

export const emptyUsage = (): Usage => ({
  claude: { tokens: 0, runs: 0, limit: kUsageLimits.claude },
  antigravity: { tokens: 0, runs: 0, limit: kUsageLimits.antigravity },
  codex: { tokens: 0, runs: 0, limit: kUsageLimits.codex },
});

/** A stored meter, or null when it is not one. */
export function parseUsage(value: unknown): Usage | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const usage = emptyUsage();
  for (const entry of kUsageEntries) {
    const item = (value as Record<string, unknown>)[entry];
    if (item === undefined) continue;
    if (typeof item !== 'object' || item === null) return null;
    const { tokens, runs } = item as Record<string, unknown>;
    if (typeof tokens !== 'number' || typeof runs !== 'number' || !(tokens >= 0) || !(runs >= 0)) return null;
    usage[entry] = { tokens, runs, limit: kUsageLimits[entry] };
  }
  return usage;
}

export function meteredEntry(provider: string): UsageEntry | null {
  const p = provider.toLowerCase();
  if (p.includes('claude') || p.includes('anthropic')) return 'claude';
  if (p.includes('antigravity') || p.includes('agy')) return 'antigravity';
  if (p.includes('codex')) return 'codex';
  return null;
}

export const tokensOfPiece = (piece: string): number => Math.max(1, Math.ceil(piece.length / 4));

export function isRateLimit(detail: string): boolean {
  const d = detail.toLowerCase();
  return d.includes('429') || d.includes('rate limit') || d.includes('overloaded');
}

/** The entry a rate limit is charged to, chosen from the agent's id. */
export function cooldownEntry(agentId: string): string {
  const a = agentId.toLowerCase();
  if (a.includes('gpt') || a.includes('openai')) return 'openai';
  if (a.includes('gemini')) return 'gemini';
  if (a.includes('agy') || a.includes('antigravity')) return 'antigravity';
  if (a.includes('codex')) return 'codex';
  return 'claude';
}

export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.floor(n / 1_000)}k`;
  return String(n);
}

export function meterText(count: UsageCount): string {
  const pct = Math.min(100, Math.round((count.tokens / count.limit) * 100));
  return `${formatTokens(count.tokens)} / ${formatTokens(count.limit)} (${pct}%)`;
}
