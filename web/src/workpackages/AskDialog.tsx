// A question with a text answer, in the page (a browser prompt would stop the whole page).
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';

interface Ask {
  question: string;
  value: string;
  confirmOnly: boolean;
  done(answer: string | null): void;
}

const current = signal<Ask | null>(null);

export function askText(question: string, value = ''): Promise<string | null> {
  return new Promise((done) => (current.value = { question, value, confirmOnly: false, done }));
}

export function askConfirm(question: string): Promise<boolean> {
  return new Promise((done) => (current.value = { question, value: '', confirmOnly: true, done: (a) => done(a !== null) }));
}

export function AskDialog() {
  const ask = current.value;
  const [text, setText] = useState('');
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!ask) return;
    setText(ask.value);
    setTimeout(() => box.current?.focus(), 0);
  }, [ask]);
  if (!ask) return null;
  const finish = (answer: string | null) => {
    current.value = null;
    ask.done(answer);
  };
  return (
    <div class="overlay overlay-ask" onClick={() => finish(null)}>
      <div class="modal small-modal" role="dialog" data-testid="ask-dialog" onClick={(e) => e.stopPropagation()}>
        <div class="settings-body">
          <div class="pre-line">{ask.question}</div>
          {!ask.confirmOnly && (
            <input
              ref={box}
              class="field"
              value={text}
              data-testid="ask-input"
              onInput={(e) => setText((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') finish(text);
                else if (e.key === 'Escape') finish(null);
              }}
            />
          )}
          <div class="row-actions">
            <button class="btn btn-primary" data-testid="ask-ok" onClick={() => finish(text)}>
              {ask.confirmOnly ? 'Allow' : 'OK'}
            </button>
            <button class="btn" data-testid="ask-cancel" onClick={() => finish(null)}>
              {ask.confirmOnly ? 'Deny' : 'Cancel'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
