import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Debouncer, FrameCoalescer, RenderTracker, SerialRunner, Throttle } from '../../web/src/lib/scheduler.svelte';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('RenderTracker', () => {
  it('drops an older answer that arrives after a newer request and keeps the newer busy', async () => {
    const tracker = new RenderTracker();
    const older = deferred<string>();
    const newer = deferred<string>();
    const drawn: string[] = [];
    const first = tracker.track(() => older.promise, (v) => void drawn.push(v));
    const second = tracker.track(() => newer.promise, (v) => {
      drawn.push(v);
      return '已保存 → /a.png';
    });
    older.resolve('old');
    expect(await first).toBe(false);
    expect(drawn).toEqual([]);
    expect(tracker.busy).toBe(true);
    expect(tracker.message).toBe('');
    newer.resolve('new');
    expect(await second).toBe(true);
    expect(drawn).toEqual(['new']);
    expect(tracker.busy).toBe(false);
    expect(tracker.message).toBe('已保存 → /a.png');
  });

  it('shows a failure unchanged, a stale failure not at all, and clears the message on a new request', async () => {
    const tracker = new RenderTracker();
    await tracker.track(() => Promise.reject('内容审核未通过：赌博'), () => 'ok');
    expect(tracker.message).toBe('内容审核未通过：赌博');
    expect(tracker.busy).toBe(false);
    const slow = deferred<number>();
    const stale = tracker.track(() => slow.promise, () => 'ok');
    expect(tracker.message).toBe('');
    const fresh = tracker.track(() => Promise.resolve(1), () => 'done');
    await fresh;
    slow.reject(new Error('late'));
    expect(await stale).toBe(false);
    expect(tracker.message).toBe('done');
    await tracker.track(() => Promise.reject(new Error('boom')), () => 'ok');
    expect(tracker.message).toBe('Error: boom');
  });
});

describe('Debouncer', () => {
  it('sends one request 400 ms after the second of two quick changes', () => {
    const fn = vi.fn();
    const d = new Debouncer(400, fn);
    d.poke();
    vi.advanceTimersByTime(300);
    d.poke();
    vi.advanceTimersByTime(399);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('waits another delay while a render is still running', () => {
    const fn = vi.fn();
    let running = true;
    const d = new Debouncer(400, fn, () => running);
    d.poke();
    vi.advanceTimersByTime(400);
    expect(fn).not.toHaveBeenCalled();
    expect(d.pending).toBe(true);
    running = false;
    vi.advanceTimersByTime(399);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('can be cancelled', () => {
    const fn = vi.fn();
    const d = new Debouncer(260, fn);
    d.poke();
    d.cancel();
    vi.advanceTimersByTime(1000);
    expect(fn).not.toHaveBeenCalled();
  });
});

describe('SerialRunner', () => {
  it('runs one job at a time and one merged follow-up afterwards', async () => {
    vi.useRealTimers();
    const started: boolean[] = [];
    const gates: Array<ReturnType<typeof deferred<void>>> = [];
    const runner = new SerialRunner<boolean>(
      (hq) => {
        started.push(hq);
        const gate = deferred<void>();
        gates.push(gate);
        return gate.promise;
      },
      (pending, next) => (pending ?? false) || next,
    );
    runner.request(false);
    runner.request(true);
    runner.request(false);
    expect(started).toEqual([false]);
    expect(runner.running).toBe(true);
    gates[0].resolve();
    await vi.waitFor(() => expect(started).toEqual([false, true]));
    gates[1].reject(new Error('failed render'));
    await vi.waitFor(() => expect(runner.running).toBe(false));
    expect(started).toEqual([false, true]);
    runner.request(false);
    expect(started).toEqual([false, true, false]);
  });
});

describe('FrameCoalescer and Throttle', () => {
  it('coalesces requests into one per frame', () => {
    const fn = vi.fn();
    const c = new FrameCoalescer(fn);
    c.request();
    c.request();
    vi.advanceTimersByTime(20);
    expect(fn).toHaveBeenCalledTimes(1);
    c.request();
    vi.advanceTimersByTime(20);
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it('lets one call through per interval', () => {
    const t = new Throttle(70);
    expect([t.ready(1000), t.ready(1030), t.ready(1069), t.ready(1070), t.ready(1100)]).toEqual([
      true,
      false,
      false,
      true,
      false,
    ]);
  });
});
