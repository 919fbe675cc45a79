// The recording bar's state and its phase machine: region choice, start with countdown, status polling,
// pause, stop, cancel, encoding with progress, preview and saving.

import { call, dialogs, errorText, onEvent } from '../../lib/command';
import type { MessageKind } from '../../lib/message';
import { readJson, readText, writeJson, writeText } from '../../lib/storage';
import {COUNTDOWN_MS, captureStopText, LAST_DIR_KEY, POLL_MS, POLL_RETRY_MS, SETTINGS_KEY, defaultSavePath, defaultSettings, folderOf, gifDims, gifFrameCount, limitProgressText, limitStopText, readSettings, type GifSettings,} from './logic';

export type Phase = 'idle' | 'counting' | 'recording' | 'paused' | 'encoding' | 'preview';

export interface GifResult {
  url: string;
  size: number;
  frames: number;
  width: number;
  height: number;
}

interface Status {
  frames: number;
  state: number;
  paused: boolean;
  countdown_ms: number;
  // The session limit the recording is closest to or stopped at, and the share of it used (percent).
  limit?: string;
  limit_used?: number;
  limit_reached?: boolean;
  // Why the capture ended the recording by itself, when a frame could not be captured.
  failure?: string|null;
}

function initial() {
    return {
        ...defaultSettings(),
        phase: 'idle' as Phase,
        countdown: 0,
        frames: 0,
        elapsed: 0,
        region: null as {
            x: number;
            y: number;
            w: number;
            h: number
        } | null,
        monitor: 0,
        sessionId: 0,
        msg: '',
        msgKind: 'success' as MessageKind,
        result: null as GifResult | null,
        savedPath: '',
        saving: false,
        encDone: 0,
        encTotal: 0,
        encCancelling: false,
        busy: false,
        // While recording without a time limit: how close the session is to its limit, from half of it on.
        limitNear: '',
        // Why the last recording ended, when a session limit or a failed capture ended it.
        limitNote: '',
    };
}

export const bar = $state(initial());

// Whether this page is the bar window (it closes itself) or the main window (it hides itself on start).
let inBarWindow = false;
let pollTimer: ReturnType<typeof setTimeout> | null = null;
// The session whose finish is awaited: a finish left behind by a cancel must not block the next one.
let finishingId = 0;
const unlisten: (() => void)[] = [];

// Shows a message on the bar's message line; an empty text clears it.
export function say(text: string, kind: MessageKind = 'success'): void {
  bar.msg = text;
  bar.msgKind = kind;
}

export function settings(): GifSettings {
  return { fps: bar.fps, duration: bar.duration, loop: bar.loop, maxW: bar.maxW };
}

export function storeSettings(): void {
  writeJson(SETTINGS_KEY, settings());
}

export function setSetting<K extends keyof GifSettings>(key: K, value: GifSettings[K]): void {
  (bar as GifSettings)[key] = value;
  storeSettings();
}

function quiet(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return call(name, args).catch(() => null);
}

// Drops the finished GIF and where it was saved: a new recording starts with neither.
function releaseResult(): void {
  if (bar.result) URL.revokeObjectURL(bar.result.url);
  bar.result = null;
  bar.savedPath = '';
  bar.limitNear = '';
  bar.limitNote = '';
}

function cancelSession(): void {
  if (bar.sessionId) void quiet('gif_rec_cancel', { id: bar.sessionId });
  bar.sessionId = 0;
}

export function stopPolling(): void {
  if (pollTimer !== null) clearTimeout(pollTimer);
  pollTimer = null;
}

function schedulePoll(ms: number): void {
  stopPolling();
  pollTimer = setTimeout(() => void poll(), ms);
}

function pollable(): boolean {
  return bar.sessionId !== 0 && bar.phase !== 'encoding' && bar.phase !== 'preview' && bar.phase !== 'idle';
}

