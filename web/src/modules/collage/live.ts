// The rules of the page's own picture of a layer in motion: which pieces of the collage a gesture draws
// with and when a kept piece is still good, where the layer's picture lands on the view for the layer's
// present position, scale or corners, and the triangle mesh that bends a picture onto four corners.
// Pure: the drawing itself is in liveview.ts.
import type { Pixels } from '../../lib/rgba';
import { type Doc, type Geometry, type Layer, type Point, hasQuad, layerSpec, renderArgs, toBg } from './logic';

// What the pointer is doing to the layer: moving it, scaling it by a corner handle, or moving one of its
// perspective corners.
export type LiveKind = 'move' | 'handle' | 'point';

// The collage under the layer; what the layers over it do to the colours under them (a scale, then a
// sum: one picture over the other); the layer's finished picture; and its scaled and turned picture
// before any warp.
export type PieceName = 'below' | 'above' | 'layer' | 'turned';

// A moving or scaled layer keeps its finished picture; moving a corner bends the turned picture.
export function piecesFor(kind: LiveKind, doc: Doc, layer: Layer): PieceName[] {
  const index = doc.layers.indexOf(layer);
  const over = doc.layers.some((l, i) => i !== index && l.visible && (l.z > layer.z || (l.z === layer.z && i > index)));
  return ['below', ...(over ? (['above'] as const) : []), kind === 'point' ? 'turned' : 'layer'];
}

// The text that changes whenever a piece would: the collage and, for the layer's own pieces, the
// layer's record without its place (a moved layer keeps its picture; warp corners count relative to it).
export function pieceKey(piece: PieceName, doc: Doc, layer: Layer): string {
  const args = renderArgs(doc);
  const index = doc.layers.indexOf(layer);
  const spec = layerSpec(layer);
  const own = {
    ...spec,
    x: 0,
    y: 0,
    perspectivePoints: spec.perspectivePoints.map(([x, y]) => [x - spec.x, y - spec.y]),
  };
  const { bgPath, bgFit, canvasW, canvasH } = args;
  if (piece === 'turned') {
    return JSON.stringify([piece, bgPath, canvasW, canvasH, spec.path, spec.rotation, spec.scale, spec.opacity]);
  }
  if (piece === 'layer') return JSON.stringify([piece, bgPath, bgFit, canvasW, canvasH, own]);
  const others = (args.layers as unknown[]).map((l, i) => (i === index ? { z: spec.zIndex } : l));
  return JSON.stringify([piece, bgPath, bgFit, canvasW, canvasH, index, others]);
}

// a, b, c, d, e, f as the canvas's setTransform takes them: x' = a·x + c·y + e, y' = b·x + d·y + f.
export type Matrix = [number, number, number, number, number, number];

// How the collage's output picture sits on the live view: the view position of output pixel (0, 0),
// view pixels per output pixel, and output pixels per background pixel (the preview reduction).
export interface ViewPlace {
  left: number;
  top: number;
  k: number;
  f: number;
}

// Canvas units → view pixels.
export function toView(g: Geometry, v: ViewPlace, p: Point): Point {
  const [bx, by] = toBg(g, p);
  return [v.left + bx * v.f * v.k, v.top + by * v.f * v.k];
}

// The offset from the layer's position to its finished picture's top-left corner: a warp grows a
// margin of up to 50 output pixels before its corners.
export function warpOffset(l: Layer, f: number): Point {
  if (!hasQuad(l)) return [0, 0];
  const pts = l.perspectivePoints!;
  const x = Math.round(l.x * f);
  const y = Math.round(l.y * f);
  const mx = Math.min(...pts.map((p) => Math.round(p[0] * f) - x));
  const my = Math.min(...pts.map((p) => Math.round(p[1] * f) - y));
  return [(0 - Math.trunc(Math.max(50 - mx, 0))) / f, (0 - Math.trunc(Math.max(50 - my, 0))) / f];
}

// The matrix that lays the layer's finished picture (made at `startScale`, `side` picture pixels per
// output pixel) on the view for the layer's present position and scale.
export function layerMatrix(g: Geometry, v: ViewPlace, l: Layer, startScale: number, side = 1): Matrix {
  const [dx, dy] = warpOffset(l, v.f);
  const [ex, ey] = toView(g, v, [l.x + dx, l.y + dy]);
  const k = (v.k * (startScale > 0 ? l.scale / startScale : 1)) / side;
  return [k, 0, 0, k, ex, ey];
}

// A 3 × 3 projective map, row by row: (x, y) → ((m0·x + m1·y + m2) / w, (m3·x + m4·y + m5) / w) with
// w = m6·x + m7·y + m8.
export type Mat3 = [number, number, number, number, number, number, number, number, number];

