// Streamed text waits here for the next frame, together with whatever happened to its panel
// after it (a status, the end of the run). Those wait behind the text, so they happen in the
// order they came, and a frame never shows more than its share: a run that ends while most of
// its answer is still waiting does not pour the rest into one frame.

type Later = () => void;

/** The first `limit` characters of a text, never ending between the halves of a surrogate pair. */
function headOf(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const code = text.charCodeAt(limit - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit);
}

export class FrameQueue<K> {
  private readonly waiting = new Map<K, (string | Later)[]>();

  /** `actionCost`: what running an action counts against a frame's budget, in characters. */
  constructor(private readonly actionCost = 0) {}

  get size(): number {
    return this.waiting.size;
  }

  /** Queues a piece of text behind what waits for `key`. */
  text(key: K, piece: string): void {
    const queue = this.waiting.get(key);
    if (!queue) {
      this.waiting.set(key, [piece]);
      return;
    }
    const last = queue.length - 1;
    if (typeof queue[last] === 'string') queue[last] += piece;
    else queue.push(piece);
  }

  /** Runs `action` now when nothing waits for `key`; otherwise once what waits before it is shown. */
  then(key: K, action: Later): void {
    if (this.waiting.has(key)) this.later(key, action);
    else action();
  }

  /** Runs `action` at the next showing, behind what waits for `key`, even when nothing does. */
  later(key: K, action: Later): void {
    const queue = this.waiting.get(key);
    if (queue) queue.push(action);
    else this.waiting.set(key, [action]);
  }

  /**
   * Shows waiting text until the frame's `budget` is spent. `append` shows a piece and returns
   * what that cost (the characters laid out, which can be more than the piece). Each key takes
   * at most an equal share of new text, never less than `minShare`; a key left waiting goes
   * first in the next frame. Returns the keys served and what the frame spent.
   */
  show(budget: number, minShare: number, append: (key: K, text: string) => number): { served: K[]; spent: number } {
    const share = Math.max(minShare, Math.floor(budget / Math.max(1, this.waiting.size)));
    const served: K[] = [];
    let spent = 0;
    for (const key of [...this.waiting.keys()]) {
      if (spent >= budget) break;
      served.push(key);
      spent += this.serve(key, share, append);
      const queue = this.waiting.get(key);
      if (queue) {
        this.waiting.delete(key);
        this.waiting.set(key, queue);
      }
    }
    return { served, spent };
  }

  private serve(key: K, share: number, append: (key: K, text: string) => number): number {
    const queue = this.waiting.get(key);
    if (!queue) return 0;
    let left = share;
    let cost = 0;
    while (queue.length > 0) {
      const item = queue[0];
      if (typeof item !== 'string') {
        queue.shift();
        item();
        cost += this.actionCost;
        continue;
      }
      const head = headOf(item, left);
      if (head.length === 0) break;
      cost += append(key, head);
      left -= head.length;
      if (head.length < item.length) {
        queue[0] = item.slice(head.length);
        break;
      }
      queue.shift();
    }
    if (queue.length === 0 && this.waiting.get(key) === queue) this.waiting.delete(key);
    return cost;
  }
}
