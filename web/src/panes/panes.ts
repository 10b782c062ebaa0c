// The panes the stream column hosts besides the run panels: terminals, shell grids, chats
// and the other tool panes. A pane lives until it is closed, not while it is on screen:
// hiding the column keeps its shells running.
import { ComponentType } from 'preact';
import { signal } from '@preact/signals';

export interface Pane {
  id: string;
  title: string;
  /** Extra class on the pane's frame (e.g. a fixed height). */
  kind: string;
  view: ComponentType<{ pane: Pane }>;
  /** Ends what the pane runs; called once, when the pane is closed. */
  dispose(): void;
}

export const panes = signal<Pane[]>([]);

export function openPane(pane: Pane): void {
  panes.value = [pane, ...panes.value.filter((p) => p.id !== pane.id)];
  requestAnimationFrame(() => document.getElementById(`pane-${pane.id}`)?.scrollIntoView({ block: 'nearest' }));
}

export function closePane(id: string): void {
  const pane = panes.value.find((p) => p.id === id);
  if (!pane) return;
  panes.value = panes.value.filter((p) => p.id !== id);
  pane.dispose();
}

export function retitlePane(id: string, title: string): void {
  panes.value = panes.value.map((p) => (p.id === id ? { ...p, title } : p));
}

/** Base-36 milliseconds, the stamp of pane and session ids. */
export const stamp = (ms = Date.now()): string => ms.toString(36);
