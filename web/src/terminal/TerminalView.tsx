// Shows a terminal session in the layout; the session outlives the view (hiding the stream
// column detaches it, closing its pane ends it).
import { useEffect, useRef } from 'preact/hooks';
import { TerminalSession } from './terminals';

export function TerminalView({ session, class: cls }: { session: TerminalSession; class?: string }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!host.current) return undefined;
    session.attach(host.current);
    return () => session.detach();
  }, [session]);
  return <div class={`term-frame ${cls ?? ''}`} ref={host} data-testid="terminal" data-pane-id={session.paneId} />;
}
