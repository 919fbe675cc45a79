// When the watermark preview renders: one fast render per displayed frame while the user works, one
// high-quality render after a pause, never more than one render in flight and at most one queued.
import { type Clock, Debouncer, FrameCoalescer, SerialRunner } from '../../lib/scheduler.svelte';

export const HIGH_QUALITY_DELAY_MS = 300;
export const QUAD_DRAG_INTERVAL_MS = 70;

export class RenderScheduler {
  // One render at a time; the requests made meanwhile fold into one follow-up, high quality when any
  // of them asked for it.
  private readonly runs: SerialRunner<boolean>;
  // The high-quality request, 300 ms after the last change.
  private readonly sharp: Debouncer;
  // The fast request, once per displayed frame.
  private readonly fast: FrameCoalescer;
  // While the quadrilateral is dragged: the timer holding the next fast request back.
  private spacing: unknown = null;
  private lastFast = -Infinity;
  // A high-quality request made after the pending frame was asked for already shows the settings
  // that frame would: its fast render would only replace the sharp picture with a rough one.
  private sharpSinceFrame = false;

  constructor(
    private readonly clock: Clock,
    // Renders once with the settings as they are when it starts.
    render: (highQuality: boolean) => Promise<void>,
    // While true, no high-quality pass follows (the texture cut has none).
    private readonly highQualityOff: () => boolean,
    // While true (the whole quadrilateral is dragged), fast requests come at most every 70 ms.
    private readonly throttled: () => boolean = () => false,
  ) {
    this.runs = new SerialRunner(render, (pending, next) => Boolean(pending) || next);
    this.sharp = new Debouncer(HIGH_QUALITY_DELAY_MS, () => this.request(true), undefined, clock);
    this.fast = new FrameCoalescer(() => {
      if (this.sharpSinceFrame) return;
      this.lastFast = clock.now();
      this.request(false);
    }, clock);
  }

  get inFlight(): boolean {
    return this.runs.running;
  }

  schedule(): void {
    if (!this.fast.pending && this.spacing === null) {
      const wait = this.throttled() ? this.lastFast + QUAD_DRAG_INTERVAL_MS - this.clock.now() : 0;
      if (wait > 0) {
        this.spacing = this.clock.setTimer(() => {
          this.spacing = null;
          this.schedule();
        }, wait);
      } else {
        this.sharpSinceFrame = false;
        this.fast.request();
      }
    }
    if (this.highQualityOff()) this.sharp.cancel();
    else this.sharp.poke();
  }

  // The end of a drag: the sharp picture at once. A move still held back by the drag spacing is
  // already in that picture, so it sends nothing more.
  immediateHighQuality(): void {
    this.sharp.cancel();
    if (this.spacing !== null) {
      this.clock.clearTimer(this.spacing);
      this.spacing = null;
    }
    this.request(true);
  }

  request(highQuality: boolean): void {
    if (highQuality) this.sharpSinceFrame = true;
    this.runs.request(highQuality);
  }
}