// The projective map of the rectangle 0…w × 0…h onto four corners (top-left, top-right, bottom-right,
// bottom-left), or null when the corners admit none.
export function quadHomography(w: number, h: number, quad: Point[]): Mat3 | null {
  const [[x0, y0], [x1, y1], [x2, y2], [x3, y3]] = quad;
  const sx = x0 - x1 + x2 - x3;
  const sy = y0 - y1 + y2 - y3;
  const dx1 = x1 - x2;
  const dx2 = x3 - x2;
  const dy1 = y1 - y2;
  const dy2 = y3 - y2;
  const det = dx1 * dy2 - dx2 * dy1;
  if (Math.abs(det) < 1e-12 || !(w > 0 && h > 0)) return null;
  const g = (sx * dy2 - dx2 * sy) / det;
  const k = (dx1 * sy - sx * dy1) / det;
  return [
    (x1 - x0 + g * x1) / w,
    (x3 - x0 + k * x3) / h,
    x0,
    (y1 - y0 + g * y1) / w,
    (y3 - y0 + k * y3) / h,
    y0,
    g / w,
    k / h,
    1,
  ];
}

export function applyMat3(m: Mat3, [x, y]: Point): Point {
  const d = m[6] * x + m[7] * y + m[8];
  return [(m[0] * x + m[1] * y + m[2]) / d, (m[3] * x + m[4] * y + m[5]) / d];
}

// The inverse map, or null for a singular one.
export function invert3(m: Mat3): Mat3 | null {
  const [a, b, c, d, e, f, g, h, i] = m;
  const A = e * i - f * h;
  const B = -(d * i - f * g);
  const C = d * h - e * g;
  const det = a * A + b * B + c * C;
  if (!Number.isFinite(det) || Math.abs(det) < 1e-18) return null;
  return [
    A / det,
    -(b * i - c * h) / det,
    (b * f - c * e) / det,
    B / det,
    (a * i - c * g) / det,
    -(a * f - c * d) / det,
    C / det,
    -(a * h - b * g) / det,
    (a * e - b * d) / det,
  ];
}

// Fills `out` (a box of the view whose top-left is at (left, top)) with the picture bent by `inverse`,
// the map from view positions back to picture positions: each pixel centre is mapped back and sampled
// bilinearly (weights in 1/256); pixels that fall outside the picture stay clear. Pixels move as whole
// 32-bit words: this runs for every pixel of every frame of a corner's drag.
export function warpBilinear(out: Pixels, left: number, top: number, src: Pixels, inverse: Mat3): void {
  const { width, height } = out;
  const o32 = new Uint32Array(out.data.buffer, out.data.byteOffset, width * height);
  const s32 = new Uint32Array(src.data.buffer, src.data.byteOffset, src.width * src.height);
  const sw = src.width;
  const sh = src.height;
  const [m0, m1, m2, m3, m4, m5, m6, m7, m8] = inverse;
  o32.fill(0);
  for (let j = 0; j < height; j++) {
    const ys = top + j + 0.5;
    const xs0 = left + 0.5;
    // Numerators and denominator are linear along the row.
    let nx = m0 * xs0 + m1 * ys + m2;
    let ny = m3 * xs0 + m4 * ys + m5;
    let dn = m6 * xs0 + m7 * ys + m8;
    let o = j * width;
    for (let i = 0; i < width; i++, o++, nx += m0, ny += m3, dn += m6) {
      const r = 1 / dn;
      const u = nx * r;
      const v = ny * r;
      if (!(u >= 0 && v >= 0 && u < sw && v < sh)) continue;
      const x0 = u | 0;
      const y0 = v | 0;
      const dx = x0 + 1 < sw ? 1 : 0;
      const dy = y0 + 1 < sh ? sw : 0;
      const fx = ((u - x0) * 256) | 0;
      const fy = ((v - y0) * 256) | 0;
      const k = y0 * sw + x0;
      const a = s32[k];
      const b = s32[k + dx];
      const c = s32[k + dy];
      const d = s32[k + dy + dx];
      const w00 = (256 - fx) * (256 - fy);
      const w10 = fx * (256 - fy);
      const w01 = (256 - fx) * fy;
      const w11 = fx * fy;
      const c0 = (w00 * (a & 255) + w10 * (b & 255) + w01 * (c & 255) + w11 * (d & 255) + 32768) >>> 16;
      const c1 = (w00 * ((a >>> 8) & 255) + w10 * ((b >>> 8) & 255) + w01 * ((c >>> 8) & 255) + w11 * ((d >>> 8) & 255) + 32768) >>> 16;
      const c2 =
        (w00 * ((a >>> 16) & 255) + w10 * ((b >>> 16) & 255) + w01 * ((c >>> 16) & 255) + w11 * ((d >>> 16) & 255) + 32768) >>> 16;
      const c3 = (w00 * (a >>> 24) + w10 * (b >>> 24) + w01 * (c >>> 24) + w11 * (d >>> 24) + 32768) >>> 16;
      o32[o] = (c0 | (c1 << 8) | (c2 << 16) | (c3 << 24)) >>> 0;
    }
  }
}
