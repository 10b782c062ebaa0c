// Terminal panes: an xterm.js terminal bound to a program the core runs in a pseudo-terminal.
// Keystrokes go out as "term_input", output comes back as "term-output" events (one listener
// for the page), and everything a pane printed is kept as a terminal log when it ends.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { errorText, invoke, listen } from '../bridge';
import { mirrors } from '../dashboard/store';
import { Capture, captureOutput, PaneDescription, startCapture, terminalLogArtifact } from '../provenance/terminalLog';

const kGrey = '\x1b[90m';
const kRed = '\x1b[31m';
const kReset = '\x1b[0m';
const kCloseLogDelayMs = 250;
// Output xterm has been given but not yet parsed, in characters, beyond which the pane holds
// back the page's next events (and so the core's reading of the program): xterm drops what
// it is given past 50 MB, and a pane far behind only costs memory.
const kWriteHighWater = 2_000_000;
// xterm parses each piece it is given in one go and looks at the clock only between pieces, so
// a batch of the core's (up to a quarter of a megabyte) held the page for tens of milliseconds.
// Given in slices, it yields soon after its own time limit. A slice may end inside a control
// sequence or a surrogate pair: xterm keeps the unfinished part for the next piece, as it does
// for a program's reads.
export const kWriteSlice = 4_096;

export const kTerminalOptions = {
  fontFamily: '"Cascadia Code", "Cascadia Mono", "DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", Consolas, "Courier New", monospace',
  fontSize: 13,
  cursorBlink: true,
  theme: { background: '#0d0d12', foreground: '#d4d4d4' },
  scrollback: 5000,
};

export interface TerminalSpec {
  paneId: string;
  title: string;
  program: string;
  args: string[];
  cwd: string | null;
  /** The folder the log names, when it differs from where the program starts. */
  logCwd?: string | null;
  /** Shell panes print what they run first. */
  announce: boolean;
  capture: PaneDescription;
  onOutput?: (data: string) => void;
  onExit?: () => void;
}

export class TerminalSession {
  readonly term: Terminal;
  private readonly fitter = new FitAddon();
  /** xterm opens into this element once; panes move it between hosts. */
  private readonly element: HTMLDivElement;
  private opened = false;
  private observer: ResizeObserver | null = null;
  private capture: Capture;
  private spawned = false;
  private logged = false;
  /** Characters handed to xterm that it has not parsed yet. */
  private unparsed = 0;
  exited = false;
  disposed = false;

  constructor(readonly spec: TerminalSpec) {
    this.term = new Terminal(kTerminalOptions);
    this.term.loadAddon(this.fitter);
    this.element = document.createElement('div');
    this.element.className = 'term-host';
    this.element.dataset.paneId = spec.paneId;
    this.capture = startCapture(spec.capture, spec.args, spec.logCwd === undefined ? spec.cwd : spec.logCwd);
    this.term.onData((data) => {
      if (this.spawned && !this.exited) invoke('term_input', { paneId: spec.paneId, data }).catch(() => undefined);
    });
    if (spec.announce) this.term.writeln(`${kGrey}[${spec.title}] ${[spec.program, ...spec.args].join(' ')}${kReset}`);
  }

  get paneId(): string {
    return this.spec.paneId;
  }

  /** Shows the terminal in `host` and keeps it fitted to it. */
  attach(host: HTMLElement): void {
    host.appendChild(this.element);
    if (!this.opened) {
      this.term.open(this.element);
      this.opened = true;
    }
    this.observer?.disconnect();
    this.observer = new ResizeObserver(() => this.fit());
    this.observer.observe(host);
    requestAnimationFrame(() => this.fit());
  }

  detach(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.element.remove();
  }

  /** Fits to the host and tells the core; a hidden or tiny host (under 2 x 2 px) changes nothing. */
  fit(): void {
    const host = this.element.parentElement;
    if (!host || this.disposed || !this.opened) return;
    if (host.clientWidth < 2 || host.clientHeight < 2) return;
    try {
      if (!this.fitter.proposeDimensions()) return;
      this.fitter.fit();
    } catch {
      return;
    }
    this.sendSize();
  }

