// The live usage meter and its cool-downs, stored after every change.
import { signal } from '@preact/signals';
import { readJson, writeJson } from '../storage/local';
import { cooldownEntry, emptyUsage, isRateLimit, kCooldownMs, kUsageKey, meteredEntry, parseUsage, tokensOfPiece, Usage } from './usage';

export const usage = signal<Usage>(readJson(kUsageKey, parseUsage, emptyUsage()));
export const cooldowns = signal<Record<string, number>>({});

function change(provider: string, tokens: number, runs: number): void {
  const entry = meteredEntry(provider);
  if (!entry) return;
  const current = usage.value[entry];
  usage.value = { ...usage.value, [entry]: { ...current, tokens: current.tokens + tokens, runs: current.runs + runs } };
  writeJson(kUsageKey, usage.value);
}

export const countRun = (provider: string): void => change(provider, 0, 1);
export const countTokens = (provider: string, piece: string): void => change(provider, tokensOfPiece(piece), 0);
/** Tokens counted elsewhere (a stream's pieces of one frame together): one update, one write. */
export const addTokens = (provider: string, tokens: number): void => change(provider, tokens, 0);

export function noteError(agentId: string, detail: string): void {
  if (!isRateLimit(detail)) return;
  const entry = cooldownEntry(agentId);
  cooldowns.value = { ...cooldowns.value, [entry]: Date.now() + kCooldownMs };
  setTimeout(() => {
    const { [entry]: _gone, ...rest } = cooldowns.value;
    cooldowns.value = rest;
  }, kCooldownMs);
}
