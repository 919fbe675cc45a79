// Pure rules of the collage module: the document and its layers, the background geometry the engine
// uses, hit testing, magnetic alignment, the turned outline and its handles, scaling, perspective
// points, the layer records sent to the backend and the history. Nothing here touches the page or the
// backend.

export type Point = [number, number];
export type Fit = 'fit' | 'fill' | 'stretch';
export type Blend = '正常' | '正片叠底';

export interface Layer {
  id: number;
  path: string;
  name: string;
  w: number;
  h: number;
  x: number;
  y: number;
  rotation: number;
  scale: number;
  opacity: number;
  visible: boolean;
  locked: boolean;
  z: number;
  corner: number;
  fade: number;
  blend: Blend;
  strength: number;
  perspectiveEnabled: boolean;
  perspectivePoints: Point[] | null;
  perspectiveModified: boolean;
}

export interface Doc {
  bgPath: string;
  bgFit: Fit;
  canvasW: number;
  canvasH: number;
  bgW: number;
  bgH: number;
  layers: Layer[];
}

export const FITS: readonly { key: Fit; label: string }[] = [
  { key: 'fit', label: '适应' },
  { key: 'fill', label: '填充' },
  { key: 'stretch', label: '拉伸' },
];

export function startDoc(): Doc {
  return { bgPath: '', bgFit: 'fit', canvasW: 800, canvasH: 600, bgW: 0, bgH: 0, layers: [] };
}

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

export function round3(v: number): number {
  return Math.round(v * 1000) / 1000;
}

// The last path component, for either separator.
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

// A new layer for a picture of w × h: at most 80 % of the canvas, centred, on top.
export function newLayer(doc: Doc, id: number, path: string, w: number, h: number): Layer {
  const s = Math.min(1, (0.8 * doc.canvasW) / Math.max(1, w), (0.8 * doc.canvasH) / Math.max(1, h));
  return {
    id,
    path,
    name: baseName(path) || `图层 ${id}`,
    w,
    h,
    x: Math.round((doc.canvasW - w * s) / 2),
    y: Math.round((doc.canvasH - h * s) / 2),
    rotation: 0,
    scale: s,
    opacity: 1,
    visible: true,
    locked: false,
    z: doc.layers.length,
    corner: 1,
    fade: 0,
    blend: '正常',
    strength: 1,
    perspectiveEnabled: false,
    perspectivePoints: null,
    perspectiveModified: false,
  };
}

// ---- background geometry (the engine's rule) ----

export interface Geometry {
  sx: number;
  sy: number;
  offX: number;
  offY: number;
  cropX: number;
  cropY: number;
  // The output picture's size: the background's, else the canvas's.
  outW: number;
  outH: number;
}

export function geometry(doc: Doc): Geometry {
  const W = Math.max(doc.canvasW, 1);
  const H = Math.max(doc.canvasH, 1);
  if (!(doc.bgPath && doc.bgW > 0 && doc.bgH > 0)) {
    return { sx: 1, sy: 1, offX: 0, offY: 0, cropX: 0, cropY: 0, outW: doc.canvasW, outH: doc.canvasH };
  }
  const w = doc.bgW;
  const h = doc.bgH;
  const g: Geometry = { sx: 1, sy: 1, offX: 0, offY: 0, cropX: 0, cropY: 0, outW: w, outH: h };
  if (doc.bgFit === 'stretch') {
    g.sx = W / w;
    g.sy = H / h;
  } else if (doc.bgFit === 'fill') {
    const k = Math.max(W / w, H / h);
    const sw = Math.trunc(k * w);
    const sh = Math.trunc(k * h);
    g.sx = sw / w;
    g.sy = sh / h;
    g.cropX = Math.max(sw - W, 0) / 2;
    g.cropY = Math.max(sh - H, 0) / 2;
  } else {
    let k = Math.min(W / w, H / h);
    if (k > 1) k = Math.min(k, 2);
    const sw = Math.trunc(k * w);
    const sh = Math.trunc(k * h);
    g.sx = sw / w;
    g.sy = sh / h;
    g.offX = (W - sw) / 2;
    g.offY = (H - sh) / 2;
  }
  return g;
}

// Canvas units → background (output) pixels.
export function toBg(g: Geometry, [x, y]: Point): Point {
  return [(x - g.offX + g.cropX) / g.sx, (y - g.offY + g.cropY) / g.sy];
}

// Background (output) pixels → canvas units.
export function fromBg(g: Geometry, [x, y]: Point): Point {
  return [x * g.sx + g.offX - g.cropX, y * g.sy + g.offY - g.cropY];
}