export async function poll(): Promise<void> {
  stopPolling();
  if (!pollable()) return;
  const id = bar.sessionId;
  let status: Status;
  try {
    status = await call<Status>('gif_screen_status', { id });
  } catch {
    if (bar.sessionId) schedulePoll(POLL_RETRY_MS);
    return;
  }
  if (id !== bar.sessionId) return;
  bar.frames = status.frames;
  bar.elapsed = status.frames / Math.max(1, bar.fps);
  bar.limitNear = (bar.duration === 0 && limitProgressText(status.limit ?? '', status.limit_used ?? 0)) || '';
  if (status.state === 1) {
    if (status.countdown_ms > 0) {
      bar.phase = 'counting';
      bar.countdown = Math.max(1, Math.ceil(status.countdown_ms / 1000));
    } else {
      bar.phase = status.paused ? 'paused' : 'recording';
      bar.countdown = 0;
    }
  } else if (status.state === 2) {
    stopPolling();
    bar.limitNear = '';
    if (status.limit_reached) bar.limitNote = limitStopText(status.limit ?? '');
    else if (status.failure)
        bar.limitNote = captureStopText(status.failure);
    if (bar.phase === 'counting' || bar.phase === 'recording' || bar.phase === 'paused') void finish();
    return;
  } else {
    stopPolling();
    bar.phase = 'idle';
    bar.busy = false;
    // The recording ended without this bar asking for it: what was captured is lost.
    say('录制已取消', 'failure');
    if (inBarWindow) setTimeout(() => void closeAndReset(), 1200);
    return;
  }
  schedulePoll(POLL_MS);
}

export async function finish(): Promise<void> {
  const id = bar.sessionId;
  if (finishingId === id || bar.phase === 'encoding') return;
  finishingId = id;
  bar.phase = 'encoding';
  bar.encDone = 0;
  bar.encTotal = 0;
  let buffer: ArrayBuffer | null = null;
  let failure: unknown = null;
  try {
    buffer = await call<ArrayBuffer>('gif_rec_finish', { id });
  } catch (e) {
    failure = e;
  }
  if (finishingId === id) finishingId = 0;
  // Cancelled, closed or replaced by a new recording meanwhile: the answer belongs to no one.
  if (id !== bar.sessionId || bar.phase !== 'encoding') return;
  if (buffer) {
    const bytes = new Uint8Array(buffer);
    const note = bar.limitNote;
    releaseResult();
    bar.limitNote = note;
    const { width, height } = gifDims(bytes);
    bar.result = {
      url: URL.createObjectURL(new Blob([bytes], { type: 'image/gif' })),
      size: bytes.byteLength,
      frames: gifFrameCount(bytes),
      width,
      height,
    };
    bar.phase = 'preview';
    // The frames up to the limit are kept; the user is told the recording did not end by their stop.
    say(bar.limitNote, bar.limitNote ? 'failure' : 'success');
  } else {
    // A cancel the user asked for ended the encoding: done as asked, not a failure.
    if (bar.encCancelling) say('已取消编码');
    else say(errorText(failure), 'failure');
    bar.phase = 'idle';
    releaseResult();
    cancelSession();
  }
  bar.encCancelling = false;
  bar.busy = false;
}

export async function chooseRegion(): Promise<void> {
  say('');
  try {
    await call('gif_region_pick_start', { monitor: bar.monitor });
  } catch (e) {
    say(errorText(e), 'failure');
  }
}

export async function start(): Promise<void> {
  if (!bar.region) {
    say('请先选择录制区域', 'failure');
    await chooseRegion();
    return;
  }
  if (bar.busy) return;
  bar.busy = true;
  bar.encCancelling = false;
  say('');
  bar.frames = 0;
  bar.elapsed = 0;
  releaseResult();
  storeSettings();
  cancelSession();
  try {
    const id = await call<number>('gif_screen_start', {
      x: bar.region.x,
      y: bar.region.y,
      w: bar.region.w,
      h: bar.region.h,
      fps: bar.fps,
      duration: bar.duration,
      loopCount: bar.loop === 'once' ? 1 : 0,
      maxWidth: bar.maxW,
      delayMs: COUNTDOWN_MS,
    });
    bar.sessionId = id;
    bar.phase = 'counting';
    bar.countdown = 3;
    void quiet('open_gif_control');
    if (!inBarWindow) void quiet('hide_main_window');
    schedulePoll(POLL_MS);
  } catch (e) {
    say(errorText(e), 'failure');
    bar.phase = 'idle';
    bar.busy = false;
  }
}

export function togglePause(): void {
  if (bar.phase === 'recording') {
    bar.phase = 'paused';
    void quiet('gif_screen_pause', { id: bar.sessionId });
  } else if (bar.phase === 'paused') {
    bar.phase = 'recording';
    void quiet('gif_screen_resume', { id: bar.sessionId });
  }
}

export function stop(): void {
  if (bar.phase === 'counting') {
    cancelByEscape();
  } else if (bar.phase === 'recording' || bar.phase === 'paused') {
    void quiet('gif_screen_stop', { id: bar.sessionId });
  }
}

