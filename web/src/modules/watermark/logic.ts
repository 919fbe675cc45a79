// Pure rules of the watermark module: sizes, the pattern region, file names, the preview fit and the
// preview's frame. Nothing here touches the page or the backend.
import { readable } from '../../lib/format';
import { type Frame, type FrameHeader, frameNeeds, readFrame } from '../../lib/rgba';
import { type Point, type Settings, type Size, START_TEXT } from './settings';

// The text size that suits the pattern region (photo mode with a known photo) or the canvas.
export function autoTextSize(cfg: Settings, bgSize: Size | null): number {
  const [w, h] = cfg.embedded_mode && bgSize ? [cfg.pattern_rect[2], cfg.pattern_rect[3]] : [cfg.canvas_width, cfg.canvas_height];
  return Math.min(260, Math.max(64, 260 * Math.sqrt(Math.max(0, Math.min(w / 1200, h / 800)))));
}

export function applyAutoTextSize(cfg: Settings, bgSize: Size | null): void {
  const s = autoTextSize(cfg, bgSize);
  cfg.text_size = s;
  cfg.line1_size = s;
  cfg.line2_size = s;
  cfg.line3_size = s;
}

// Resizes the pattern region about its centre, kept inside the photo (or canvas), and scales the
// perspective points about the same centre.
export function resizeRegion(cfg: Settings, bgSize: Size | null, w: number, h: number): void {
  const [x0, y0, w0, h0] = cfg.pattern_rect;
  const cx = x0 + w0 / 2;
  const cy = y0 + h0 / 2;
  const [bw, bh] = bgSize ?? [cfg.canvas_width, cfg.canvas_height];
  const x = Math.max(0, Math.min(cx - w / 2, bw - w));
  const y = Math.max(0, Math.min(cy - h / 2, bh - h));
  cfg.pattern_rect = [x, y, w, h];
  if (cfg.perspective_points.length === 4) {
    const fx = w0 === 0 ? 1 : w / w0;
    const fy = h0 === 0 ? 1 : h / h0;
    cfg.perspective_points = cfg.perspective_points.map(([px, py]) => [cx + (px - cx) * fx, cy + (py - cy) * fy]);
  }
}

export function regionCorners(cfg: Settings): Point[] {
  const [x, y, w, h] = cfg.pattern_rect;
  return [
    [x, y],
    [x + w, y],
    [x + w, y + h],
    [x, y + h],
  ];
}

// Region and points for a freshly loaded photo of w × h pixels.
export function photoRegion(cfg: Settings, w: number, h: number): void {
  cfg.pattern_rect = [w / 6, h / 6, (2 * w) / 3, (2 * h) / 3];
  cfg.perspective_points = [
    [w / 6, h / 6],
    [(5 * w) / 6, h / 6],
    [(5 * w) / 6, (5 * h) / 6],
    [w / 6, (5 * h) / 6],
  ];
}

export interface SliderRange {
  min: number;
  max: number;
}

export const CANVAS_WIDTH_RANGE: SliderRange = { min: 50, max: 2400 };
export const CANVAS_HEIGHT_RANGE: SliderRange = { min: 50, max: 1600 };

export function clampCanvas(v: number, range: SliderRange): number {
  return Math.min(range.max, Math.max(range.min, Math.round(v)));
}

// Range of the region sliders over a photo of extent `full` pixels.
export function regionRange(full: number): SliderRange {
  return { min: Math.max(24, Math.round(0.08 * full)), max: full };
}

export function regionValueText(size: number, full: number): string {
  return `${Math.round(size)} (${Math.round((size / full) * 100)}%)`;
}

function photoKnown(cfg: Settings, bgSize: Size | null): bgSize is Size {
  return cfg.embedded_mode && bgSize !== null;
}

export function textSizeRange(cfg: Settings, bgSize: Size | null): SliderRange {
  if (!photoKnown(cfg, bgSize)) return { min: 20, max: 400 };
  const side = Math.round(Math.min(cfg.pattern_rect[2], cfg.pattern_rect[3]));
  return { min: 20, max: Math.min(2000, Math.max(400, side)) };
}

// The size reads rounded to one decimal (the automatic size is rarely whole); the setting stays exact.
export function textSizeText(size: number, cfg: Settings, bgSize: Size | null): string {
  if (!photoKnown(cfg, bgSize)) return `${readable(size, 1)}px`;
  return `${readable(size, 1)}px (${Math.round((size / Math.max(1, cfg.pattern_rect[3])) * 100)}%)`;
}

