// The cut-out module's rules that need no canvas: model names and labels, the restore brush's rectangle,
// the undo stack, batch output names and messages, and the alpha blur of the edge feather.

import type { Pixels } from '../../lib/rgba';

export type ModelKey = 'u2netp' | 'isnet';
export type Brush = 'restore' | 'erase';
export type Backdrop = 'checker' | 'white' | 'black';

export const MODELS: readonly { key: ModelKey; button: string; label: string }[] = [
  { key: 'u2netp', button: '极速', label: 'U2-Net' },
  { key: 'isnet', button: 'IS-Net', label: 'IS-Net' },
];

export function modelFile(key: ModelKey): string {
  return `${key}.onnx`;
}

// Whether a model's file is in place, and the file it loads or, when missing, where it goes.
export interface ModelFile {
  present: boolean;
  path: string;
}

export type ModelFiles = Partial<Record<ModelKey, ModelFile>>;

// The model a cut-out uses: the preferred one unless its file is known to be missing, then the first of
// the list whose file is in place; the preferred one when none is (its cut-out then names the file).
export function usableModel(preferred: ModelKey, files: ModelFiles | null): ModelKey {
  if (!files || files[preferred]?.present !== false) return preferred;
  return MODELS.find((m) => files[m.key]?.present)?.key ?? preferred;
}

// The line under the model choice for a missing model: which file to place, and in which folder.
export function missingModelHint(key: ModelKey, file: ModelFile): string {
  const button = MODELS.find((m) => m.key === key)?.button ?? key;
  const name = modelFile(key);
  const slash = file.path.lastIndexOf('/');
  const dir = slash > 0 ? file.path.slice(0, slash) : file.path;
  return `「${button}」模型未安装：将 ${name} 放入 ${dir} 即可使用`;
}

// The stored choice of model, when it names one of the list.
export function storedModel(text: string | null): ModelKey | null {
  return MODELS.find((m) => m.key === text)?.key ?? null;
}

export function modelLabel(key: ModelKey): string {
  return MODELS.find((m) => m.key === key)?.label ?? 'U2-Net';
}

export function stageMeta(key: ModelKey, dims: [number, number] | null, busy: boolean): string {
  let text = `AI 前景分割（${modelLabel(key)} · 纯本地）`;
  if (dims) text += ` · ${dims[0]}×${dims[1]}`;
  if (busy) text += ' · 抠图中…';
  return text;
}

export function paneSubtitle(key: ModelKey): string {
  return `${modelLabel(key)} AI 前景分割 · 纯本地`;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The restore brush paints the axis-aligned rectangle around a segment, h = ceil(size / 2) + 1 beyond its
// ends, clipped to the canvas; null when nothing of it is on the canvas.
export function restoreRect(x0: number, y0: number, x1: number, y1: number, size: number, cw: number, ch: number): Rect | null {
  const h = Math.ceil(size / 2) + 1;
  let x = Math.floor(Math.min(x0, x1) - h);
  let y = Math.floor(Math.min(y0, y1) - h);
  let w = Math.ceil(Math.abs(x1 - x0) + 2 * h);
  let hh = Math.ceil(Math.abs(y1 - y0) + 2 * h);
  if (x < 0) (w += x), (x = 0);
  if (y < 0) (hh += y), (y = 0);
  w = Math.min(w, cw - x);
  hh = Math.min(hh, ch - y);
  if (w <= 0 || hh <= 0) return null;
  return { x, y, w, h: hh };
}

// A pointer position on the displayed canvas in canvas pixels.
export function toCanvas(offsetX: number, offsetY: number, shownW: number, shownH: number, cw: number, ch: number): [number, number] {
  return [(offsetX * cw) / Math.max(1, shownW), (offsetY * ch) / Math.max(1, shownH)];
}

// Full-canvas snapshots of the strokes; the oldest goes when an eleventh is pushed.
export class UndoStack<T> {
  readonly limit: number;
  private items: T[] = [];

  constructor(limit = 10) {
    this.limit = limit;
  }

  push(item: T): void {
    this.items.push(item);
    if (this.items.length > this.limit) this.items.shift();
  }

  pop(): T | undefined {
    return this.items.pop();
  }

  clear(): void {
    this.items = [];
  }

  get size(): number {
    return this.items.length;
  }
}

// The last path component (split at "/" or "\") without its last extension.
export function fileStem(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : dot === 0 ? '' : name;
}

// "{stem}_抠图.png" in the output folder; a file without a stem is "img_{n}".
export function batchOutputPath(dir: string, path: string, n: number): string {
  const stem = fileStem(path) || `img_${n}`;
  const sep = dir.endsWith('/') || dir.endsWith('\\') ? '' : '/';
  return `${dir}${sep}${stem}_抠图.png`;
}

// The batch's result; the files that failed are named on a line of their own.
export function batchMessage(ok: number, failedFiles: readonly string[], dir: string): string {
  const failed = failedFiles.length;
  const head = `批量完成：成功 ${ok} 张` + (failed > 0 ? `，失败 ${failed} 张` : '') + ` → ${dir}`;
  if (failed === 0) return head;
  return `${head}\n失败文件：${failedFiles.map((f) => f.split(/[/\\]/).pop() || f).join('、')}`;
}

// The displayed width of the picture on the stage: the photograph fitted into the stage's free space
// (never enlarged) at 100 %, then scaled by the view zoom.
export function shownWidth(
  pictureWidth: number,
  pictureHeight: number,
  spaceWidth: number,
  spaceHeight: number,
  zoom: number,
): number {
  const fit =
    spaceWidth > 0 && spaceHeight > 0 && pictureWidth > 0 && pictureHeight > 0
      ? Math.min(1, spaceWidth / pictureWidth, spaceHeight / pictureHeight)
      : 1;
  return Math.max(1, Math.round(pictureWidth * fit)) * (zoom / 100);
}

// Three box passes each way over the alpha channel: close to a Gaussian of deviation `sigma`, and the same
// in every web view (canvas filters are not everywhere).
export function blurAlpha(rgba: Uint8ClampedArray, width: number, height: number, sigma: number): Float32Array {
  const n = width * height;
  let a = new Float32Array(n);
  for (let i = 0; i < n; i++) a[i] = rgba[i * 4 + 3];
  const r = Math.max(1, Math.round(sigma));
  const b = new Float32Array(n);
  for (let pass = 0; pass < 3; pass++) {
    boxLines(a, b, width, height, 1, width, r);
    boxLines(b, a, height, width, width, 1, r);
  }
  return a;
  function boxLines(src: Float32Array, dst: Float32Array, len: number, lines: number, step: number, lineStep: number, rad: number) {
    const span = 2 * rad + 1;
    for (let l = 0; l < lines; l++) {
      const base = l * lineStep;
      let sum = 0;
      for (let k = -rad; k <= rad; k++) sum += src[base + Math.min(len - 1, Math.max(0, k)) * step];
      for (let i = 0; i < len; i++) {
        dst[base + i * step] = sum / span;
        const out = Math.max(0, i - rad);
        const inn = Math.min(len - 1, i + rad + 1);
        sum += src[base + inn * step] - src[base + out * step];
      }
    }
  }
}

// The feathered edit: every alpha multiplied by the blurred alpha.
export function featherPixels(edit: Pixels, sigma: number): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(edit.data);
  if (!(sigma > 0.5)) return out;
  const blurred = blurAlpha(edit.data, edit.width, edit.height, sigma);
  for (let i = 0; i < blurred.length; i++) out[i * 4 + 3] = Math.round((out[i * 4 + 3] * blurred[i]) / 255);
  return out;
}
