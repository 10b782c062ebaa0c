// Keeps streaming panels at the end of their text, once a frame for all of them.
const pending = new Set<string>();

/** Brings a panel to the end of its text in the next frame. */
export function scrollToEnd(iid: string): void {
  if (pending.size === 0) requestAnimationFrame(scrollPendingToEnd);
  pending.add(iid);
}

// Every height is read before any scroll is written: reads between writes would lay the page
// out once per panel.
function scrollPendingToEnd(): void {
  const bodies = [...pending].map((iid) => document.querySelector<HTMLElement>(`#panel-${CSS.escape(iid)} .panel-body`));
  pending.clear();
  const ends = bodies.map((body) => body?.scrollHeight ?? 0);
  bodies.forEach((body, i) => {
    if (body) body.scrollTop = ends[i];
  });
}
