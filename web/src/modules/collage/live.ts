// The rules of the page's own picture of a layer in motion: which pieces of the collage a gesture draws
// with and when a kept piece is still good, where the layer's picture lands on the view for the layer's
// present position, scale or corners, and the triangle mesh that bends a picture onto four corners.
// Pure: the drawing itself is in liveview.ts.
import { type Doc, type Geometry, type Layer, type Point, hasQuad, layerSpec, renderArgs, toBg } from './logic';

// What the pointer is doing to the layer: moving it, scaling it by a corner handle, or moving one of its
// perspective corners.
export type LiveKind = 'move' | 'handle' | 'point';

// The collage under the layer, over it (on a clear picture), the layer's finished picture, and its
// scaled and turned picture before any warp.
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

// The affine map taking the three source points onto the three destination points.
export function affine(src: [Point, Point, Point], dst: [Point, Point, Point]): Matrix | null {
  const [[x0, y0], [x1, y1], [x2, y2]] = src;
  const det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (Math.abs(det) < 1e-12) return null;
  const solve = (v0: number, v1: number, v2: number): [number, number, number] => {
    const p = ((v1 - v0) * (y2 - y0) - (v2 - v0) * (y1 - y0)) / det;
    const q = ((x1 - x0) * (v2 - v0) - (x2 - x0) * (v1 - v0)) / det;
    return [p, q, v0 - p * x0 - q * y0];
  };
  const [a, c, e] = solve(dst[0][0], dst[1][0], dst[2][0]);
  const [b, d, f] = solve(dst[0][1], dst[1][1], dst[2][1]);
  return [a, b, c, d, e, f];
}

// The projective map of the rectangle 0…w × 0…h onto four corners (top-left, top-right, bottom-right,
// bottom-left), or null when the corners admit none.
export function quadMap(w: number, h: number, quad: Point[]): ((u: number, v: number) => Point) | null {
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
  const hh = (dx1 * sy - sx * dy1) / det;
  const a = x1 - x0 + g * x1;
  const b = x3 - x0 + hh * x3;
  const d = y1 - y0 + g * y1;
  const e = y3 - y0 + hh * y3;
  return (u, v) => {
    const s = u / w;
    const t = v / h;
    const den = g * s + hh * t + 1;
    return [(a * s + b * t + x0) / den, (d * s + e * t + y0) / den];
  };
}

// One triangle of the mesh: its corners on the view (to clip to) and the map from picture pixels.
export interface MeshPiece {
  clip: [Point, Point, Point];
  matrix: Matrix;
}

// The picture of w × h cut into n × n cells, each cell two triangles mapped flat onto the bent picture.
// Each clip triangle is grown by half a pixel so that neighbours leave no seam.
export function quadMesh(w: number, h: number, quad: Point[], n: number): MeshPiece[] {
  const map = quadMap(w, h, quad);
  if (!map) return [];
  const grid: Point[][] = [];
  for (let j = 0; j <= n; j++) {
    const row: Point[] = [];
    for (let i = 0; i <= n; i++) row.push(map((i / n) * w, (j / n) * h));
    grid.push(row);
  }
  const pieces: MeshPiece[] = [];
  const src = (i: number, j: number): Point => [(i / n) * w, (j / n) * h];
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      for (const tri of [
        [
          [i, j],
          [i + 1, j],
          [i + 1, j + 1],
        ],
        [
          [i, j],
          [i + 1, j + 1],
          [i, j + 1],
        ],
      ]) {
        const s = tri.map(([a, b]) => src(a, b)) as [Point, Point, Point];
        const d = tri.map(([a, b]) => grid[b][a]) as [Point, Point, Point];
        const matrix = affine(s, d);
        if (matrix) pieces.push({ clip: grow(d, 0.5), matrix });
      }
    }
  }
  return pieces;
}

// A triangle moved outwards from its centre by `by` pixels at each corner.
function grow(t: [Point, Point, Point], by: number): [Point, Point, Point] {
  const cx = (t[0][0] + t[1][0] + t[2][0]) / 3;
  const cy = (t[0][1] + t[1][1] + t[2][1]) / 3;
  return t.map(([x, y]) => {
    const len = Math.hypot(x - cx, y - cy) || 1;
    return [x + ((x - cx) / len) * by, y + ((y - cy) / len) * by];
  }) as [Point, Point, Point];
}
