// The record a terminal pane leaves when its process ends: what ran, where, and the last of
// its output, captured as it streamed.
import { artifactBody } from './body';
import { kMirrorSchema, MirrorRecord } from './mirrors';
import { ProvenanceV2 } from './provenance';

export const kPaneOutputLimit = 80_000;
export const kTerminalLogSchema = 'zadoruza.manual_terminal_log.v1';

export interface PaneDescription {
  paneId: string;
  label: string;
  cli: string;
  provenance: ProvenanceV2;
  packageId?: string;
  payloadSchema?: string;
  taskKind?: string;
  metadata?: Record<string, unknown>;
}

export interface Capture {
  pane: PaneDescription;
  args: string[];
  cwd: string | null;
  startedAt: string;
  output: string;
  received: number;
}

export function startCapture(pane: PaneDescription, args?: string[] | null, cwd?: string | null, now = new Date()): Capture {
  return { pane, args: args ?? [], cwd: cwd ?? null, startedAt: now.toISOString(), output: '', received: 0 };
}

/** Adds a chunk of output; a pane keeps only its last 80,000 characters. */
export function captureOutput(capture: Capture, chunk: string): void {
  capture.received += chunk.length;
  capture.output = (capture.output + chunk).slice(-kPaneOutputLimit);
}

// Control sequences of a terminal (CSI, OSC, and two-character escapes).
const kEscapes = /\u001b\[[0-?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)|\u001b[@-Z\\-_]/g;

export const withoutEscapes = (text: string): string => text.replace(kEscapes, '');

export function terminalLogArtifact(capture: Capture, now = new Date()): MirrorRecord {
  const { pane } = capture;
  const packageId = pane.packageId ?? `manual-terminal:${pane.paneId}`;
  const payloadSchema = pane.payloadSchema ?? kTerminalLogSchema;
  const finishedAt = now.toISOString();
  const command = [pane.cli, ...capture.args].join(' ');
  const metadata = pane.metadata ?? {};
  const common = { paneId: pane.paneId, label: pane.label, cli: pane.cli, args: capture.args, cwd: capture.cwd };
  return {
    schema: kMirrorSchema,
    id: `${packageId}:execution-log:${pane.paneId}`,
    packageId,
    taskId: pane.paneId,
    kind: 'execution-log',
    label: pane.label,
    payloadSchema,
    taskKind: pane.taskKind ?? 'manual-terminal-log',
    createdAt: finishedAt,
    provenance: pane.provenance,
    artifact: {
      schema: payloadSchema,
      ...common,
      command,
      outputPreview: withoutEscapes(capture.output).trim().slice(-12_000),
      outputBytes: capture.received,
      capturedChars: capture.output.length,
      truncated: capture.received > capture.output.length,
      startedAt: capture.startedAt,
      finishedAt,
      metadata,
      body: artifactBody(payloadSchema, { ...common, output: capture.output, outputBytes: capture.received, startedAt: capture.startedAt, finishedAt, metadata }),
    },
  };
}
