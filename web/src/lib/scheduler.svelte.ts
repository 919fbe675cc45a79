// Render scheduling shared by the modules: a request counter that drops stale answers together with
// the busy flag and message line it drives, and the timing pieces the modules combine (delay after the
// last change, one render at a time with a remembered follow-up, once per animation frame, at most one
// per interval), on the browser's clock or a test's.

import { errorText } from './command';
import type { MessageKind } from './message';

// One module's renders: every request takes the next number; an answer whose number is no longer the
// latest is dropped without drawing and without touching the busy flag or the message. The message
// carries its kind: a success text, or a failure's text.
//
// A save is the user's only word on whether their file was written, so its answer is always shown: the
// previews asked for while it runs wait for it, and the previews after it leave its answer on the line
// (a preview's failure still shows over a successful save) until the user changes something once it
// has ended.
export class RenderTracker {
  busy = $state(false);
  message = $state('');
  kind = $state<MessageKind>('success');
  #latest = 0;
  #saves = 0;
  // Settles when the last save in flight has ended.
  #saved: Promise<void> = Promise.resolve();
  #release: () => void = () => {};
  // Previews waiting for a save: only the last one asked runs.
  #waiting = 0;
  // The line holds a save's answer that the user has not acted on yet.
  #keep = false;

  // Starts a request: busy, message cleared (left alone while a save's answer is kept). Returns its number.
  begin(): number {
    this.busy = true;
    if (!this.#keep) this.message = '';
    return ++this.#latest;
  }

  isLatest(id: number): boolean {
    return id === this.#latest;
  }

  get saving(): boolean {
    return this.#saves > 0;
  }

  // Ends a request with its message; a stale request changes nothing and answers false.
  finish(id: number, message: string, kind: MessageKind = 'success'): boolean {
    if (id !== this.#latest) return false;
    if (!this.saving) this.busy = false;
    if (this.#keep && (kind !== 'failure' || this.kind === 'failure')) return true;
    this.say(message, kind);
    return true;
  }

  // The user changed something: a save's answer already on the line gives way to the next preview. A
  // change made while the save runs does not count: its answer has not been seen yet.
  changed(): void {
    if (!this.saving) this.#keep = false;
  }

  // Drops the request in flight (its answer will not be drawn) and clears busy and the message.
  drop(): void {
    ++this.#latest;
    if (!this.saving) this.busy = false;
    this.say('', 'success');
  }

  // Shows a message outside a request (a refusal before anything is sent, say); it takes the place of a
  // kept save's answer.
  say(message: string, kind: MessageKind): void {
    this.#keep = false;
    this.message = message;
    this.kind = kind;
  }

  // Runs one request: `work` sends it; `onAnswer` (called only for the latest request) draws the
  // answer and gives the success text. A failure shows its text unchanged. Resolves once settled,
  // answering whether the request was still the latest.
  async track<T>(work: () => Promise<T>, onAnswer: (value: T) => string | void): Promise<boolean> {
    if (this.saving) {
      const ticket = ++this.#waiting;
      while (this.saving) await this.#saved;
      if (ticket !== this.#waiting) return false;
    }
    const id = this.begin();
    let text: string;
    let kind: MessageKind = 'success';
    try {
      const value = await work();
      if (!this.isLatest(id)) return false;
      text = onAnswer(value) ?? '';
    } catch (e) {
      text = errorText(e);
      kind = 'failure';
    }
    return this.finish(id, text, kind);
  }

  // Runs one save: `work` writes; `draw` shows its answer while no later request has begun; the line
  // then says `done`, or the failure's text, whatever else has happened meanwhile.
  async save<T>(work: () => Promise<T>, draw: (value: T) => void, done: string): Promise<void> {
    if (this.#saves++ === 0) this.#saved = new Promise((resolve) => (this.#release = resolve));
    this.#keep = false;
    const id = this.begin();
    let text = done;
    let kind: MessageKind = 'success';
    try {
      const value = await work();
      if (this.isLatest(id)) draw(value);
    } catch (e) {
      text = errorText(e);
      kind = 'failure';
    }
    if (--this.#saves === 0) {
      this.busy = false;
      this.#release();
    }
    this.say(text, kind);
    this.#keep = true;
  }
}

// The time the timing pieces run on: the browser's, or one a test drives by hand.
export interface Clock {
  // Calls back before the next display frame is painted.
  nextFrame(cb: () => void): void;
  setTimer(cb: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  // Milliseconds from an arbitrary start.
  now(): number;
}

// Without animation frames (outside a window), a frame comes every 16 ms.
export const browserClock: Clock = {
  nextFrame: (cb) =>
    void (typeof globalThis.requestAnimationFrame === 'function'
      ? globalThis.requestAnimationFrame(() => cb())
      : setTimeout(cb, 16)),
  setTimer: (cb, ms) => setTimeout(cb, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

// Calls `cb` before the next display frame.
export function nextFrame(cb: () => void): void {
  browserClock.nextFrame(cb);
}

// Calls `fn` `delay` ms after the last poke. With `holdWhile`, a time that is up while it answers
// true waits another `delay` (a render still running holds the next one back).
export class Debouncer {
  #timer: unknown;

  constructor(
    private delay: number,
    private fn: () => void,
    private holdWhile?: () => boolean,
    private clock: Clock = browserClock,
  ) {}

  poke(): void {
    this.cancel();
    this.#arm();
  }

  get pending(): boolean {
    return this.#timer !== undefined;
  }

  cancel(): void {
    if (this.#timer !== undefined) this.clock.clearTimer(this.#timer);
    this.#timer = undefined;
  }

  #arm(): void {
    this.#timer = this.clock.setTimer(() => {
      this.#timer = undefined;
      if (this.holdWhile?.()) this.#arm();
      else this.fn();
    }, this.delay);
  }
}

// Runs one job at a time. Requests that arrive while one runs are merged into one follow-up that runs
// when the running job ends.
export class SerialRunner<R> {
  #running = false;
  #pending: { value: R } | undefined;

  constructor(
    private run: (request: R) => Promise<unknown>,
    private merge: (pending: R | undefined, next: R) => R = (_p, next) => next,
  ) {}

  get running(): boolean {
    return this.#running;
  }

  request(value: R): void {
    if (this.#running) {
      this.#pending = { value: this.merge(this.#pending?.value, value) };
      return;
    }
    void this.#start(value);
  }

  async #start(value: R): Promise<void> {
    this.#running = true;
    try {
      await this.run(value);
    } catch {
      // The job reports its own failures; the queue goes on.
    } finally {
      this.#running = false;
    }
    const next = this.#pending;
    this.#pending = undefined;
    if (next) void this.#start(next.value);
  }
}

// Calls `fn` on the next animation frame, however often it is asked before then.
export class FrameCoalescer {
  #scheduled = false;

  constructor(
    private fn: () => void,
    private clock: Clock = browserClock,
  ) {}

  // Whether a frame has been asked for and has not come yet.
  get pending(): boolean {
    return this.#scheduled;
  }

  request(): void {
    if (this.#scheduled) return;
    this.#scheduled = true;
    this.clock.nextFrame(() => {
      this.#scheduled = false;
      this.fn();
    });
  }
}

// Lets one call through per interval; calls in between are refused.
export class Throttle {
  #last = -Infinity;

  constructor(private interval: number) {}

  ready(now: number = Date.now()): boolean {
    if (now - this.#last < this.interval) return false;
    this.#last = now;
    return true;
  }
}

export interface ModuleRendererOptions<T> {
  // Sends the render request.
  render: () => Promise<T>;
  // Draws a (latest) answer; returns the success text, if any.
  draw: (answer: T) => string | void;
  // Milliseconds after the last change before a scheduled render is sent; 0 sends at once.
  delay?: number;
  // A time that is up while a render is running waits another delay.
  holdWhileBusy?: boolean;
  // One render at a time; a render asked for meanwhile runs once when the running one ends.
  serial?: boolean;
}

// The render discipline of one module, assembled from the pieces above.
export class ModuleRenderer<T> {
  readonly tracker = new RenderTracker();
  #debouncer: Debouncer | undefined;
  #runner: SerialRunner<void> | undefined;

  constructor(private options: ModuleRendererOptions<T>) {
    if (options.delay) {
      this.#debouncer = new Debouncer(options.delay, () => void this.#send(), () =>
        Boolean(options.holdWhileBusy) && this.tracker.busy,
      );
    }
    if (options.serial) this.#runner = new SerialRunner<void>(() => this.#track());
  }

  get busy(): boolean {
    return this.tracker.busy;
  }

  get message(): string {
    return this.tracker.message;
  }

  get kind(): MessageKind {
    return this.tracker.kind;
  }

  // Asks for a render after the module's delay (at once without one).
  schedule(): void {
    this.tracker.changed();
    if (this.#debouncer) this.#debouncer.poke();
    else void this.#send();
  }

  // Sends a render now (serial modules queue it behind the running one).
  now(): Promise<unknown> {
    this.tracker.changed();
    return this.#send();
  }

  #send(): Promise<unknown> {
    if (this.#runner) {
      this.#runner.request();
      return Promise.resolve();
    }
    return this.#track();
  }

  cancel(): void {
    this.#debouncer?.cancel();
  }

  #track(): Promise<boolean> {
    return this.tracker.track(this.options.render, this.options.draw);
  }
}

// Saving through a render command: the save dialog first (a cancelled one sends nothing and shows no
// new message), then the command with the chosen path as the tracker's save, its answer drawn like a
// preview, and "已保存 → " with the path.
export async function saveThrough<T>(
  tracker: RenderTracker,
  choosePath: () => Promise<string | null>,
  send: (path: string) => Promise<T>,
  draw: (answer: T) => void,
): Promise<void> {
  const path = await choosePath();
  if (path === null || path === undefined || path === '') return;
  await tracker.save(() => send(path), draw, `已保存 → ${path}`);
}
