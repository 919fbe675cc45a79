// When the watermark preview renders: one fast render per displayed frame while the user works, one
// high-quality render after a pause, never more than one render in flight and at most one queued.

export interface Clock {
  requestFrame(cb: () => void): void;
  setTimer(cb: () => void, ms: number): number;
  clearTimer(id: number): void;
  now(): number;
}

export const browserClock: Clock = {
  requestFrame: (cb) => void requestAnimationFrame(() => cb()),
  setTimer: (cb, ms) => window.setTimeout(cb, ms),
  clearTimer: (id) => window.clearTimeout(id),
  now: () => performance.now(),
};

export const HIGH_QUALITY_DELAY_MS = 300;
export const QUAD_DRAG_INTERVAL_MS = 70;

export interface RenderJob {
  highQuality: boolean;
  seq: number;
}

export class RenderScheduler {
  inFlight = false;
  private pending = false;
  private pendingHighQuality = false;
  private frameRequested = false;
  private debounce: number | null = null;
  private throttle: number | null = null;
  private lastFast = -Infinity;
  // A high-quality request made after the pending frame was asked for already shows the settings
  // that frame would: its fast render would only replace the sharp picture with a rough one.
  private sharpSinceFrame = false;
  seq = 0;

  constructor(
    private readonly clock: Clock,
    // Renders once; false when it could not start (no canvas yet).
    private readonly render: (job: RenderJob) => Promise<void>,
    private readonly canRender: () => boolean,
    // While true, no high-quality pass follows (the texture cut has none).
    private readonly highQualityOff: () => boolean,
    // While true (the whole quadrilateral is dragged), fast requests come at most every 70 ms.
    private readonly throttled: () => boolean = () => false,
  ) {}

  schedule(): void {
    if (!this.frameRequested && this.throttle === null) {
      const wait = this.throttled() ? this.lastFast + QUAD_DRAG_INTERVAL_MS - this.clock.now() : 0;
      if (wait > 0) {
        this.throttle = this.clock.setTimer(() => {
          this.throttle = null;
          this.schedule();
        }, wait);
      } else {
        this.frameRequested = true;
        this.sharpSinceFrame = false;
        this.clock.requestFrame(() => {
          this.frameRequested = false;
          if (this.sharpSinceFrame) return;
          this.lastFast = this.clock.now();
          this.request(false);
        });
      }
    }
    this.cancelDebounce();
    if (!this.highQualityOff()) {
      this.debounce = this.clock.setTimer(() => {
        this.debounce = null;
        this.request(true);
      }, HIGH_QUALITY_DELAY_MS);
    }
  }

  // The end of a drag: the sharp picture at once. A move still held back by the drag spacing is
  // already in that picture, so it sends nothing more.
  immediateHighQuality(): void {
    this.cancelDebounce();
    if (this.throttle !== null) {
      this.clock.clearTimer(this.throttle);
      this.throttle = null;
    }
    this.request(true);
  }

  request(highQuality: boolean): void {
    this.pending = true;
    if (highQuality) {
      this.pendingHighQuality = true;
      this.sharpSinceFrame = true;
    }
    if (!this.inFlight) void this.run();
  }

  private cancelDebounce(): void {
    if (this.debounce !== null) {
      this.clock.clearTimer(this.debounce);
      this.debounce = null;
    }
  }

  private async run(): Promise<void> {
    if (this.inFlight || !this.canRender()) return;
    this.inFlight = true;
    this.pending = false;
    const highQuality = this.pendingHighQuality;
    this.pendingHighQuality = false;
    const seq = ++this.seq;
    try {
      await this.render({ highQuality, seq });
    } finally {
      this.inFlight = false;
      if (this.pending) void this.run();
    }
  }

  isLatest(seq: number): boolean {
    return seq === this.seq;
  }
}
