// Polls the handoff file every 15 s while the escalate switch is ticked.
import { effect, signal } from '@preact/signals';
import { invoke } from '../bridge';
import { escalate } from '../dashboard/store';
import { handoffFolder } from '../holmvane/systemFolder';
import { toast } from '../toast/toast';
import { addToFeed, EscalationItem, escalationItem } from './escalation';

export const escalationFeed = signal<EscalationItem[]>([]);

async function poll(): Promise<void> {
  const folder = await handoffFolder();
  if (!folder) return;
  const path = `${folder}/ESCALATION_LATEST.md`;
  let text: string;
  try {
    text = String(await invoke<string>('read_text_file', { path }));
  } catch {
    return;
  }
  const item = escalationItem(text, path, new Date());
  if (!item) return;
  const next = addToFeed(escalationFeed.value, item);
  escalationFeed.value = next.feed;
  if (next.added) toast(`Escalation: ${item.reason}`, 'warn');
}

export function startEscalationFeed(): void {
  let timer: ReturnType<typeof setInterval> | undefined;
  effect(() => {
    clearInterval(timer);
    timer = undefined;
    if (!escalate.value) return;
    void poll();
    timer = setInterval(() => void poll(), 15_000);
  });
}
