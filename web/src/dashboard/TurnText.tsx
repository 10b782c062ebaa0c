// One conversation turn. Its text is model output or typed text: shown as text, never markup.
import { effect, ReadonlySignal } from '@preact/signals';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Turn } from './panel';

/** Shows `text` in `host`'s one text node; a text that grew at its end is appended to it. */
function showGrowingText(host: Node, text: string): void {
  const node = host.firstChild;
  if (!(node instanceof Text)) {
    host.textContent = text;
    return;
  }
  const shown = node.data;
  if (text.length >= shown.length && text.startsWith(shown)) {
    if (text.length > shown.length) node.appendData(text.slice(shown.length));
  } else {
    node.data = text;
  }
}

// A streaming tail changes on every frame. Appending to its text node costs the page far less
// than replacing the text, which a rendered child would do on every frame.
function GrowingText({ text }: { text: ReadonlySignal<string> }) {
  const host = useRef<HTMLSpanElement>(null);
  useLayoutEffect(
    () =>
      effect(() => {
        const value = text.value;
        if (host.current) showGrowingText(host.current, value);
      }),
    [text],
  );
  return <span ref={host} />;
}

export function TurnView({ turn }: { turn: Turn }) {
  return (
    <div class={`turn turn-${turn.role}`}>
      <div class="turn-who">{turn.role === 'user' ? 'You' : 'Agent'}</div>
      <div class="turn-text">
        {turn.sealed.value.map((block, i) => (
          <div class="turn-block" key={i}>
            {block}
          </div>
        ))}
        <div class="turn-block">
          <GrowingText text={turn.tail} />
          {turn.streaming.value && <span class="cursor" />}
        </div>
      </div>
    </div>
  );
}
