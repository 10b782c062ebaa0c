// One conversation turn. Its text is model output or typed text: shown as text, never markup.
import type { Turn } from './panel';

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
          {turn.tail}
          {turn.streaming.value && <span class="cursor" />}
        </div>
      </div>
    </div>
  );
}