// ---- layer boxes, outline and hit test ----

// The unrotated scaled size.
export function scaledSize(l: Layer): Point {
  return [l.w * l.scale, l.h * l.scale];
}

// The box the turned picture occupies: its top-left is (x, y), as the engine places it.
export function expandedSize(l: Layer): Point {
  const r = (l.rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(r));
  const s = Math.abs(Math.sin(r));
  return [(c * l.w + s * l.h) * l.scale, (s * l.w + c * l.h) * l.scale];
}

export function hasQuad(l: Layer): boolean {
  return l.perspectiveEnabled && l.perspectiveModified && (l.perspectivePoints?.length ?? 0) === 4;
}

export function centre(l: Layer): Point {
  const [bw, bh] = expandedSize(l);
  return [l.x + bw / 2, l.y + bh / 2];
}

// The picture's corners (top-left, top-right, bottom-right, bottom-left) turned as the engine turns it:
// a positive angle counter-clockwise on screen, about the centre of the expanded box.
export function corners(l: Layer): Point[] {
  const [cx, cy] = centre(l);
  const [w, h] = scaledSize(l);
  const r = (l.rotation * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return [
    [-w / 2, -h / 2],
    [w / 2, -h / 2],
    [w / 2, h / 2],
    [-w / 2, h / 2],
  ].map(([dx, dy]) => [cx + c * dx + s * dy, cy - s * dx + c * dy] as Point);
}

function inside([px, py]: Point, [x0, y0]: Point, [x1, y1]: Point): boolean {
  return px >= x0 && px <= x1 && py >= y0 && py <= y1;
}

export function hitBox(l: Layer): [Point, Point] {
  if (hasQuad(l)) {
    const pts = l.perspectivePoints!;
    const xs = pts.map((p) => p[0]);
    const ys = pts.map((p) => p[1]);
    return [
      [Math.min(...xs), Math.min(...ys)],
      [Math.max(...xs), Math.max(...ys)],
    ];
  }
  const [bw, bh] = expandedSize(l);
  return [
    [l.x, l.y],
    [l.x + bw, l.y + bh],
  ];
}

// The topmost visible layer under a canvas point.
export function hitTest(layers: Layer[], p: Point): Layer | null {
  for (let i = layers.length - 1; i >= 0; i--) {
    const l = layers[i];
    if (!l.visible) continue;
    const [a, b] = hitBox(l);
    if (inside(p, a, b)) return l;
  }
  return null;
}

// ---- magnetic alignment ----

export interface Guide {
  axis: 'x' | 'y';
  at: number;
}

export const SNAP = 6;

type Kind = 'edge' | 'far' | 'center' | 'attach';

function snapAxis(pos: number, size: number, extent: number, others: [number, number][]): { value: number; guide: number } | null {
  const candidates: [number, Kind][] = [
    [0, 'edge'],
    [extent - size, 'far'],
    [(extent - size) / 2, 'center'],
  ];
  for (const [a, sa] of others) candidates.push([a, 'edge'], [a + sa - size, 'far'], [a + sa, 'attach']);
  let best: [number, Kind] | null = null;
  for (const c of candidates) {
    const d = Math.abs(c[0] - pos);
    if (d > SNAP) continue;
    if (best === null || d < Math.abs(best[0] - pos)) best = c;
  }
  if (!best) return null;
  const [v, kind] = best;
  const guide = kind === 'far' ? v + size : kind === 'center' ? v + size / 2 : v;
  return { value: v, guide };
}

// The dragged layer's position pulled to the canvas's or another visible layer's edges, centre or
// far side within 6 units, with the guide lines of the matches.
export function snap(doc: Doc, layer: Layer, pos: Point): { pos: Point; guides: Guide[] } {
  const [g, z] = scaledSize(layer);
  const others = doc.layers.filter((o) => o.id !== layer.id && o.visible);
  const sx = snapAxis(pos[0], g, doc.canvasW, others.map((o) => [o.x, o.w * o.scale]));
  const sy = snapAxis(pos[1], z, doc.canvasH, others.map((o) => [o.y, o.h * o.scale]));
  const guides: Guide[] = [];
  if (sx) guides.push({ axis: 'x', at: sx.guide });
  if (sy) guides.push({ axis: 'y', at: sy.guide });
  return { pos: [sx ? sx.value : pos[0], sy ? sy.value : pos[1]], guides };
}

// ---- scaling and perspective ----

export function rectPoints(l: Layer): Point[] {
  const [w, h] = scaledSize(l);
  return [
    [l.x, l.y],
    [l.x + w, l.y],
    [l.x + w, l.y + h],
    [l.x, l.y + h],
  ];
}

// Sets a new scale; perspective points follow (unmoved ones are reset to the new rectangle, moved ones
// scale about the layer's position).
export function setScale(l: Layer, scale: number): void {
  const old = l.scale;
  l.scale = scale;
  if (!l.perspectiveEnabled || !l.perspectivePoints) return;
  if (!l.perspectiveModified) {
    l.perspectivePoints = rectPoints(l);
    return;
  }
  const k = old === 0 ? 1 : scale / old;
  l.perspectivePoints = l.perspectivePoints.map(([px, py]) => [l.x + (px - l.x) * k, l.y + (py - l.y) * k]);
}

// One wheel notch on a layer: ×1.1 up, ×0.9 down, three decimals, 0.1 … 3.
export function wheelScale(scale: number, up: boolean): number {
  return clamp(round3(scale * (up ? 1.1 : 0.9)), 0.1, 3);
}

// One wheel notch on the view: ×1.15 up, ÷1.15 down, 0.1 … 20.
export function wheelZoom(zoom: number, up: boolean): number {
  return clamp(up ? zoom * 1.15 : zoom / 1.15, 0.1, 20);
}

export interface HandleDrag {
  anchor: Point;
  d0: number;
  startScale: number;
  startCentre: Point;
}

export function startHandleDrag(l: Layer, handle: number): HandleDrag {
  const cs = corners(l);
  const anchor = cs[(handle + 2) % 4];
  const h = cs[handle];
  return {
    anchor,
    d0: Math.max(1, Math.hypot(h[0] - anchor[0], h[1] - anchor[1])),
    startScale: l.scale,
    startCentre: centre(l),
  };
}

// Scales the layer about the opposite corner so that the dragged corner follows the pointer.
export function dragHandle(l: Layer, d: HandleDrag, pointer: Point): void {
  const f = Math.max(0.05, Math.hypot(pointer[0] - d.anchor[0], pointer[1] - d.anchor[1]) / d.d0);
  setScale(l, clamp(round3(d.startScale * f), 0.1, 8));
  const cx = d.anchor[0] + f * (d.startCentre[0] - d.anchor[0]);
  const cy = d.anchor[1] + f * (d.startCentre[1] - d.anchor[1]);
  const [bw, bh] = expandedSize(l);
  const x = Math.round(cx - bw / 2);
  const y = Math.round(cy - bh / 2);
  moveBy(l, x - l.x, y - l.y);
}

// Moves a layer and its perspective points by whole units.
export function moveBy(l: Layer, dx: number, dy: number): void {
  l.x += dx;
  l.y += dy;
  if (l.perspectivePoints && l.perspectivePoints.length === 4 && (dx !== 0 || dy !== 0)) {
    l.perspectivePoints = l.perspectivePoints.map(([px, py]) => [px + dx, py + dy]);
  }
}

export function setPerspective(l: Layer, on: boolean): void {
  l.perspectiveEnabled = on;
  if (on && (l.perspectivePoints?.length ?? 0) !== 4) {
    l.perspectivePoints = rectPoints(l);
    l.perspectiveModified = false;
  }
}

export function resetPerspective(l: Layer): void {
  if (!l.perspectiveEnabled) return;
  l.perspectivePoints = rectPoints(l);
  l.perspectiveModified = false;
}

export function movePoint(doc: Doc, l: Layer, i: number, [x, y]: Point): void {
  if (!l.perspectivePoints) return;
  l.perspectivePoints[i] = [clamp(Math.round(x), 0, doc.canvasW), clamp(Math.round(y), 0, doc.canvasH)];
  l.perspectiveModified = true;
}

// ---- the records sent to the backend ----

export interface LayerSpec {
  path: string;
  x: number;
  y: number;
  rotation: number;
  scale: number;
  opacity: number;
  visible: boolean;
  zIndex: number;
  cornerRadius: number;
  edgeFadeRadius: number;
  blendMode: string;
  blendStrength: number;
  perspectiveEnabled: boolean;
  perspectivePoints: Point[];
}

export function layerSpec(l: Layer): LayerSpec {
  const warp = hasQuad(l);
  return {
    path: l.path,
    x: Math.round(l.x),
    y: Math.round(l.y),
    rotation: l.rotation,
    scale: l.scale,
    opacity: l.opacity,
    visible: l.visible,
    zIndex: l.z,
    cornerRadius: Math.round(l.corner),
    edgeFadeRadius: Math.round(l.fade),
    blendMode: l.blend,
    blendStrength: l.strength,
    perspectiveEnabled: warp,
    perspectivePoints: warp ? l.perspectivePoints!.map(([x, y]) => [x, y] as Point) : [],
  };
}

export function renderArgs(doc: Doc): Record<string, unknown> {
  return {
    layers: doc.layers.map(layerSpec),
    bgPath: doc.bgPath ? doc.bgPath : null,
    bgFit: doc.bgFit,
    canvasW: doc.canvasW,
    canvasH: doc.canvasH,
  };
}

// ---- editing helpers ----

export function copyLayer(l: Layer): Layer {
  return { ...l, perspectivePoints: l.perspectivePoints ? l.perspectivePoints.map(([x, y]) => [x, y] as Point) : null };
}

// The clipboard's layer as a new layer: 20 units right and down, " 副本" added.
export function pasted(l: Layer, id: number): Layer {
  const c = copyLayer(l);
  c.id = id;
  c.name = `${l.name} 副本`;
  c.x += 20;
  c.y += 20;
  if (c.perspectivePoints) c.perspectivePoints = c.perspectivePoints.map(([x, y]) => [x + 20, y + 20]);
  return c;
}

export function renumber(layers: Layer[]): void {
  layers.forEach((l, i) => (l.z = i));
}

// The name of a cut-out: the old name without its last extension, trimmed, with "_抠图".
export function matteName(name: string): string {
  const dot = name.lastIndexOf('.');
  return `${(dot > 0 ? name.slice(0, dot) : name).trim()}_抠图`;
}

// "宽" / "高" fields: the rounded input within 8 … 4000 (8 when not a number) over the source side.
export function sideScale(input: number, side: number): number {
  const v = Number.isFinite(input) ? clamp(Math.round(input), 8, 4000) : 8;
  return clamp(v / Math.max(1, side), 0.1, 8);
}

// Canvas size fields: max(64, round(v)), 64 when not a number.
export function canvasSide(input: number): number {
  return Number.isFinite(input) ? Math.max(64, Math.round(input)) : 64;
}

// ---- history ----

export interface Snapshot {
  layers: Layer[];
  bgPath: string;
  bgFit: Fit;
  canvasW: number;
  canvasH: number;
  bgW: number;
  bgH: number;
}

export const HISTORY_LIMIT = 20;

export function snapshotOf(doc: Doc): Snapshot {
  return {
    layers: doc.layers.map(copyLayer),
    bgPath: doc.bgPath,
    bgFit: doc.bgFit,
    canvasW: doc.canvasW,
    canvasH: doc.canvasH,
    bgW: doc.bgW,
    bgH: doc.bgH,
  };
}

export function sameSnapshot(a: Snapshot, b: Snapshot): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// At most 20 snapshots and a cursor on the one last restored or recorded.
export class History {
  items: Snapshot[] = [];
  cursor = -1;

  // A snapshot equal to the one under the cursor (a click that moved nothing) adds no step; either way
  // what redo could reach is dropped, as a new edit starts here.
  record(s: Snapshot): void {
    this.items = this.items.slice(0, this.cursor + 1);
    if (this.cursor >= 0 && sameSnapshot(this.items[this.cursor], s)) return;
    this.items.push(s);
    while (this.items.length > HISTORY_LIMIT) this.items.shift();
    this.cursor = this.items.length - 1;
  }

  get canUndo(): boolean {
    return this.cursor > 0;
  }

  // Whether undo can do anything from this state (it may first keep the state itself).
  canUndoFrom(current: Snapshot): boolean {
    if (this.canUndo) return true;
    return this.cursor === 0 && this.items.length === 1 && !sameSnapshot(this.items[0], current);
  }

  get canRedo(): boolean {
    return this.cursor < this.items.length - 1;
  }

  // Edits record the state before them, so the state after the last edit is in no snapshot yet: undo
  // keeps it first, so that undo goes back exactly one edit and redo can return to it.
  undo(current: Snapshot): Snapshot | null {
    if (this.cursor === this.items.length - 1 && this.cursor >= 0 && !sameSnapshot(this.items[this.cursor], current)) {
      this.record(current);
    }
    if (!this.canUndo) return null;
    this.cursor--;
    return this.items[this.cursor];
  }

  redo(): Snapshot | null {
    if (!this.canRedo) return null;
    this.cursor++;
    return this.items[this.cursor];
  }
}

// The default file name of an export.
export function exportName(doc: Doc, jpeg: boolean): string {
  return `拼图_${doc.canvasW}x${doc.canvasH}${jpeg ? '.jpg' : '.png'}`;
}
