// Command consoles: a program started in a pseudo-terminal of the core, its output shown as
// text, its log captured as an artifact when it ends. Presets, cost scripts, board consoles
// and the grid's assistant cells run in them.
import { signal } from '@preact/signals';
import { errorText, invoke, listen } from '../bridge';
import { Capture, captureOutput, PaneDescription, startCapture, terminalLogArtifact, withoutEscapes } from '../provenance/terminalLog';
import { buildCliProvenance } from '../provenance/provenance';
import { mirrorRecord } from '../workpackages/pageArtifacts';

export interface ConsoleSpec {
  title: string;
  cli: string;
  args: string[];
  cwd?: string;
  packageId?: string;
  payloadSchema?: string;
  taskKind?: string;
  metadata?: Record<string, unknown>;
  plane?: string;
  /** Where it shows: the stream column (default) or a host of its own, such as a settings tab. */
  host?: string;
}

export class CommandConsole {
  readonly output = signal('');
  readonly state = signal<'starting' | 'running' | 'exited' | 'failed'>('starting');
  readonly paneId: string;
  private capture: Capture;
  private stored = false;

  constructor(readonly spec: ConsoleSpec) {
    this.paneId = `console-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 7)}`;
    const pane: PaneDescription = {
      paneId: this.paneId,
      label: spec.title,
      cli: spec.cli,
      provenance: buildCliProvenance(spec.cli, {
        planeId: spec.plane ?? 'zadoruza-command-console',
        rootHandle: spec.cwd ? 'console-cwd' : 'zadoruza-unbound',
        resolvedCwd: spec.cwd || undefined,
      }),
      packageId: spec.packageId,
      payloadSchema: spec.payloadSchema,
      taskKind: spec.taskKind,
      metadata: spec.metadata,
    };
    this.capture = startCapture(pane, spec.args, spec.cwd ?? null);
  }

  receive(data: string): void {
    captureOutput(this.capture, data);
    this.output.value = withoutEscapes(this.output.value + data).slice(-60_000);
  }

  ended(): void {
    if (this.state.value !== 'failed') this.state.value = 'exited';
    this.store();
  }

  store(): void {
    if (this.stored) return;
    this.stored = true;
    mirrorRecord(terminalLogArtifact(this.capture));
  }

  send(text: string): void {
    invoke('term_input', { paneId: this.paneId, data: text }).catch(() => undefined);
  }

  kill(): void {
    invoke('term_kill', { paneId: this.paneId }).catch(() => undefined);
  }
}

export const consoles = signal<CommandConsole[]>([]);
let listening: Promise<void> | null = null;

function listenOnce(): Promise<void> {
  if (!listening) {
    listening = Promise.all([
      listen<{ paneId: string; data: string }>('term-output', (e) => consoles.value.find((c) => c.paneId === e.payload?.paneId)?.receive(String(e.payload.data ?? ''))),
      listen<{ paneId: string }>('term-exit', (e) => consoles.value.find((c) => c.paneId === e.payload?.paneId)?.ended()),
    ]).then(() => undefined);
    listening.catch(() => (listening = null));
  }
  return listening;
}

/** Starts a console; it shows the start failure as its output when the program cannot run. */
export async function openConsole(spec: ConsoleSpec): Promise<CommandConsole> {
  const made = new CommandConsole(spec);
  consoles.value = [...consoles.value, made];
  try {
    await listenOnce();
    await invoke('term_spawn', { paneId: made.paneId, cli: spec.cli, args: spec.args, cwd: spec.cwd ?? null, env: {} });
    // A program that ends at once sends its exit before the spawn's answer arrives.
    if (made.state.value === 'starting') made.state.value = 'running';
  } catch (e) {
    made.state.value = 'failed';
    made.receive(`Failed to start ${spec.cli}: ${errorText(e)}\n`);
    made.store();
  }
  return made;
}

export function closeConsole(made: CommandConsole): void {
  if (made.state.value === 'running') made.kill();
  consoles.value = consoles.value.filter((c) => c !== made);
  // The log is kept once, shortly after the close when no exit came.
  setTimeout(() => made.store(), 250);
}