  private sendSize(): void {
    if (!this.spawned || this.exited) return;
    invoke('term_resize', { paneId: this.paneId, rows: this.term.rows, cols: this.term.cols }).catch(() => undefined);
  }

  async start(): Promise<boolean> {
    const { spec } = this;
    try {
      await invoke('term_spawn', { paneId: spec.paneId, cli: spec.program, args: spec.args, cwd: spec.cwd, env: {} });
    } catch (error) {
      if (!this.disposed) this.term.writeln(`\r\n${kRed}[could not start ${spec.title}: ${errorText(error)}]${kReset}`);
      return false;
    }
    this.spawned = true;
    if (this.disposed) {
      // Closed (or relaunched) while starting: this launch ends its own program.
      invoke('term_kill', { paneId: spec.paneId }).catch(() => undefined);
      return false;
    }
    this.sendSize();
    return true;
  }

  /** Shows output; a promise when the terminal is behind, settled once it has parsed this. */
  output(data: string): Promise<void> | undefined {
    if (this.disposed) return undefined;
    captureOutput(this.capture, data);
    this.spec.onOutput?.(data);
    this.unparsed += data.length;
    const behind = this.unparsed > kWriteHighWater;
    let parsed: () => void = () => undefined;
    const caughtUp = behind ? new Promise<void>((resolve) => (parsed = resolve)) : undefined;
    let from = 0;
    do {
      const slice = data.slice(from, from + kWriteSlice);
      from += kWriteSlice;
      const last = from >= data.length;
      this.term.write(slice, () => {
        this.unparsed -= slice.length;
        if (last) parsed();
      });
    } while (from < data.length);
    return caughtUp;
  }

  exit(): void {
    if (this.exited) return;
    this.exited = true;
    if (!this.disposed) this.term.writeln(`\r\n${kGrey}[process exited]${kReset}`);
    this.storeLog();
    this.spec.onExit?.();
  }

  /** Keeps the pane's output as a terminal log, once. */
  storeLog(): void {
    if (this.logged) return;
    this.logged = true;
    try {
      mirrors.add(terminalLogArtifact(this.capture));
    } catch (error) {
      console.warn('terminal log not stored', error);
    }
  }

  /** Ends the pane: the program is killed and its log kept (at once when it already exited). */
  close(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.detach();
    this.term.dispose();
    sessions.delete(this.paneId);
    invoke('term_kill', { paneId: this.paneId }).catch(() => undefined);
    setTimeout(() => this.storeLog(), kCloseLogDelayMs);
  }
}

const sessions = new Map<string, TerminalSession>();
let listening: Promise<void> | null = null;

/** The page's one pair of terminal listeners; output of an unknown pane is dropped. */
export function listenToTerminals(): Promise<void> {
  listening ??= Promise.all([
    listen<{ paneId: string; data: string }>('term-output', (e) => {
      const p = e.payload;
      if (p && typeof p.data === 'string') return sessions.get(p.paneId)?.output(p.data);
      return undefined;
    }),
    listen<{ paneId: string }>('term-exit', (e) => {
      const id = e.payload?.paneId;
      if (typeof id !== 'string') return;
      const session = sessions.get(id);
      sessions.delete(id);
      session?.exit();
    }),
  ]).then(
    () => undefined,
    () => undefined,
  );
  return listening;
}

/** Opens a terminal and starts its program; the session shows once attached to a host. */
export function openTerminal(spec: TerminalSpec): TerminalSession {
  const session = new TerminalSession(spec);
  sessions.set(spec.paneId, session);
  void listenToTerminals().then(() => (session.disposed ? undefined : session.start()));
  return session;
}

export const terminalSession = (paneId: string): TerminalSession | undefined => sessions.get(paneId);
export const openSessionCount = (): number => sessions.size;
