import {afterEach, beforeEach, describe, expect, it, vi} from 'vitest';

import {dragAfterMove, pressStep} from '../../../web/src/lib/drag';
import {captureStopText, defaultSavePath, folderOf, formatElapsed, formatSize, gifDims, gifFrameCount, limitProgressText, limitStopText, monitorLabel, pickedRegion, readSettings, readShotHeader, rightDockPlacement, saveName, thumbWidth, topDockPlace, topDockSize,} from '../../../web/src/modules/gif/logic';

// The backend and the shell, answered by the test.
const backend = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  listeners: new Map<string, Set<(p: unknown) => void>>(),
  savePath: null as string | null,
  saveOptions: [] as unknown[],
}));

vi.mock('../../../web/src/lib/command', () => ({
  call: async (name: string, args: Record<string, unknown> = {}) => {
    backend.calls.push([name, args]);
    const answer = backend.answers[name];
    if (!answer) return null;
    return answer(args);
  },
  errorText: (e: unknown) => String(e),
  onEvent: (event: string, listener: (p: unknown) => void) => {
    if (!backend.listeners.has(event)) backend.listeners.set(event, new Set());
    backend.listeners.get(event)!.add(listener);
    return () => backend.listeners.get(event)!.delete(listener);
  },
  dialogs: {
    save: async (options: unknown) => {
      backend.saveOptions.push(options);
      return backend.savePath;
    },
  },
}));

const gif = await import('../../../web/src/modules/gif/bar.svelte');
const { bar } = gif;

function emit(event: string, payload: unknown) {
  for (const l of backend.listeners.get(event) ?? []) l(payload);
}

function names() {
  return backend.calls.map(([n]) => n);
}

describe('stored settings and texts', () => {
  it('takes each stored value only when valid', () => {
    expect(readSettings({ fps: 45, duration: 61, loop: 'x', maxW: 640 })).toEqual({
      fps: 45,
      duration: 5,
      loop: 'infinite',
      maxW: 1280,
    });
    expect(readSettings({ fps: 3, duration: 0, loop: 'once', maxW: 0 })).toEqual({
      fps: 12,
      duration: 0,
      loop: 'once',
      maxW: 0,
    });
    expect(readSettings(undefined)).toEqual({ fps: 12, duration: 5, loop: 'infinite', maxW: 1280 });
    expect(readSettings([1, 2])).toEqual(readSettings(null));
  });

  it('formats times, sizes, names and dims', () => {
    expect(formatElapsed(65.5)).toBe('1:05.5');
    expect(formatElapsed(5.5)).toBe('5.5s');
    expect(formatElapsed(0)).toBe('0.0s');
    expect(formatSize(1048576)).toBe('1.00 MB');
    expect(formatSize(1536)).toBe('2 KB');
    expect(formatSize(1023)).toBe('1023 B');
    const when = new Date(2026, 0, 2, 3, 4, 5);
    expect(saveName(when)).toBe('柯梵录制_20260102_030405.gif');
    expect(defaultSavePath('/home/u/录制//', when, '/')).toBe('/home/u/录制/柯梵录制_20260102_030405.gif');
    expect(defaultSavePath(null, when, '/')).toBe('柯梵录制_20260102_030405.gif');
    expect(folderOf('/a/b.gif')).toBe('/a');
    expect(folderOf('/b.gif')).toBeNull();
    expect(gifDims(new Uint8Array([71, 73, 70, 56, 57, 97, 0x80, 0x02, 0x68, 0x01]))).toEqual({ width: 640, height: 360 });
    expect(monitorLabel({ x: 0, y: 0, w: 1920, h: 1080, primary: true }, 0)).toBe('显示器 1（主） · 1920×1080');
  });

  it('reads the shot header', () => {
    const buf = new ArrayBuffer(20);
    const v = new DataView(buf);
    v.setInt32(0, -1920, true);
    v.setInt32(4, 0, true);
    v.setUint32(8, 2880, true);
    v.setUint32(12, 1800, true);
    expect(readShotHeader(buf)).toEqual({ x: -1920, y: 0, w: 2880, h: 1800 });
    expect(readShotHeader(new ArrayBuffer(8))).toBeNull();
  });
});

