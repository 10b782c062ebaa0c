// The permission prompt of the local tool server's guarded mode: one ask at a time, its
// arguments shown as text, answered with Allow or Deny (Escape denies).
import { useEffect } from 'preact/hooks';
import { answerAsk, argsHiddenCount, askArgsText, askHeadline, listenForAsks, liveAsks, pendingAsks } from './asks';
import './fennixAsk.css';

export function FennixAskDialog() {
  useEffect(() => {
    const unlisten = listenForAsks();
    return () => void unlisten.then((stop) => stop()).catch(() => undefined);
  }, []);

  const asks = pendingAsks.value;
  useEffect(() => {
    if (asks.length === 0) return;
    const timer = setInterval(() => {
      const live = liveAsks(pendingAsks.value, Date.now());
      if (live.length !== pendingAsks.value.length) pendingAsks.value = live;
    }, 1000);
    return () => clearInterval(timer);
  }, [asks.length]);

  const ask = asks[0];
  useEffect(() => {
    if (!ask) return;
    const keys = (e: KeyboardEvent) => {
      if (e.key === 'Escape') void answerAsk(ask, false);
    };
    window.addEventListener('keydown', keys);
    return () => window.removeEventListener('keydown', keys);
  }, [ask?.requestId]);

  if (!ask) return null;
  const hidden = argsHiddenCount(ask.args);
  return (
    <div class="overlay fennix-ask-overlay">
      <div class="palette fennix-ask" role="alertdialog" aria-label="Permission request" data-testid="fennix-ask">
        <div class="fennix-ask-headline" data-testid="fennix-ask-headline">
          {askHeadline(ask.toolName)}
        </div>
        <pre class="fennix-ask-args" data-testid="fennix-ask-args">
          {askArgsText(ask.args)}
        </pre>
        {hidden > 0 && <div class="fennix-ask-more">… {hidden} more characters not shown</div>}
        <div class="fennix-ask-question">Allow?</div>
        {asks.length > 1 && <div class="fennix-ask-more">{asks.length - 1} more waiting</div>}
        <div class="row-actions">
          <button class="btn btn-primary" data-testid="fennix-ask-allow" onClick={() => void answerAsk(ask, true)}>
            Allow
          </button>
          <button class="btn" data-testid="fennix-ask-deny" onClick={() => void answerAsk(ask, false)}>
            Deny
          </button>
        </div>
      </div>
    </div>
  );
}
