// One conversation turn. Its text is model output or typed text: shown as text, never markup.
import { effect } from '@preact/signals';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Turn } from './panel';

// A streaming tail changes on every frame. Appending its new pieces to its text node costs the
// page far less than replacing the text, which a rendered child would do on every frame; the
// node's text and the whole tail are never read (each would be a copy of up to 4,000
// characters a frame). A tail cut into a block is a new list of pieces, shown anew.
function GrowingText({ turn }: { turn: Turn }) {
  const host = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    let shownList: readonly string[] | null = null;
    let shownCount = 0;
    return effect(() => {
      const text = turn.tail.value;
      const pieces = turn.tailPieces;
      const box = host.current;
      if (!box) return;
      const node = box.firstChild;
      if (pieces === shownList && node instanceof Text) {
        if (pieces.length > shownCount) node.appendData(pieces.slice(shownCount).join(''));
      } else {
        box.textContent = text;
      }
      shownList = pieces;
      shownCount = pieces.length;
    });
  }, [turn]);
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
          <GrowingText turn={turn} />
          {turn.streaming.value && <span class="cursor" />}
        </div>
      </div>
    </div>
  );
}
