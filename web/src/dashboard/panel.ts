// One stream panel: the conversation of one run instance and its strips.
import { signal } from '@preact/signals';
import type { AgentDefinition } from './agents';
import type { ImageAttachment, PlanStep, TextAttachment } from './runs';

export interface HistoryTurn {
  role: string;
  content: string;
}

// A long answer is shown as a column of sealed blocks and a live tail: appending lays out
// the whole tail again (the page cannot lay out only the new end of a paragraph whose
// spaces are kept), so the tail is sealed early at a line break, and at a space once it is
// long without one. The separator stays at the end of its block: a block's last line break
// draws nothing, so a blank line between paragraphs needs both of its breaks in the block.
const kSealAfter = 600;
const kHardSealAfter = 4000;

export class Turn {
  readonly sealed = signal<string[]>([]);
  readonly tail = signal('');
  readonly streaming = signal(false);
  private whole = '';

  constructor(readonly role: 'user' | 'assistant', text = '') {
    if (text) this.append(text);
  }

  /** Everything the turn shows, as one text. */
  get text(): string {
    return this.whole;
  }

  /** Adds a piece; returns how many characters the page lays out for it (new blocks and the tail). */
  append(piece: string): number {
    this.whole += piece;
    let tail = this.tail.value + piece;
    const blocks: string[] = [];
    let laidOut = 0;
    while (tail.length > kSealAfter) {
      let cut = tail.lastIndexOf('\n') + 1;
      if (cut === 0 && tail.length > kHardSealAfter) cut = tail.lastIndexOf(' ') + 1 || tail.length;
      if (cut === 0) break;
      blocks.push(tail.slice(0, cut));
      laidOut += cut;
      tail = tail.slice(cut);
    }
    if (blocks.length > 0) this.sealed.value = [...this.sealed.value, ...blocks];
    this.tail.value = tail;
    return laidOut + tail.length;
  }
}

/** The blocks of a turn as plain text elements. */
export function turnBlocks(turn: Turn): { sealed: string[]; tail: string } {
  return { sealed: turn.sealed.value, tail: turn.tail.value };
}

export interface Note {
  path: string;
  score: number;
}

export class Panel {
  readonly status = signal('queued');
  readonly turns = signal<Turn[]>([]);
  readonly busy = signal(false);
  readonly notes = signal<Note[]>([]);
  readonly plan = signal<PlanStep[]>([]);
  readonly workspace = signal('');
  readonly verifyCmd = signal('');
  readonly agentMode = signal(false);
  readonly escalate = signal(false);
  readonly images = signal<ImageAttachment[]>([]);
  readonly texts = signal<TextAttachment[]>([]);
  readonly reply = signal('');
  /** Text of the answer in progress (or of the last one). */
  buffer = '';
  history: HistoryTurn[] = [];
  current: Turn | null = null;

  constructor(
    readonly iid: string,
    readonly def: AgentDefinition,
    readonly label: string,
    readonly model: string,
  ) {}

  addTurn(turn: Turn): Turn {
    this.turns.value = [...this.turns.value, turn];
    return turn;
  }

  /** The assistant turn that event text goes to, opened when there is none. */
  assistantTurn(): Turn {
    if (!this.current) this.current = this.addTurn(new Turn('assistant'));
    return this.current;
  }
}
