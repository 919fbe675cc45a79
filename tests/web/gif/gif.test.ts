import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  defaultSavePath,
  folderOf,
  formatElapsed,
  formatSize,
  gifDims,
  monitorLabel,
  pickedRegion,
  readSettings,
  readShotHeader,
  rightDockPlacement,
  saveName,
  topDockSize,
} from '../../../web/src/modules/gif/logic';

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

describe('region picker mapping', () => {
  const shot = { monX: 100, monY: 20, physW: 2880, physH: 1800 };
  it('maps a drag to display pixels', () => {
    expect(pickedRegion({ x0: 100, y0: 50, x1: 420, y1: 230 }, shot, 1440, 900)).toEqual({ x: 300, y: 120, w: 640, h: 360 });
    expect(pickedRegion({ x0: 100, y0: 50, x1: 420, y1: 230 }, shot, 1440, 860)).toEqual({ x: 300, y: 125, w: 640, h: 377 });
    // Reversed drag: the same rectangle.
    expect(pickedRegion({ x0: 420, y0: 230, x1: 100, y1: 50 }, shot, 1440, 900)).toEqual({ x: 300, y: 120, w: 640, h: 360 });
    // Starting inside and ending past the left edge: clamped left edge, full width.
    expect(pickedRegion({ x0: 50, y0: 50, x1: -30, y1: 150 }, shot, 1440, 900)).toEqual({ x: 100, y: 120, w: 160, h: 200 });
    // 3 × 3 at ratio 2 is too small.
    expect(pickedRegion({ x0: 10, y0: 10, x1: 13, y1: 13 }, shot, 1440, 900)).toBeNull();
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
    expect(bar.result).toMatchObject({ width: 640, height: 360, size: 12, frames: 30 });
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
    expect(bar.msg).toBe('已取消录制');
    expect(backend.calls.at(-1)).toEqual(['gif_rec_cancel', { id: 7 }]);
    expect(names()).not.toContain('gif_screen_stop');
  });

  it('a vanished recording reads as cancelled and closes the bar after 1200 ms', async () => {
    await startRecording(() => ({ frames: 0, state: 0, paused: false, countdown_ms: 0 }));
    await vi.advanceTimersByTimeAsync(400);
    expect(bar.phase).toBe('idle');
    expect(bar.msg).toBe('录制已取消');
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
    expect(bar.msg).toBe('已保存 → /tmp/out/a.gif');
    await gif.save();
    expect((backend.saveOptions[1] as { defaultPath: string }).defaultPath.startsWith('/tmp/out/')).toBe(true);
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