// Characters a file name cannot hold, white space and control characters go; 8 UTF-16 units stay.
export function cleanText(text: string): string {
  return text.replace(/[\\/:*?<>|"\s\u0000-\u001f]/g, '').slice(0, 8);
}

export function exportBaseName(cfg: Settings): string {
  const pattern = cfg.pattern_type === '' ? '水印' : cfg.pattern_type;
  const cleaned = cleanText(cfg.text);
  const textPart = cleaned !== '' && cfg.text !== START_TEXT ? `_文字_${cleaned}` : '';
  return `柯梵图片_${pattern}${textPart}_${cfg.embedded_mode ? '嵌入模式' : '独立模式'}`;
}

export type ExportFormat = 'png' | 'jpeg';

export function exportDialogOptions(cfg: Settings, format: ExportFormat) {
  return {
    title: '导出图像',
    defaultPath: `${exportBaseName(cfg)}.${format}`,
    filters: format === 'png' ? [{ name: 'PNG 图像', extensions: ['png'] }] : [{ name: 'JPEG 图像', extensions: ['jpg', 'jpeg'] }],
  };
}

// The displayed size of the preview: the frame's aspect fitted into the stage box, times the zoom.
export function fitSize(boxW: number, boxH: number, frame: Size, zoom: number): Size {
  const a = frame[0] / Math.max(1, frame[1]);
  let w: number;
  let h: number;
  if (a > boxW / Math.max(1, boxH)) {
    w = boxW;
    h = boxW / a;
  } else {
    w = boxH * a;
    h = boxH;
  }
  return [Math.max(1, Math.round(w * zoom)), Math.max(1, Math.round(h * zoom))];
}

export function previewBox(clientW: number, clientH: number, canvasWidth: number): Size {
  const w = clientW || canvasWidth;
  const h = clientH || Math.round((w * 2) / 3);
  return [w, h];
}

export function deviceRatio(dpr: number | undefined): number {
  return Math.min(dpr || 1, 2);
}

// The preview's frame. An answer shorter than it announces fails with both lengths, thrown as a plain
// message (as a command's failure arrives) so that it shows unchanged.
export function previewFrame(bytes: ArrayBuffer): Frame {
  const frame = readFrame(bytes);
  if (!frame) throw `预览数据长度异常：${bytes.byteLength} < ${frameNeeds(bytes)}`;
  return frame;
}

// The messages with which a preview refuses a background photo that cannot be read or decoded.
const PHOTO_REFUSALS = ['图片解码失败', '读取图片失败'] as const;

export function refusesPhoto(message: string): boolean {
  return PHOTO_REFUSALS.some((prefix) => message.startsWith(prefix));
}

// Whether a document is rendered over its background photo.
export function usesPhoto(cfg: Settings): boolean {
  return cfg.embedded_mode && cfg.background_image_path !== '';
}

export function detailLine(
  h: FrameHeader,
  fit: Size,
  dpr: number,
  bgSize: Size | null,
  cfg: Settings,
  highQuality: boolean,
): string {
  const yes = (b: boolean) => (b ? '是' : '否');
  const bg = bgSize ? `${bgSize[0]}×${bgSize[1]}` : '-';
  return (
    `源 ${h.sourceWidth}×${h.sourceHeight} → 显示 ${h.width}×${h.height} · 适配 ${fit[0]}×${fit[1]} · ` +
    `dpr ${dpr.toFixed(2)} · 底图 ${bg} · 嵌入 ${yes(cfg.embedded_mode)} · 切割 ${yes(cfg.bg_texture_embed_enabled)} · ` +
    (highQuality ? '高质量' : '快速')
  );
}

// Even-odd rule: is (x, y) inside the polygon?
export function insidePolygon(points: Point[], x: number, y: number): boolean {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, yi] = points[i];
    const [xj, yj] = points[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

// Moves all four points by (dx, dy) from where they were when the drag began, each kept in the frame.
export function movedQuad(start: Point[], dx: number, dy: number, frame: Size): Point[] {
  return start.map(([x, y]) => [clamp(x + dx, 0, frame[0]), clamp(y + dy, 0, frame[1])]);
}

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;

// The zoom after a change, or null when the change is too small to count.
export function nextZoom(current: number, wanted: number): number | null {
  const z = clamp(wanted, ZOOM_MIN, ZOOM_MAX);
  return Math.abs(z - current) < 1e-6 ? null : z;
}

export function warpsOff(cfg: Settings): boolean {
  return !cfg.bg_texture_embed_enabled && !cfg.concave_convex_enabled && !cfg.cylindrical_enabled && !cfg.arc_enabled;
}

// Whether the perspective outline and its handles lie over the preview.
export function handlesShown(cfg: Settings): boolean {
  return cfg.embedded_mode && cfg.perspective_points.length === 4 && warpsOff(cfg);
}
