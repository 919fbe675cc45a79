import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  Debouncer,
  FrameCoalescer,
  ModuleRenderer,
  RenderTracker,
  SerialRunner,
  Throttle,
  saveThrough,
} from '../../web/src/lib/scheduler.svelte';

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

  it('tells a success from a failure by the kind of its message, whatever the wording', async () => {
    const tracker = new RenderTracker();
    await tracker.track(() => Promise.reject('写入失败: 权限不足'), () => 'ok');
    expect([tracker.message, tracker.kind]).toEqual(['写入失败: 权限不足', 'failure']);
    await tracker.track(() => Promise.resolve(1), () => '已保存 → /失败.png');
    expect([tracker.message, tracker.kind]).toEqual(['已保存 → /失败.png', 'success']);
    tracker.say('请输入文字', 'failure');
    expect([tracker.message, tracker.kind]).toEqual(['请输入文字', 'failure']);
  });
});

describe('RenderTracker.drop', () => {
  it('forgets the request in flight: its answer is not drawn and busy clears at once', async () => {
    const tracker = new RenderTracker();
    const slow = deferred<string>();
    const drawn: string[] = [];
    const pending = tracker.track(() => slow.promise, (v) => {
      drawn.push(v);
      return '抠图完成';
    });
    tracker.drop();
    expect([tracker.busy, tracker.message]).toEqual([false, '']);
    slow.resolve('late');
    expect(await pending).toBe(false);
    expect(drawn).toEqual([]);
    expect(tracker.message).toBe('');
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

describe('ModuleRenderer', () => {
  it('mosaic: two quick changes give one request 400 ms after the second, held while a render runs', async () => {
    const answers: Array<ReturnType<typeof deferred<string>>> = [];
    const drawn: string[] = [];
    const mosaic = new ModuleRenderer<string>({
      delay: 400,
      holdWhileBusy: true,
      render: () => {
        const d = deferred<string>();
        answers.push(d);
        return d.promise;
      },
      draw: (v) => void drawn.push(v),
    });
    mosaic.schedule();
    vi.advanceTimersByTime(100);
    mosaic.schedule();
    vi.advanceTimersByTime(399);
    expect(answers).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(answers).toHaveLength(1);
    expect(mosaic.busy).toBe(true);
    mosaic.schedule();
    vi.advanceTimersByTime(400); // still running: waits another 400 ms
    expect(answers).toHaveLength(1);
    answers[0].resolve('a');
    await vi.advanceTimersByTimeAsync(400);
    expect(answers).toHaveLength(2);
    answers[1].resolve('b');
    await vi.advanceTimersByTimeAsync(0);
    expect(drawn).toEqual(['a', 'b']);
    expect(mosaic.busy).toBe(false);
  });

  it('dual-layer: overlapping renders are not limited, and only the latest answer is drawn', async () => {
    const answers: Array<ReturnType<typeof deferred<string>>> = [];
    const drawn: string[] = [];
    const dual = new ModuleRenderer<string>({
      delay: 260,
      render: () => {
        const d = deferred<string>();
        answers.push(d);
        return d.promise;
      },
      draw: (v) => void drawn.push(v),
    });
    dual.schedule();
    vi.advanceTimersByTime(260);
    dual.schedule();
    vi.advanceTimersByTime(260);
    expect(answers).toHaveLength(2);
    answers[0].resolve('old');
    await vi.advanceTimersByTimeAsync(0);
    expect(drawn).toEqual([]);
    expect(dual.busy).toBe(true);
    answers[1].reject('读取图片失败: 坏文件');
    await vi.advanceTimersByTimeAsync(0);
    expect([dual.busy, dual.message]).toEqual([false, '读取图片失败: 坏文件']);
  });

  it('collage: one render at a time and one follow-up for everything asked meanwhile', async () => {
    vi.useRealTimers();
    const answers: Array<ReturnType<typeof deferred<string>>> = [];
    const collage = new ModuleRenderer<string>({
      serial: true,
      render: () => {
        const d = deferred<string>();
        answers.push(d);
        return d.promise;
      },
      draw: () => '',
    });
    collage.now();
    collage.now();
    collage.now();
    expect(answers).toHaveLength(1);
    answers[0].resolve('1');
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1].resolve('2');
    await vi.waitFor(() => expect(collage.busy).toBe(false));
    expect(answers).toHaveLength(2);
  });
});

describe('saveThrough', () => {
  it('sends nothing for a cancelled dialog and reports the path after saving', async () => {
    vi.useRealTimers();
    const tracker = new RenderTracker();
    tracker.finish(tracker.begin(), '上一条');
    const send = vi.fn(async (path: string) => `frame for ${path}`);
    const drawn: string[] = [];
    await saveThrough(tracker, async () => null, send, (v) => void drawn.push(v));
    expect(send).not.toHaveBeenCalled();
    expect(tracker.message).toBe('上一条');
    await saveThrough(tracker, async () => '/home/用户/拼接.png', send, (v) => void drawn.push(v));
    expect(send).toHaveBeenCalledWith('/home/用户/拼接.png');
    expect(drawn).toEqual(['frame for /home/用户/拼接.png']);
    expect(tracker.message).toBe('已保存 → /home/用户/拼接.png');
  });
});

describe('a save among previews', () => {
  // A preview in flight when the save starts, a slider moved while it runs, then the save's answer.
  async function saveWithSliderMoved(saveFails: boolean, previewFails = false) {
    const answers: Array<ReturnType<typeof deferred<string>>> = [];
    const drawn: string[] = [];
    const renderer = new ModuleRenderer<string>({
      delay: 260,
      render: () => {
        const d = deferred<string>();
        answers.push(d);
        return d.promise;
      },
      draw: (v) => {
        drawn.push(v);
        return '生成完成';
      },
    });
    renderer.schedule();
    vi.advanceTimersByTime(260);
    const save = deferred<string>();
    const saved = saveThrough(renderer.tracker, async () => '/out/a.png', () => save.promise, (v) => void drawn.push(v));
    await vi.advanceTimersByTimeAsync(0);
    renderer.schedule();
    await vi.advanceTimersByTimeAsync(260);
    expect(answers).toHaveLength(1); // the moved slider's preview waits for the save
    answers[0].resolve('before the save');
    if (saveFails) save.reject('写入失败: Permission denied');
    else save.resolve('saved');
    await saved;
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(2);
    if (previewFails) answers[1].reject('读取图片失败: 坏');
    else answers[1].resolve('after the save');
    await vi.advanceTimersByTimeAsync(0);
    return { renderer, drawn, answers };
  }

  it.each([
    ['a failed save stays over the preview after it', true, false, '写入失败: Permission denied', 'failure'],
    ['a successful save stays over the preview after it', false, false, '已保存 → /out/a.png', 'success'],
    ['a failed save stays over a failing preview after it', true, true, '写入失败: Permission denied', 'failure'],
    ['a failing preview shows over a successful save', false, true, '读取图片失败: 坏', 'failure'],
  ] as const)('%s', async (_name, saveFails, previewFails, text, kind) => {
    const { renderer, drawn } = await saveWithSliderMoved(saveFails, previewFails);
    expect([renderer.message, renderer.kind, renderer.busy]).toEqual([text, kind, false]);
    expect(drawn).not.toContain('before the save');
    if (!previewFails) expect(drawn.at(-1)).toBe('after the save');
  });

  it('the next change after the save has ended gives the line back to the previews', async () => {
    const { renderer, answers } = await saveWithSliderMoved(true);
    renderer.schedule();
    await vi.advanceTimersByTimeAsync(260);
    answers[2].resolve('next');
    await vi.advanceTimersByTimeAsync(0);
    expect([renderer.message, renderer.kind]).toEqual(['生成完成', 'success']);
  });

  it('previews asked for during a save run once after it, the last one asked', async () => {
    vi.useRealTimers();
    const tracker = new RenderTracker();
    const save = deferred<void>();
    const saved = tracker.save(() => save.promise, () => {}, '已保存');
    const sent: string[] = [];
    const first = tracker.track(async () => void sent.push('first'), () => '生成完成');
    const second = tracker.track(async () => void sent.push('second'), () => '生成完成');
    await Promise.resolve();
    expect([sent, tracker.busy]).toEqual([[], true]);
    save.resolve();
    await saved;
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect([sent, tracker.message]).toEqual([['second'], '已保存']);
  });

  it('two saves each show their answer; busy lasts until both have ended', async () => {
    vi.useRealTimers();
    const tracker = new RenderTracker();
    const one = deferred<void>();
    const two = deferred<void>();
    const drawn: string[] = [];
    const a = tracker.save(() => one.promise, () => void drawn.push('one'), '已保存 → /a.png');
    const b = tracker.save(() => two.promise, () => void drawn.push('two'), '已保存 → /b.png');
    one.reject('写入失败: 磁盘已满');
    await a;
    expect([tracker.message, tracker.busy]).toEqual(['写入失败: 磁盘已满', true]);
    two.resolve();
    await b;
    expect([tracker.message, tracker.busy, drawn]).toEqual(['已保存 → /b.png', false, ['two']]);
  });
});
