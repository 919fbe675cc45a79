// Render scheduling shared by the modules: a request counter that drops stale answers together with
// the busy flag and message line it drives, and the timing pieces the modules combine (delay after the
// last change, one render at a time with a remembered follow-up, once per animation frame, at most one
// per interval).

import { errorText } from './command';

// One module's renders: every request takes the next number; an answer whose number is no longer the
// latest is dropped without drawing and without touching the busy flag or the message.
export class RenderTracker {
  busy = $state(false);
  message = $state('');
  #latest = 0;

  // Starts a request: busy, message cleared. Returns its number.
  begin(): number {
    this.busy = true;
    this.message = '';
    return ++this.#latest;
  }

  isLatest(id: number): boolean {
    return id === this.#latest;
  }

  // Ends a request with its message; a stale request changes nothing and answers false.
  finish(id: number, message: string): boolean {
    if (id !== this.#latest) return false;
    this.busy = false;
    this.message = message;
    return true;
  }

  // Runs one request: `work` sends it; `onAnswer` (called only for the latest request) draws the
  // answer and gives the success text. A failure shows its text unchanged. Resolves once settled,
  // answering whether the request was still the latest.
  async track<T>(work: () => Promise<T>, onAnswer: (value: T) => string | void): Promise<boolean> {
    const id = this.begin();
    let text: string;
    try {
      const value = await work();
      if (!this.isLatest(id)) return false;
      text = onAnswer(value) ?? '';
    } catch (e) {
      text = errorText(e);
    }
    return this.finish(id, text);
  }
}

const raf: (cb: () => void) => unknown =
  typeof globalThis.requestAnimationFrame === 'function'
    ? (cb) => globalThis.requestAnimationFrame(cb)
    : (cb) => setTimeout(cb, 16);

// Calls `fn` `delay` ms after the last poke. With `holdWhile`, a time that is up while it answers
// true waits another `delay` (a render still running holds the next one back).
export class Debouncer {
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private delay: number,
    private fn: () => void,
    private holdWhile?: () => boolean,
  ) {}

  poke(): void {
    this.cancel();
    this.#arm();
  }

  get pending(): boolean {
    return this.#timer !== undefined;
  }

  cancel(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  #arm(): void {
    this.#timer = setTimeout(() => {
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

  constructor(private fn: () => void) {}

  request(): void {
    if (this.#scheduled) return;
    this.#scheduled = true;
    raf(() => {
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
