// How many characters a frame may lay out, learned from what frames cost on this machine.
// A character's layout and painting costs several times more on a slow machine (or one
// painting without a GPU) than on a fast one, so a fixed count either stalls the page there or
// shows text needlessly slowly here. The budget keeps a frame near `targetMs`: it falls at once
// after a slow frame and grows back slowly.

export interface BudgetLimits {
  targetMs: number;
  min: number;
  max: number;
}

// Frames smaller than this are mostly the frame's own overhead and say little about text.
const kTellingChars = 1_000;

export class FrameBudget {
  private msPerChar: number;

  constructor(
    private readonly limits: BudgetLimits,
    start: number,
  ) {
    this.msPerChar = limits.targetMs / start;
  }

  /** Characters the next frame may lay out. */
  get chars(): number {
    const { targetMs, min, max } = this.limits;
    return Math.round(Math.min(max, Math.max(min, targetMs / this.msPerChar)));
  }

  /** Learns from a frame that laid out `chars` characters and held the page for `ms`. */
  record(chars: number, ms: number): void {
    if (chars < kTellingChars || !(ms > 0)) return;
    const sample = ms / chars;
    const weight = sample > this.msPerChar ? 0.6 : 0.15;
    this.msPerChar += (sample - this.msPerChar) * weight;
  }

  /**
   * Times the frame being drawn: called from an animation frame callback, it records how long
   * the page was held from now until its next task, which runs once the frame is laid out and
   * painted.
   */
  timeFrame(chars: number): void {
    if (chars < kTellingChars) return;
    const begun = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      this.record(chars, performance.now() - begun);
      channel.port1.close();
    };
    channel.port2.postMessage(null);
  }
}
