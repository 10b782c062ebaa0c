// One stream panel: the conversation of one run instance and its strips.
import { signal } from '@preact/signals';
import type { AgentDefinition } from './agents';
import type { ImageAttachment, PlanStep, TextAttachment } from './runs';

export interface HistoryTurn {
  role: string;
  content: string;
}

export class Turn {
  readonly text = signal('');
  readonly streaming = signal(false);
  constructor(readonly role: 'user' | 'assistant', text = '') {
    this.text.value = text;
  }

  append(piece: string): void {
    this.text.value += piece;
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
