// The recording bar's and the region picker's rules that need no window: stored settings, texts of
// times and sizes, the save name, the GIF header and the picker's mapping to display pixels.

export interface GifSettings {
  fps: number;
  duration: number;
  loop: 'infinite' | 'once';
  maxW: number;
}

export const SETTINGS_KEY = 'gif.settings.v1';
export const LAST_DIR_KEY = 'gif.lastDir.v1';
export const BAR_POS_KEY = 'korvane.gifBarPos';
export const BAR_DOCK_KEY = 'korvane.gifBarDock';
export const COUNTDOWN_MS = 3000;
export const POLL_MS = 400;
export const POLL_RETRY_MS = 800;
export const RIGHT_DOCK_WIDTH = 46;
export const MAX_WIDTHS = [0, 480, 800, 1280, 1920];

export function defaultSettings(): GifSettings {
  return { fps: 12, duration: 5, loop: 'infinite', maxW: 1280 };
}

// Each stored value is taken only when valid; anything else keeps the default.
export function readSettings(stored: unknown): GifSettings {
  const s = defaultSettings();
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return s;
  const o = stored as Record<string, unknown>;
  if (typeof o.fps === 'number' && o.fps >= 4 && o.fps <= 60) s.fps = o.fps;
  if (typeof o.duration === 'number' && o.duration >= 0 && o.duration <= 60) s.duration = o.duration;
  if (o.loop === 'once') s.loop = 'once';
  if (typeof o.maxW === 'number' && MAX_WIDTHS.includes(o.maxW)) s.maxW = o.maxW;
  return s;
}

// 65.5 → "1:05.5", 5.5 → "5.5s".
export function formatElapsed(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = (seconds - m * 60).toFixed(1);
  return m > 0 ? `${m}:${s.padStart(4, '0')}` : `${s}s`;
}

// 1,048,576 → "1.00 MB", 1,536 → "2 KB", 1,023 → "1023 B".
export function formatSize(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(2)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${bytes} B`;
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

// "柯梵录制_YYYYMMDD_HHMMSS.gif" in local time.
export function saveName(now: Date): string {
  return (
    `柯梵录制_${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}_` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}.gif`
  );
}

// The stored folder without its trailing separators; the proposed path of the save dialog.
export function trimDir(dir: string | null): string {
  return (dir ?? '').replace(/[/\\]+$/, '');
}

export function defaultSavePath(dir: string | null, now: Date, separator: string): string {
  const folder = trimDir(dir);
  return folder ? `${folder}${separator}${saveName(now)}` : saveName(now);
}

// The folder of a chosen path: the part before its last separator, when that is not the first character.
export function folderOf(path: string): string | null {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at > 0 ? path.slice(0, at) : null;
}

// Width and height from a GIF's logical screen descriptor.
export function gifDims(bytes: Uint8Array): { width: number; height: number } {
  if (bytes.length < 10) return { width: 0, height: 0 };
  return { width: bytes[6] | (bytes[7] << 8), height: bytes[8] | (bytes[9] << 8) };
}

// The number of images in a GIF file: its blocks walked from the header on (an image descriptor per frame).
export function gifFrameCount(bytes: Uint8Array): number {
  if (bytes.length < 13) return 0;
  let at = 13;
  if (bytes[10] & 0x80) at += 3 << ((bytes[10] & 7) + 1);
  const skipSubBlocks = () => {
    while (at < bytes.length && bytes[at] !== 0) at += bytes[at] + 1;
    at += 1;
  };
  let frames = 0;
  while (at < bytes.length) {
    const kind = bytes[at];
    if (kind === 0x2c) {
      if (at + 10 > bytes.length) break;
      const flags = bytes[at + 9];
      at += 10;
      if (flags & 0x80) at += 3 << ((flags & 7) + 1);
      at += 1; // LZW minimum code size
      skipSubBlocks();
      frames += 1;
    } else if (kind === 0x21) {
      at += 2;
      skipSubBlocks();
    } else {
      break; // the trailer, or bytes that are not a block
    }
  }
  return frames;
}

// The shot header: x, y signed, w, h unsigned, little-endian.
export function readShotHeader(buffer: ArrayBuffer): { x: number; y: number; w: number; h: number } | null {
  if (buffer.byteLength < 16) return null;
  const v = new DataView(buffer);
  return { x: v.getInt32(0, true), y: v.getInt32(4, true), w: v.getUint32(8, true), h: v.getUint32(12, true) };
}

export interface Shot {
  monX: number;
  monY: number;
  physW: number;
  physH: number;
}

// Halves round up.
function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

