// The LAN server dialog: serve the interface to another device of the local network, with
// the address to open and its QR code.
import { useEffect, useState } from 'preact/hooks';
import { bridgedInvoke, errorText, invoke } from '../bridge';
import { kInvalidPort, lanDialogOpen, qrImageSource, readPort, readStatus } from './lan';

interface Served {
  url: string;
  dist: string;
  qr: string;
}

export function LanDialog() {
  const open = lanDialogOpen.value;
  const [port, setPort] = useState('7420');
  const [state, setState] = useState('● Stopped');
  const [served, setServed] = useState<Served | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!open) return;
    invoke('lan_server_status')
      .then((answer) => {
        const status = readStatus(answer);
        if (status.port) setPort(String(status.port));
        setState(status.running && status.url ? `● Running — open on Chromebook: ${status.url}` : '● Stopped');
      })
      .catch((e) => setState(`● Error: ${errorText(e)}`));
  }, [open]);

  if (!open) return null;
  const close = () => (lanDialogOpen.value = false);

  const start = async () => {
    const chosen = readPort(port);
    if (chosen === null) {
      setState(`● Error: ${kInvalidPort}`);
      return;
    }
    setBusy(true);
    try {
      const answer = (await invoke<Record<string, unknown>>('start_lan_server', { port: chosen })) ?? {};
      const url = String(answer.url ?? '');
      setServed({ url, dist: String(answer.dist_dir ?? ''), qr: qrImageSource(String(answer.qr_png_b64 ?? '')) });
      setState(`● Running — open on Chromebook: ${url}`);
    } catch (e) {
      setServed(null);
      setState(`● Error: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    await bridgedInvoke('stop_lan_server').catch(() => undefined);
    setServed(null);
    setState('● Stopped');
  };

  return (
    <div class="overlay" onClick={close}>
      <div class="modal lan-dialog" role="dialog" aria-label="LAN Server" data-testid="lan-dialog" onClick={(e) => e.stopPropagation()}>
        <header class="modal-head">
          <span>Chromebook 8-Across — LAN Server Settings</span>
          <span class="spacer" />
          <button class="icon-btn" onClick={close}>
            ✕
          </button>
        </header>
        <div class="settings-body">
          <h3>(A) PRIMARY — LAN Web View Server</h3>
          <div class="form-row">
            <label>
              Port{' '}
              <input class="field" value={port} data-testid="lan-port" onInput={(e) => setPort((e.target as HTMLInputElement).value)} />
            </label>
            <button class="btn btn-primary" disabled={busy} onClick={() => void start()} data-testid="lan-start">
              Start/Restart
            </button>
            <button class="btn" disabled={busy} onClick={() => void stop()} data-testid="lan-stop">
              Stop
            </button>
          </div>
          <div class="lan-state" data-testid="lan-state">
            {state}
          </div>
          {served && (
            <div class="lan-served">
              <div>
                <a href={served.url} target="_blank" rel="noopener noreferrer" data-testid="lan-url">
                  {served.url}
                </a>
              </div>
              <div class="muted small">serving dist/ from: {served.dist}</div>
              {served.qr && (
                <figure class="lan-qr">
                  <figcaption>Scan to open on Chromebook:</figcaption>
                  <img src={served.qr} alt="QR code of the LAN address" data-testid="lan-qr" />
                </figure>
              )}
            </div>
          )}
          <h3>(B) Extend the screen</h3>
          <p class="muted">
            A screen-extension tool can use the second device as another monitor of this desktop; the workspace then runs here and is only
            shown there.
          </p>
          <h3>(C) A separately hosted copy</h3>
          <p class="muted">
            A copy of the built interface can be hosted by any static web server on the network. Opened in a plain browser, it runs models
            in the browser or through a local model runtime of that device in full-local mode.
          </p>
        </div>
      </div>
    </div>
  );
}