describe('recording limits, thumbnail and bar placement', () => {
  it('names the limit and how close it is from half of it on', () => {
    const cases: [string, number, string | null][] = [
      ['frames', 49, null],
      ['frames', 50, '帧数上限 50%'],
      ['memory', 83.9, '内存上限 83%'],
      ['memory', 130, '内存上限 100%'],
      ['', 90, null],
    ];
    for (const [kind, used, text] of cases) expect(limitProgressText(kind, used), `${kind} ${used}`).toBe(text);
    expect(limitStopText('frames')).toBe('已达帧数上限，录制已停止');
    expect(limitStopText('memory')).toBe('已达内存上限，录制已停止');
    expect(captureStopText('抓帧失败')).toBe('录制已停止：抓帧失败');
  });

  it('sizes the thumbnail from the GIF header', () => {
    expect(thumbWidth(640, 360)).toBe(39);
    expect(thumbWidth(360, 640)).toBe(12);
    expect(thumbWidth(1920, 8)).toBe(88);
    expect(thumbWidth(8, 1920)).toBe(8);
    expect(thumbWidth(0, 0)).toBe(22);
  });

  it('keeps the bar whole on the screen and off the main title strip', () => {
    const size = { width: 655, height: 33 };
    // No stored place: the top centre.
    expect(topDockPlace(size, 1280, 800, null, null)).toEqual({ x: 313, y: 4 });
    // A stored place partly off the screen comes back whole.
    expect(topDockPlace(size, 1280, 800, { x: 804, y: 0 }, null)).toEqual({ x: 625, y: 0 });
    expect(topDockPlace(size, 1280, 800, { x: -40, y: 790 }, null)).toEqual({ x: 0, y: 767 });
    // A bar wider than the screen starts at its left edge.
    expect(topDockPlace({ width: 1000, height: 33 }, 960, 640, null, null)).toEqual({ x: 0, y: 4 });
    // Over the main window's title strip: just below it.
    const strip = { x: 0, y: 0, w: 1280, h: 36 };
    expect(topDockPlace(size, 1280, 800, null, strip)).toEqual({ x: 313, y: 40 });
    // Clear of it: unchanged.
    expect(topDockPlace(size, 1280, 800, { x: 10, y: 300 }, strip)).toEqual({ x: 10, y: 300 });
    expect(topDockPlace(size, 1280, 800, null, { x: 1000, y: 0, w: 200, h: 36 })).toEqual({ x: 313, y: 4 });
    // A strip at the foot of the screen: the bar goes above it.
    expect(topDockPlace(size, 1280, 800, { x: 0, y: 780 }, { x: 0, y: 770, w: 1280, h: 36 })).toEqual({ x: 0, y: 733 });
  });

  it('starts a window move only after the pointer travels with the button held', () => {
    const start = { x: 100, y: 100 };
    expect(pressStep(start, { screenX: 102, screenY: 102, buttons: 1 })).toBe('wait');
    expect(pressStep(start, { screenX: 104, screenY: 100, buttons: 1 })).toBe('drag');
    expect(pressStep(start, { screenX: 140, screenY: 100, buttons: 0 })).toBe('end');
    const listeners = new Map<string, (e: unknown) => void>();
    const target = {
      addEventListener: (type: string, l: (e: unknown) => void) => listeners.set(type, l),
      removeEventListener: (type: string) => listeners.delete(type),
    } as unknown as Window;
    const press = (x: number) => ({ screenX: x, screenY: 0 });
    const move = (x: number, buttons: number) => listeners.get('mousemove')?.({ screenX: x, screenY: 0, buttons });
    const release = () => listeners.get('mouseup')?.({});
    // A click: press and release in place, then the pointer moves on with no button.
    let begun = 0;
    dragAfterMove(press(10), () => begun++, target);
    release();
    move(200, 0);
    expect(begun).toBe(0);
    // A press that moves 2 px, then 6 px: one move, and nothing after it.
    dragAfterMove(press(10), () => begun++, target);
    move(12, 1);
    expect(begun).toBe(0);
    move(16, 1);
    move(30, 1);
    expect(begun).toBe(1);
  });
});

