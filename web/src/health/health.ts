// The health sentinel: the machine's memory pressure, asked of the core every 5 s. A
// critical verdict blocks new turns until a later reading says otherwise.
import { signal } from '@preact/signals';
import { bridgedInvoke } from '../bridge';
import { toast } from '../toast/toast';

export const verdict = signal<string>('unknown');
export const ramFreePct = signal<number | null>(null);
export const kCriticalRun = 'Device RAM critical — run blocked by health sentinel. Free memory and retry.';

interface Snapshot {
  ram_free_pct?: number;
  verdict?: string;
}

export async function pollHealth(): Promise<void> {
  try {
    const snap = (await bridgedInvoke<Snapshot | null>('health_snapshot')) ?? {};
    if (typeof snap.ram_free_pct === 'number') ramFreePct.value = snap.ram_free_pct;
    const next = typeof snap.verdict === 'string' ? snap.verdict : 'unknown';
    if (next === 'critical' && verdict.value !== 'critical') {
      toast('CRITICAL: RAM below 5%. Pausing execution to prevent OOM.', 'err');
    }
    verdict.value = next;
  } catch {
    // No reading: the badge keeps its last value and turns are not blocked on a guess.
  }
}

export function startHealthSentinel(): void {
  void pollHealth();
  setInterval(() => void pollHealth(), 5000);
}
