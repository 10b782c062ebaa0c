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
  // Where the tail's last line begins: just after its last line break, 0 without one.
  private lineStart = 0;
  // What the tail grew by since it was last cut, piece by piece: its view appends the new
  // pieces instead of reading the whole tail, which the engine would copy on every frame (a
  // grown text is kept as its parts until read whole); copies of tails up to 4,000 characters,
  // per panel and frame, were a good part of what set off the page's garbage collections.
  private pieces: string[] = [];

  constructor(readonly role: 'user' | 'assistant', text = '') {
    if (text) this.append(text);
  }

  /** Everything the turn shows, as one text. */
  get text(): string {
    return this.whole;
  }

  /**
   * The tail as the pieces it grew by, together the tail's text. The same list grows while
   * the tail does; a tail cut into a block starts a new list.
   */
  get tailPieces(): readonly string[] {
    return this.pieces;
  }

  /** Adds a piece; returns how many characters the page lays out for it (new blocks and the tail). */
  append(piece: string): number {
    this.whole += piece;
    const lastBreak = piece.lastIndexOf('\n');
    if (lastBreak >= 0) this.lineStart = this.tail.value.length + lastBreak + 1;
    let tail = this.tail.value + piece;
    const blocks: string[] = [];
    let laidOut = 0;
    while (tail.length > kSealAfter) {
      let cut = this.lineStart;
      if (cut === 0 && tail.length > kHardSealAfter) cut = tail.lastIndexOf(' ') + 1 || tail.length;
      if (cut === 0) break;
      blocks.push(tail.slice(0, cut));
      laidOut += cut;
      tail = tail.slice(cut);
      this.lineStart = 0; // a cut is at the last line break, or there is none
    }
    if (blocks.length > 0) {
      this.pieces = tail ? [tail] : [];
      this.sealed.value = [...this.sealed.value, ...blocks];
    } else {
      this.pieces.push(piece);
    }
    this.tail.value = tail;
    return laidOut + tail.length;
  }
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