describe('region picker mapping', () => {
  const shot = { monX: 100, monY: 20, physW: 2880, physH: 1800 };
  it('maps a drag to display pixels', () => {
    expect(pickedRegion({ x0: 100, y0: 50, x1: 420, y1: 230 }, shot, 1440, 900)).toEqual({ x: 300, y: 120, w: 640, h: 360 });
    expect(pickedRegion({ x0: 100, y0: 50, x1: 420, y1: 230 }, shot, 1440, 860)).toEqual({ x: 300, y: 125, w: 640, h: 377 });
    // Reversed drag: the same rectangle.
    expect(pickedRegion({ x0: 420, y0: 230, x1: 100, y1: 50 }, shot, 1440, 900)).toEqual({ x: 300, y: 120, w: 640, h: 360 });
    // A drag leaving the picture is kept on its display: past the left edge, into the bottom strip
    // below the picture, past the right edge.
    expect(pickedRegion({ x0: 50, y0: 50, x1: -30, y1: 150 }, shot, 1440, 900)).toEqual({ x: 100, y: 120, w: 100, h: 200 });
    const fullHd = { monX: 0, monY: 0, physW: 1920, physH: 1080 };
    expect(pickedRegion({ x0: 100, y0: 840, x1: 400, y1: 1075 }, fullHd, 1920, 1040)).toEqual({ x: 100, y: 872, w: 300, h: 208 });
    expect(pickedRegion({ x0: 1400, y0: 10, x1: 1500, y1: 100 }, shot, 1440, 900)).toEqual({ x: 2900, y: 40, w: 80, h: 180 });
    // Wholly outside: nothing left to record.
    expect(pickedRegion({ x0: 1450, y0: 10, x1: 1500, y1: 100 }, shot, 1440, 900)).toBeNull();
    // 3 × 3 at ratio 2 is too small.
    expect(pickedRegion({ x0: 10, y0: 10, x1: 13, y1: 13 }, shot, 1440, 900)).toBeNull();
  });

  it('a drag that reaches the last row or column includes it', () => {
    const fullHd = { monX: 0, monY: 0, physW: 1920, physH: 1080 };
    // The pointer stops on the display's last pixel (1919, 1079) however far the hand goes.
    expect(pickedRegion({ x0: 1500, y0: 700, x1: 1919, y1: 1079 }, fullHd, 1920, 1080)).toEqual({ x: 1500, y: 700, w: 420, h: 380 });
    expect(pickedRegion({ x0: 0, y0: 0, x1: 1919, y1: 1079 }, fullHd, 1920, 1080)).toEqual({ x: 0, y: 0, w: 1920, h: 1080 });
    expect(pickedRegion({ x0: 1919, y0: 1079, x1: 0, y1: 0 }, fullHd, 1920, 1080)).toEqual({ x: 0, y: 0, w: 1920, h: 1080 });
    // One pixel short of the edge stays exclusive.
    expect(pickedRegion({ x0: 1500, y0: 700, x1: 1918, y1: 1078 }, fullHd, 1920, 1080)).toEqual({ x: 1500, y: 700, w: 418, h: 378 });
    // At ratio 2 the last CSS pixel covers the last two display pixels.
    const shot2 = { monX: 0, monY: 0, physW: 2880, physH: 1800 };
    expect(pickedRegion({ x0: 1000, y0: 0, x1: 1439.5, y1: 899 }, shot2, 1440, 900)).toEqual({ x: 2000, y: 0, w: 880, h: 1800 });
  });

  it('counts the images of a GIF file', () => {
    // Header with a 2-entry global table, an extension, two one-pixel images (the second with a local
    // table), then the trailer.
    const image = (local: boolean) => [
      0x2c, 0, 0, 0, 0, 1, 0, 1, 0, local ? 0x80 : 0, ...(local ? [1, 2, 3, 4, 5, 6] : []), 2, 2, 0x4c, 0x01, 0,
    ];
    const file = new Uint8Array([
      ...[71, 73, 70, 56, 57, 97, 1, 0, 1, 0, 0x80, 0, 0],
      ...[0, 0, 0, 255, 255, 255],
      ...[0x21, 0xf9, 4, 4, 10, 0, 0, 0],
      ...image(false),
      ...[0x21, 0xf9, 4, 4, 10, 0, 0, 0],
      ...image(true),
      0x3b,
    ]);
    expect(gifFrameCount(file)).toBe(2);
    expect(gifFrameCount(file.slice(0, 40))).toBe(1);
    expect(gifFrameCount(new Uint8Array(5))).toBe(0);
  });

  it('fits the bar in both docks', () => {
    expect(rightDockPlacement(300.2, 1920, 1080)).toEqual({ width: 46, height: 302, x: 1866, y: 389 });
    expect(rightDockPlacement(50, 1920, 1080)).toBeNull();
    expect(topDockSize(639.5, 31.2)).toEqual({ width: 641, height: 33 });
    expect(topDockSize(70, 40)).toBeNull();
  });
});

