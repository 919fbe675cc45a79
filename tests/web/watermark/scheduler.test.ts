import { describe, expect, it } from 'vitest';
import type { Clock } from '../../../web/src/lib/scheduler.svelte';
import { RenderScheduler } from '../../../web/src/modules/watermark/scheduler';

// A hand-driven clock: frames and timers fire only when the test says so.
class FakeClock implements Clock {
  t = 0;
  frames: (() => void)[] = [];
  timers = new Map<number, { at: number; cb: () => void }>();
  next = 1;
  nextFrame(cb: () => void) {
    this.frames.push(cb);
  }
  setTimer(cb: () => void, ms: number) {
    const id = this.next++;
    this.timers.set(id, { at: this.t + ms, cb });
    return id;
  }
  clearTimer(id: number) {
    this.timers.delete(id);
  }
  now() {
    return this.t;
  }
  frame() {
    const due = this.frames;
    this.frames = [];
    due.forEach((cb) => cb());
  }
  advance(ms: number) {
    this.t += ms;
    for (const [id, timer] of [...this.timers].sort((a, b) => a[1].at - b[1].at)) {
      if (timer.at <= this.t) {
        this.timers.delete(id);
        timer.cb();
      }
    }
  }
}

function setup(opts: { hqOff?: boolean; throttled?: boolean } = {}) {
  const clock = new FakeClock();
  const jobs: boolean[] = [];
  const finishers: (() => void)[] = [];
  const s = new RenderScheduler(
    clock,
    (highQuality) => {
      jobs.push(highQuality);
      return new Promise<void>((resolve) => finishers.push(resolve));
    },
    () => opts.hqOff ?? false,
    () => opts.throttled ?? false,
  );
  const finish = async () => {
    finishers.shift()!();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { clock, jobs, s, finish };
}

describe('render scheduling', () => {
  it('makes one fast render per frame and one high-quality render 300 ms after the last change', async () => {
    const { clock, jobs, s, finish } = setup();
    s.schedule();
    s.schedule();
    s.schedule();
    expect(clock.frames).toHaveLength(1);
    clock.frame();
    expect(jobs).toEqual([false]);
    await finish();
    clock.advance(200);
    s.schedule();
    clock.frame();
    await finish();
    clock.advance(299);
    expect(jobs).toHaveLength(2);
    clock.advance(1);
    expect(jobs).toEqual([false, false, true]);
    await finish();
    expect(s.inFlight).toBe(false);
  });

  it('has no high-quality pass while the texture cut is on', async () => {
    const { clock, jobs, s, finish } = setup({ hqOff: true });
    s.schedule();
    clock.frame();
    await finish();
    clock.advance(1000);
    expect(jobs).toEqual([false]);
  });

  it('keeps one render in flight and folds requests made meanwhile into one follow-up', async () => {
    const { clock, jobs, s, finish } = setup();
    s.schedule();
    clock.frame();
    for (let i = 0; i < 5; i++) {
      s.schedule();
      clock.frame();
    }
    s.immediateHighQuality();
    expect(jobs).toHaveLength(1);
    await finish();
    expect(jobs).toEqual([false, true]);
    await finish();
    clock.advance(1000); // the debounce was cancelled by the immediate request
    expect(jobs).toHaveLength(2);
  });

  it('lets the end of a drag have the last word over a frame still pending', async () => {
    const { clock, jobs, s, finish } = setup();
    s.schedule(); // the last move of a drag
    s.immediateHighQuality(); // pointer up before the frame came
    clock.frame();
    await finish();
    clock.advance(1000);
    expect(jobs).toEqual([true]);
  });

  it('spaces fast renders 70 ms apart while the quadrilateral is dragged', async () => {
    const { clock, jobs, s, finish } = setup({ throttled: true, hqOff: true });
    s.schedule();
    clock.frame();
    await finish();
    clock.advance(16);
    s.schedule();
    expect(clock.frames).toHaveLength(0);
    clock.advance(53);
    expect(clock.frames).toHaveLength(0);
    clock.advance(1);
    clock.frame();
    expect(jobs).toHaveLength(2);
  });

  it('sends nothing after the sharp render when a held-back move is still waiting at release', async () => {
    const opts = { throttled: true };
    const clock = new FakeClock();
    const jobs: boolean[] = [];
    const s = new RenderScheduler(
      clock,
      async (highQuality) => void jobs.push(highQuality),
      () => false,
      () => opts.throttled,
    );
    s.schedule();
    clock.frame();
    await Promise.resolve();
    clock.advance(16);
    s.schedule(); // a move held back by the 70 ms spacing
    opts.throttled = false; // pointer up
    s.immediateHighQuality();
    await new Promise((r) => setTimeout(r, 0));
    clock.advance(1000);
    clock.frame();
    clock.advance(1000);
    expect(jobs).toEqual([false, true]);
  });
});