export function cancelByEscape(): void {
  bar.encCancelling = true;
  bar.phase = 'idle';
  bar.countdown = 0;
  bar.encDone = 0;
  bar.encTotal = 0;
  bar.busy = false;
  releaseResult();
  stopPolling();
  cancelSession();
  say('已取消录制');
}

export async function closeAndReset(): Promise<void> {
  stopPolling();
  cancelSession();
  releaseResult();
  bar.phase = 'idle';
  say('');
  bar.countdown = 0;
  bar.encDone = 0;
  bar.encTotal = 0;
  bar.frames = 0;
  bar.elapsed = 0;
  bar.busy = false;
  bar.encCancelling = false;
  await quiet('show_main_window');
  await quiet('close_gif_control');
}

// The cancel button and the window's close request.
export function cancelButton(): void {
  if (bar.phase === 'counting' || bar.phase === 'recording' || bar.phase === 'paused' || bar.phase === 'encoding')
    bar.encCancelling = true;
  void closeAndReset();
}

export function reRecord(): void {
  releaseResult();
  cancelSession();
  bar.phase = 'idle';
  bar.busy = false;
  say('');
  bar.countdown = 0;
  bar.encDone = 0;
  bar.encTotal = 0;
  setTimeout(() => void chooseRegion(), 150);
}

export async function save(now = new Date(), separator = '/'): Promise<void> {
  if (bar.saving || !bar.result) return;
  bar.saving = true;
  say('');
  bar.savedPath = '';
  try {
    const path = await dialogs.save({
      title: '保存 GIF',
      defaultPath: defaultSavePath(readText(LAST_DIR_KEY), now, separator),
      filters: [{ name: 'GIF 动图', extensions: ['gif'] }],
    });
    if (!path) return;
    await call('gif_rec_save', { id: bar.sessionId, path });
    const folder = folderOf(path);
    if (folder) writeText(LAST_DIR_KEY, folder);
    bar.savedPath = path;
    say(`已保存 → ${path}`);
  } catch (e) {
    say(errorText(e), 'failure');
  } finally {
    bar.saving = false;
  }
}

// Keys of the bar window. Answers whether the key was used.
export function onKey(key: string, ctrlOrMeta: boolean, inTextField: boolean): boolean {
  if (inTextField) return false;
  if (bar.phase === 'counting' || bar.phase === 'recording' || bar.phase === 'paused') {
    if (key === ' ') {
      if (bar.phase !== 'counting') togglePause();
      return true;
    }
    if (key === 'Escape') {
      cancelByEscape();
      return true;
    }
  }
  if (bar.phase === 'preview' && bar.result && ctrlOrMeta && (key === 's' || key === 'S')) {
    void save();
    return true;
  }
  return false;
}

function onProgress(payload: unknown): void {
  const p = payload as { id: number; done: number; total: number };
  if (p.id !== bar.sessionId) return;
  bar.encDone = Math.min(p.done, p.total);
  bar.encTotal = p.total;
}

function onPicked(payload: unknown): void {
  const r = payload as { monitor: number; x: number; y: number; w: number; h: number };
  bar.region = { x: r.x, y: r.y, w: r.w, h: r.h };
  bar.monitor = r.monitor;
}

function onStarted(payload: unknown): void {
  bar.sessionId = payload as number;
  bar.frames = 0;
  bar.elapsed = 0;
  bar.phase = 'counting';
  bar.countdown = 3;
  releaseResult();
  schedulePoll(POLL_MS);
}

// Starts the bar's logic in the bar window (true) or the main window's listeners (false).
export async function startBar(isBarWindow: boolean): Promise<void> {
  inBarWindow = isBarWindow;
  Object.assign(bar, readSettings(readJson(SETTINGS_KEY)));
  unlisten.push(onEvent('gif-encode-progress', onProgress));
  unlisten.push(
    onEvent('gif-region-picked', (p) => {
      onPicked(p);
      if (!isBarWindow) say('');
    }),
  );
  if (!isBarWindow) return;
  unlisten.push(onEvent('gif-screen-started', onStarted));
  let id = 0;
  try {
    id = await call<number>('gif_control_session');
  } catch {
    id = 0;
  }
  if (id) {
    bar.sessionId = id;
    bar.phase = 'counting';
    bar.countdown = 3;
    schedulePoll(0);
  }
}

// For tests: back to a fresh page.
export function resetBar(): void {
  stopPolling();
  for (const u of unlisten.splice(0)) u();
  finishingId = 0;
  Object.assign(bar, initial());
}