// One axis of a drag in display pixels, kept on the display: the start rounded, the length rounded, and
// both ends clamped to 0 … size (a drag may leave the picture, the pointer being captured). The pointer
// can reach no further than the picture's last pixel, so an end on it takes that pixel in.
function clampedSpan(a: number, b: number, ratio: number, size: number, picture: number): [number, number] {
  const start = roundHalfUp(Math.min(a, b) * ratio);
  const end = Math.max(a, b) >= picture - 1 ? size : start + roundHalfUp(Math.abs(b - a) * ratio);
  const lo = Math.min(Math.max(0, start), size);
  return [lo, Math.min(Math.max(0, end), size) - lo];
}

// The dragged rectangle in global display pixels, inside its display, or null when smaller than 8 × 8.
export function pickedRegion(
  drag: { x0: number; y0: number; x1: number; y1: number },
  shot: Shot,
  pictureW: number,
  pictureH: number,
): { x: number; y: number; w: number; h: number } | null {
  const [x, w] = clampedSpan(drag.x0, drag.x1, shot.physW / Math.max(1, pictureW), shot.physW, pictureW);
  const [y, h] = clampedSpan(drag.y0, drag.y1, shot.physH / Math.max(1, pictureH), shot.physH, pictureH);
  return w >= 8 && h >= 8 ? { x: shot.monX + x, y: shot.monY + y, w, h } : null;
}

export interface MonitorInfo {
  x: number;
  y: number;
  w: number;
  h: number;
  primary: boolean;
  scale?: number;
}

export function monitorLabel(m: MonitorInfo, index: number): string {
  return `显示器 ${index + 1}${m.primary ? '（主）' : ''} · ${m.w}×${m.h}`;
}

// Docked right: the logical size and position for a bar of this content height, or null below 60.
export function rightDockPlacement(
  scrollHeight: number,
  screenW: number,
  screenH: number,
): { width: number; height: number; x: number; y: number } | null {
  const height = Math.ceil(scrollHeight) + 1;
  if (height < 60) return null;
  return {
    width: RIGHT_DOCK_WIDTH,
    height,
    x: Math.max(0, Math.round(screenW - RIGHT_DOCK_WIDTH - 8)),
    y: Math.max(0, Math.round((screenH - height) / 2)),
  };
}

// Docked at the top: the logical size for the content, or null when too small to fit.
export function topDockSize(scrollWidth: number, scrollHeight: number): { width: number; height: number } | null {
  const width = Math.ceil(scrollWidth) + 1;
  const height = Math.ceil(scrollHeight) + 1;
  return width < 80 || height < 20 ? null : { width, height };
}

// A session's two limits as the status names them, and how the bar names them.
export type LimitKind = 'frames' | 'memory';
const LIMIT_NAMES: Record<LimitKind, string> = { frames: '帧数', memory: '内存' };
// From this share of a limit on, a recording without a time limit shows how close it is.
export const LIMIT_WARN_PERCENT = 50;

// "帧数上限 62%" once a recording has used half of a limit, else null.
export function limitProgressText(kind: string, used: number): string | null {
  const name = LIMIT_NAMES[kind as LimitKind];
  return name && used >= LIMIT_WARN_PERCENT ? `${name}上限 ${Math.min(100, Math.floor(used))}%` : null;
}

// What the bar says after a recording was ended by its session's limit.
export function limitStopText(kind: string): string {
  return `已达${LIMIT_NAMES[kind as LimitKind] ?? ''}上限，录制已停止`;
}

// What the bar says after a recording was ended by a capture that failed (the display gone, say).
export function captureStopText(reason: string): string { return `录制已停止：${reason}`; }

// The preview thumbnail's width at the bar's row height, known from the GIF's header before the picture
// loads, so the buttons beside it keep their places.
export const THUMB_HEIGHT = 22;
export function thumbWidth(width: number, height: number): number {
  if (width <= 0 || height <= 0) return THUMB_HEIGHT;
  return Math.min(4 * THUMB_HEIGHT, Math.max(8, Math.round((THUMB_HEIGHT * width) / height)));
}

// The main window's own title bar (logical pixels), which the always-on-top bar must leave free.
export const MAIN_TITLE_HEIGHT = 36;
export const BAR_TOP = 4;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

// Where the top-docked bar goes (logical pixels): its remembered place, else the top centre; always whole
// on the screen, and below (or, with no room there, above) the main window's title strip when it would
// cover it.
export function topDockPlace(
  size: { width: number; height: number },
  screenW: number,
  screenH: number,
  stored: { x: number; y: number } | null,
  strip: Rect | null,
): { x: number; y: number } {
  const within = (x: number, y: number) => ({
    x: clamp(Math.round(x), 0, screenW - size.width),
    y: clamp(Math.round(y), 0, screenH - size.height),
  });
  let place = stored ? within(stored.x, stored.y) : within((screenW - size.width) / 2, BAR_TOP);
  if (strip && overlaps({ x: place.x, y: place.y, w: size.width, h: size.height }, strip)) {
    const below = strip.y + strip.h + BAR_TOP;
    place =
      below + size.height <= screenH ? within(place.x, below) : within(place.x, strip.y - size.height - BAR_TOP);
  }
  return place;
}