describe('the bar phase machine', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    backend.calls = [];
    backend.answers = {};
    backend.listeners.clear();
    backend.saveOptions = [];
    localStorage.clear();
    gif.resetBar();
    await gif.startBar(true);
    emit('gif-region-picked', { monitor: 0, x: 10, y: 20, w: 640, h: 360 });
  });
  afterEach(() => {
    gif.resetBar();
    vi.useRealTimers();
  });

  async function startRecording(status: () => Record<string, unknown>) {
    backend.answers.gif_screen_start = () => 7;
    backend.answers.gif_screen_status = status;
    await gif.start();
  }

  it('starts, counts down, records, pauses, stops and encodes', async () => {
    let st = { frames: 0, state: 1, paused: false, countdown_ms: 2500 };
    await startRecording(() => st);
    expect(bar.phase).toBe('counting');
    const startArgs = backend.calls.find(([n]) => n === 'gif_screen_start')![1];
    expect(startArgs).toEqual({ x: 10, y: 20, w: 640, h: 360, fps: 12, duration: 5, loopCount: 0, maxWidth: 1280, delayMs: 3000 });
    expect(names()).toContain('open_gif_control');
    expect(names()).not.toContain('hide_main_window');
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.countdown).toBe(3);
    // Space during the countdown does nothing.
    gif.onKey(' ', false, false);
    expect(bar.phase).toBe('counting');
    st = { frames: 24, state: 1, paused: false, countdown_ms: 0 };
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('recording');
    expect(bar.elapsed).toBe(2);
    gif.onKey(' ', false, false);
    expect(bar.phase).toBe('paused');
    expect(names()).toContain('gif_screen_pause');
    gif.togglePause();
    expect(names()).toContain('gif_screen_resume');
    // State 2 in the recording phase: encode, with progress of our id only.
    let release!: (b: ArrayBuffer) => void;
    backend.answers.gif_rec_finish = () => new Promise<ArrayBuffer>((r) => (release = r));
    st = { frames: 30, state: 2, paused: false, countdown_ms: 0 };
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('encoding');
    emit('gif-encode-progress', { id: 8, done: 5, total: 9 });
    expect(bar.encTotal).toBe(0);
    emit('gif-encode-progress', { id: 7, done: 5, total: 9 });
    expect([bar.encDone, bar.encTotal]).toEqual([5, 9]);
    // Escape while encoding does nothing.
    gif.onKey('Escape', false, false);
    expect(bar.phase).toBe('encoding');
    release(new Uint8Array([71, 73, 70, 56, 57, 97, 0x80, 0x02, 0x68, 0x01, 0, 0]).buffer);
    await vi.advanceTimersByTimeAsync(0);
    expect(bar.phase).toBe('preview');
    // The frame count is the file's own: this header-only file holds no image.
    expect(bar.result).toMatchObject({ width: 640, height: 360, size: 12, frames: 0 });
    // Polling stopped.
    const polls = names().filter((n) => n === 'gif_screen_status').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(names().filter((n) => n === 'gif_screen_status').length).toBe(polls);
  });

  it('stop during the countdown cancels; a failed poll retries after 800 ms', async () => {
    let fail = false;
    await startRecording(() => {
      if (fail) throw 'busy';
      return { frames: 0, state: 1, paused: false, countdown_ms: 2000 };
    });
    fail = true;
    await vi.advanceTimersByTimeAsync(400);
    const after = names().filter((n) => n === 'gif_screen_status').length;
    fail = false;
    await vi.advanceTimersByTimeAsync(400);
    expect(names().filter((n) => n === 'gif_screen_status').length).toBe(after);
    await vi.advanceTimersByTimeAsync(400);
    expect(names().filter((n) => n === 'gif_screen_status').length).toBe(after + 1);
    gif.stop();
    expect(bar.phase).toBe('idle');
    expect([bar.msg, bar.msgKind]).toEqual(['已取消录制', 'success']);
    expect(backend.calls.at(-1)).toEqual(['gif_rec_cancel', { id: 7 }]);
    expect(names()).not.toContain('gif_screen_stop');
  });

  it('a vanished recording reads as cancelled and closes the bar after 1200 ms', async () => {
    await startRecording(() => ({ frames: 0, state: 0, paused: false, countdown_ms: 0 }));
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('idle');
    expect([bar.msg, bar.msgKind]).toEqual(['录制已取消', 'failure']);
    expect(names()).not.toContain('close_gif_control');
    await vi.advanceTimersByTimeAsync(1200);
    expect(names()).toContain('show_main_window');
    expect(names()).toContain('close_gif_control');
  });

  it('asks for a region first and keeps the stored settings', async () => {
    gif.resetBar();
    localStorage.setItem('gif.settings.v1', JSON.stringify({ fps: 45, duration: 10, loop: 'once', maxW: 800 }));
    await gif.startBar(true);
    expect([bar.fps, bar.duration, bar.loop, bar.maxW]).toEqual([45, 10, 'once', 800]);
    backend.calls = [];
    await gif.start();
    expect(bar.msg).toBe('');  // cleared by the region choice that follows
    expect(names()).toEqual(['gif_region_pick_start']);
    gif.setSetting('fps', 20);
    expect(JSON.parse(localStorage.getItem('gif.settings.v1')!)).toEqual({ fps: 20, duration: 10, loop: 'once', maxW: 800 });
  });

  it('saves into the folder of the last save', async () => {
    await startRecording(() => ({ frames: 3, state: 2, paused: false, countdown_ms: 0 }));
    backend.answers.gif_rec_finish = () => new Uint8Array([71, 73, 70, 56, 57, 97, 8, 0, 8, 0]).buffer;
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('preview');
    localStorage.setItem('gif.lastDir.v1', '/home/u/片段/');
    backend.savePath = '/tmp/out/a.gif';
    expect(gif.onKey('s', true, false)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect((backend.saveOptions[0] as { defaultPath: string }).defaultPath).toMatch(/^\/home\/u\/片段\/柯梵录制_\d{8}_\d{6}\.gif$/);
    expect(backend.calls.at(-1)).toEqual(['gif_rec_save', { id: 7, path: '/tmp/out/a.gif' }]);
    expect([bar.msg, bar.msgKind]).toEqual(['已保存 → /tmp/out/a.gif', 'success']);
    await gif.save();
    expect((backend.saveOptions[1] as { defaultPath: string }).defaultPath.startsWith('/tmp/out/')).toBe(true);
  });

  it('shows how close a recording without a time limit is to its limit, and why it stopped', async () => {
    gif.setSetting('duration', 0);
    let st: Record<string, unknown> = { frames: 1700, state: 1, paused: false, countdown_ms: 0, limit: 'frames', limit_used: 47, limit_reached: false };
    await startRecording(() => st);
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.limitNear).toBe('');
    st = { ...st, frames: 1900, limit_used: 52 };
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.limitNear).toBe('帧数上限 52%');
    backend.answers.gif_rec_finish = () => new Uint8Array([71, 73, 70, 56, 57, 97, 8, 0, 8, 0]).buffer;
    st = { frames: 1147, state: 2, paused: false, countdown_ms: 0, limit: 'memory', limit_used: 100, limit_reached: true };
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('preview');
    expect(bar.limitNear).toBe('');
    expect([bar.msg, bar.msgKind]).toEqual(['已达内存上限，录制已停止', 'failure']);
    // The next recording starts without the note.
    await gif.start();
    expect(bar.limitNote).toBe('');
    expect(bar.msg).toBe('');
  });

  it('a recording with a time limit shows no nearness, and a normal stop no note', async () => {
    gif.setSetting('duration', 60);
    let st: Record<string, unknown> = { frames: 3000, state: 1, paused: false, countdown_ms: 0, limit: 'frames', limit_used: 83, limit_reached: false };
    await startRecording(() => st);
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.limitNear).toBe('');
    backend.answers.gif_rec_finish = () => new Uint8Array([71, 73, 70, 56, 57, 97, 8, 0, 8, 0]).buffer;
    st = { ...st, state: 2 };
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('preview');
    expect(bar.msg).toBe('');
  });

  it('a capture that failed keeps its frames and says why the recording stopped', async () => {
      let st: Record<string, unknown> = {frames: 12, state: 1, paused: false, countdown_ms: 0, failure: null};
      await startRecording(() => st);
      await vi.advanceTimersByTimeAsync(400);
      expect(bar.phase).toBe('recording');
      backend.answers.gif_rec_finish = () => new Uint8Array([71, 73, 70, 56, 57, 97, 8, 0, 8, 0]).buffer;
      st = {...st, frames: 20, state: 2, failure: '屏幕捕获失败: 显示器已断开'};
      await vi.advanceTimersByTimeAsync(400);
      expect(bar.phase).toBe('preview');
      expect(bar.frames).toBe(20);
      expect([bar.msg, bar.msgKind]).toEqual(['录制已停止：屏幕捕获失败: 显示器已断开', 'failure']);
      await gif.start();
      expect(bar.msg).toBe('');
  });

  const gifOf = (frames: number) => {
    const image = [0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 0x01, 0];
    const body = Array.from({ length: frames }, () => image).flat();
    return new Uint8Array([71, 73, 70, 56, 57, 97, 8, 0, 8, 0, 0, 0, 0, ...body, 0x3b]).buffer;
  };

  async function toPreview(frames = 60, written = 1) {
    await startRecording(() => ({ frames, state: 2, paused: false, countdown_ms: 0 }));
    backend.answers.gif_rec_finish = () => gifOf(written);
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('preview');
  }

  it('every way out of a recording leaves the bar ready for the next start', async () => {
    const ways: [string, () => void | Promise<void>][] = [
      ['cancel button', () => gif.cancelButton()],
      ['close request', () => gif.cancelButton()],
      ['Escape', () => void gif.onKey('Escape', false, false)],
      ['close', () => gif.closeAndReset()],
    ];
    for (const [way, leave] of ways) {
      await startRecording(() => ({ frames: 2, state: 1, paused: false, countdown_ms: 0 }));
      await vi.advanceTimersByTimeAsync(400);
      expect(bar.phase, way).toBe('recording');
      await leave();
      await vi.advanceTimersByTimeAsync(0);
      backend.calls = [];
      await gif.start();
      expect(names(), way).toContain('gif_screen_start');
      expect(bar.phase, way).toBe('counting');
    }
  });

  it('a finish left behind by a close neither blocks nor ends the next recording', async () => {
    let release!: (b: ArrayBuffer) => void;
    await startRecording(() => ({ frames: 3, state: 2, paused: false, countdown_ms: 0 }));
    backend.answers.gif_rec_finish = () => new Promise<ArrayBuffer>((r) => (release = r));
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('encoding');
    gif.cancelButton();
    await vi.advanceTimersByTimeAsync(0);
    backend.answers.gif_screen_start = () => 8;
    await gif.start();
    expect(bar.sessionId).toBe(8);
    const first = release;
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('encoding');
    first(gifOf(3));
    await vi.advanceTimersByTimeAsync(0);
    expect([bar.phase, bar.sessionId, bar.result]).toEqual(['encoding', 8, null]);
    expect(backend.calls).not.toContainEqual(['gif_rec_cancel', { id: 8 }]);
    release(gifOf(2));
    await vi.advanceTimersByTimeAsync(0);
    expect(bar.phase).toBe('preview');
    expect(backend.calls.filter(([n]) => n === 'gif_rec_finish').map(([, a]) => a.id)).toEqual([7, 8]);
  });

  it('shows the frames written, and a new recording starts with no saved path', async () => {
    await toPreview(60, 1);
    expect(bar.result!.frames).toBe(1);
    backend.savePath = '/tmp/a.gif';
    await gif.save();
    expect(bar.savedPath).toBe('/tmp/a.gif');
    for (const next of [() => gif.start(), () => emit('gif-screen-started', 9), () => gif.reRecord()]) {
      await toPreview(5, 5);
      await gif.save();
      expect(bar.savedPath).toBe('/tmp/a.gif');
      await next();
      expect(bar.savedPath).toBe('');
    }
    await toPreview(5, 5);
    expect(bar.savedPath).toBe('');
    expect(bar.result!.frames).toBe(5);
  });

  it('shows each failure as one and a save after a failed one as a success', async () => {
    const failures: [string, () => Promise<void>, string][] = [
      ['region', async () => {
        backend.answers.gif_region_pick_start = () => Promise.reject('屏幕不可用');
        await gif.chooseRegion();
      }, '屏幕不可用'],
      ['start', async () => {
        backend.answers.gif_screen_start = () => Promise.reject('录制区域太小');
        await gif.start();
      }, '录制区域太小'],
      ['finish', async () => {
        await startRecording(() => ({ frames: 0, state: 2, paused: false, countdown_ms: 0 }));
        backend.answers.gif_rec_finish = () => Promise.reject('没有录到任何帧');
        await vi.advanceTimersByTimeAsync(400);
      }, '没有录到任何帧'],
    ];
    for (const [what, fail, text] of failures) {
      gif.say('');
      await fail();
      expect([bar.msg, bar.msgKind], what).toEqual([text, 'failure']);
    }
    await toPreview();
    backend.savePath = '/ro/a.gif';
    backend.answers.gif_rec_save = () => Promise.reject('写入失败: 权限不足');
    await gif.save();
    expect([bar.msg, bar.msgKind]).toEqual(['写入失败: 权限不足', 'failure']);
    backend.answers.gif_rec_save = () => null;
    await gif.save();
    expect([bar.msg, bar.msgKind]).toEqual(['已保存 → /ro/a.gif', 'success']);
  });

  it('resumes a recording after a reload through gif_control_session', async () => {
    gif.resetBar();
    backend.answers.gif_control_session = () => 11;
    backend.answers.gif_screen_status = () => ({ frames: 5, state: 1, paused: true, countdown_ms: 0 });
    await gif.startBar(true);
    expect(bar.phase).toBe('counting');
    await vi.advanceTimersByTimeAsync(0);
    expect(bar.phase).toBe('paused');
    expect(bar.sessionId).toBe(11);
  });
});
