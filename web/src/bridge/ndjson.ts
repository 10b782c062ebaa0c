// Newline-delimited JSON as a streamed body delivers it: pieces of bytes that may cut a line,
// or a character, anywhere. Text is decoded as it arrives and only whole lines are parsed.

export class NdjsonLines {
  private readonly decoder = new TextDecoder();
  private partial = '';

  /** The whole lines completed by this piece (blank lines dropped); the rest waits. */
  push(piece: Uint8Array | string): string[] {
    this.partial += typeof piece === 'string' ? piece : this.decoder.decode(piece, { stream: true });
    const lines = this.partial.split('\n');
    this.partial = lines.pop() ?? '';
    return lines.filter((line) => line.trim() !== '');
  }

  /** The last line when the body ends without a final line feed. */
  end(): string[] {
    this.partial += this.decoder.decode();
    const last = this.partial;
    this.partial = '';
    return last.trim() === '' ? [] : [last];
  }
}

/** A line as JSON, or undefined when it does not parse (such lines are skipped). */
export function parseLine(line: string): unknown {
  try {
    return JSON.parse(line);
  } catch {
    return undefined;
  }
}

export interface ChatPiece {
  /** Text of the answer carried by the line, "" when none. */
  content: string;
  /** The runtime's error member, when the line carries one. */
  error?: string;
  done: boolean;
}

/** What one parsed line of a streamed local-runtime chat says. */
export function chatPiece(value: unknown): ChatPiece | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const line = value as Record<string, unknown>;
  if (line.error !== undefined && line.error !== null) {
    return { content: '', error: typeof line.error === 'string' ? line.error : JSON.stringify(line.error), done: false };
  }
  const message = line.message as Record<string, unknown> | undefined;
  const content = message && typeof message.content === 'string' ? message.content : '';
  return { content, done: line.done === true };
}
