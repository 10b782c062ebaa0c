// The open panes at the top of the stream column, newest first, each with a head and ✕.
import '../styles/panes.css';
import { closePane, Pane, panes } from './panes';

function PaneFrame({ pane }: { pane: Pane }) {
  const View = pane.view;
  return (
    <section class={`tool-pane ${pane.kind}`} id={`pane-${pane.id}`} data-testid="tool-pane" data-pane-kind={pane.kind}>
      <header class="tool-pane-head">
        <span class="tool-pane-title">{pane.title}</span>
        <span class="spacer" />
        <button class="icon-btn" title="Close" data-testid="pane-close" onClick={() => closePane(pane.id)}>
          ✕
        </button>
      </header>
      <View pane={pane} />
    </section>
  );
}

export function PaneStack() {
  const list = panes.value;
  if (list.length === 0) return null;
  return (
    <div class="tool-panes">
      {list.map((p) => (
        <PaneFrame pane={p} key={p.id} />
      ))}
    </div>
  );
}
