// One command console: its output as text, an input line, and a close button.
import { useEffect, useRef, useState } from 'preact/hooks';
import { closeConsole, CommandConsole } from './consoles';

export function ConsoleView({ console: made, closable = true }: { console: CommandConsole; closable?: boolean }) {
  const [line, setLine] = useState('');
  const body = useRef<HTMLPreElement>(null);
  const output = made.output.value;
  useEffect(() => {
    if (body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [output]);
  return (
    <section class="console" data-testid="console" data-state={made.state.value}>
      <header class="panel-head">
        <span class="panel-title ellipsis">{made.spec.title}</span>
        <span class={`status status-${made.state.value === 'running' ? 'streaming' : made.state.value === 'failed' ? 'error' : 'done'}`}>{made.state.value}</span>
        <span class="spacer" />
        {closable && (
          <button class="icon-btn" title="Close" onClick={() => closeConsole(made)}>
            ✕
          </button>
        )}
      </header>
      <pre class="log console-output" ref={body} data-testid="console-output">
        {output}
      </pre>
      {made.state.value === 'running' && (
        <input
          class="field mono"
          placeholder="input (Enter sends)"
          value={line}
          onInput={(e) => setLine((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              made.send(`${line}\n`);
              setLine('');
            }
          }}
        />
      )}
    </section>
  );
}
