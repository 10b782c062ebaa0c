// The escalation feed: items read from the handoff file while the escalate switch is on.

export interface EscalationItem {
  schema: 'zadoruza.escalation_feed.v1';
  id: string;
  source: 'handoff_poll';
  reason: string;
  tier: 4;
  urgency: 'normal';
  fetchedAt: string;
  handoffPath: string;
  preview: string;
}

/** The item a handoff text yields, or null for an empty text. */
export function escalationItem(text: string, path: string, now: Date): EscalationItem | null {
  if (text.trim() === '') return null;
  const id = /esc-[0-9a-f]+/.exec(text)?.[0] ?? `esc-poll-${now.getTime()}`;
  const at = text.indexOf('reason**: ');
  const reason = at >= 0 ? text.slice(at + 'reason**: '.length).split('\n')[0].trim() || 'see handoff' : 'see handoff';
  return { schema: 'zadoruza.escalation_feed.v1', id, source: 'handoff_poll', reason, tier: 4, urgency: 'normal', fetchedAt: now.toISOString(), handoffPath: path, preview: text.slice(0, 800) };
}

/** Adds an item unless its id is known; the feed keeps the newest 20. True when it was new. */
export function addToFeed(feed: EscalationItem[], item: EscalationItem): { feed: EscalationItem[]; added: boolean } {
  if (feed.some((i) => i.id === item.id)) return { feed, added: false };
  return { feed: [item, ...feed].slice(0, 20), added: true };
}
