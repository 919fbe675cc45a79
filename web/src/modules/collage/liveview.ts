// The page's own picture of a layer in motion, on a canvas laid over the rendered collage while a drag,
// a handle or a perspective corner moves faster than renders come back. The pieces (the collage under
// and over the layer, the layer's picture) come from the engine once per gesture and are scaled to the
// view once; every display frame then costs a few plain draws. The engine's render of the final state
// replaces this picture as soon as it is on the main canvas.
import { readFrame, type Pixels } from '../../lib/rgba';
import {
  type LiveKind,
  type Matrix,
  type PieceName,
  type ViewPlace,
  invert3,
  layerMatrix,
  pieceKey,
  piecesFor,
  quadHomography,
  toView,
  warpBilinear,
} from './live';
import { type Doc, type Geometry, type Layer, type Point } from './logic';

type Surface = HTMLCanvasElement;

// [left, top, right, bottom] in view pixels.
type Box = [number, number, number, number];

interface Place {
  key: string;
  below: Surface | null;
  // What the layers over the moving one do to it and everything under it: a scale, then a sum.
  scale: Surface | null;
  add: Surface | null;
  layer: Surface | null;
  // Picture pixels of the layer copy per picture pixel of the piece.
  q: number;
  // The copy's pixels, for bending it onto perspective corners.
  pixels: Pixels | null;
}

function unite(a: Box, b: Box): Box {
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
}

interface Kept {
  key: string;
  picture: Promise<Surface | null>;
}

interface Gesture {
  kind: LiveKind;
  id: number;
  startScale: number;
  blend: { multiply: boolean; strength: number };
  pieces: Partial<Record<PieceName, Surface | null>>;
  ready: boolean;
}

function surface(width: number, height: number): Surface {
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.round(width));
  c.height = Math.max(1, Math.round(height));
  return c;
}

// A pixel answer on a canvas of its own; null for an empty or short one.
function frameSurface(bytes: ArrayBuffer): Surface | null {
  const frame = readFrame(bytes);
  if (!frame || frame.width === 0 || frame.height === 0) return null;
  const c = surface(frame.width, frame.height);
  const pixels = new Uint8ClampedArray(frame.data);
  c.getContext('2d')?.putImageData(new ImageData(pixels, frame.width, frame.height), 0, 0);
  return c;
}

// The stage's checkerboard under transparent parts of the collage (as the rendered canvas shows it, from
// its top-left corner): drawn once into the picture under the moving layer, so that no frame paints it.
const BOARD_TILE = 16;
const BOARD_DARK = '#1f2026';
const BOARD_LIGHT = '#2a2c33';

function checkerboard(ctx: CanvasRenderingContext2D, left: number, top: number, width: number, height: number): void {
  const half = BOARD_TILE / 2;
  ctx.fillStyle = BOARD_DARK;
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = BOARD_LIGHT;
  const x0 = left - Math.ceil(left / BOARD_TILE) * BOARD_TILE;
  const y0 = top - Math.ceil(top / BOARD_TILE) * BOARD_TILE;
  ctx.beginPath();
  for (let y = y0; y < height; y += BOARD_TILE) {
    for (let x = x0; x < width; x += BOARD_TILE) {
      ctx.rect(x + half, y, half, half);
      ctx.rect(x, y + half, half, half);
    }
  }
  ctx.fill();
}

// A surface scaled smoothly by k (a copy made once, so that each frame only moves it).
function scaled(src: Surface, k: number): Surface {
  const out = surface(src.width * k, src.height * k);
  const ctx = out.getContext('2d');
  if (ctx) {
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(src, 0, 0, out.width, out.height);
  }
  return out;
}

export class LiveView {
  // The overlay canvas and the rendered collage under it.
  view: HTMLCanvasElement | null = null;
  main: HTMLCanvasElement | null = null;
  // Whether the overlay is up (it stays up after the gesture until the engine's picture is drawn).
  shown = false;

  #kept = new Map<PieceName, Kept>();
  #gesture: Gesture | null = null;
  #place: Place | null = null;
  // The last frame's layer box; a new place or gesture draws everything once.
  #last: Box | null = null;
  #fresh = true;
  // The bent picture of a perspective corner's drag, and the canvas it is drawn through.
  #bent: ImageData | null = null;
  #scratch: Surface | null = null;

  constructor(private fetchPiece: (piece: PieceName, index: number) => Promise<ArrayBuffer>) {}

  get active(): boolean {
    return this.#gesture !== null;
  }

  // Starts a gesture on a layer: fetches (or reuses) its pieces; the overlay comes up once they are here.
  // Resolves false when a piece cannot be had (the caller then renders as before).
  async begin(kind: LiveKind, doc: Doc, layer: Layer): Promise<boolean> {
    const gesture: Gesture = {
      kind,
      id: layer.id,
      startScale: layer.scale,
      blend: { multiply: layer.blend === '正片叠底', strength: layer.strength },
      pieces: {},
      ready: false,
    };
    this.#gesture = gesture;
    this.#place = null;
    this.#fresh = true;
    const index = doc.layers.indexOf(layer);
    const names = piecesFor(kind, doc, layer);
    try {
      const got = await Promise.all(names.map((name) => this.#piece(name, pieceKey(name, doc, layer), index)));
      if (this.#gesture !== gesture) return true;
      names.forEach((name, i) => (gesture.pieces[name] = got[i]));
      if (!gesture.pieces.below) throw new Error('no picture under the layer');
      gesture.ready = true;
      return true;
    } catch {
      if (this.#gesture === gesture) this.#gesture = null;
      return false;
    }
  }

  #piece(name: PieceName, key: string, index: number): Promise<Surface | null> {
    const kept = this.#kept.get(name);
    if (kept && kept.key === key) return kept.picture;
    const picture = this.fetchPiece(name, index).then(frameSurface);
    this.#kept.set(name, { key, picture });
    picture.catch(() => {
      if (this.#kept.get(name)?.picture === picture) this.#kept.delete(name);
    });
    return picture;
  }

  // Ends the gesture; the overlay stays until hide().
  release(): void {
    this.#gesture = null;
  }

  hide(): void {
    if (this.#gesture) return;
    this.shown = false;
    if (this.view) this.view.style.display = 'none';
    if (this.main) this.main.style.visibility = '';
  }

  draw(doc: Doc, g: Geometry): void {
    const gesture = this.#gesture;
    const view = this.view;
    const main = this.main;
    if (!gesture || !gesture.ready || !view || !main || main.width === 0 || !view.parentElement) return;
    const layer = doc.layers.find((l) => l.id === gesture.id);
    if (!layer) return;
    const ctx = view.getContext('2d');
    if (!ctx) return;
    // The collage's box and the part of it the stage shows (zoomed in, only that part is drawn).
    const r = main.getBoundingClientRect();
    const box = view.parentElement.getBoundingClientRect();
    const left = Math.max(r.left, box.left);
    const top = Math.max(r.top, box.top);
    const right = Math.min(r.right, box.right);
    const bottom = Math.min(r.bottom, box.bottom);
    if (right - left < 1 || bottom - top < 1) return;
    const w = Math.round(right - left);
    const h = Math.round(bottom - top);
    const place: ViewPlace = {
      left: r.left - left,
      top: r.top - top,
      k: r.width / main.width,
      f: main.width / Math.max(1, g.outW),
    };
    const key = [w, h, place.left, place.top, place.k].join(' ');
    if (!this.#place || this.#place.key !== key) {
      if (view.width !== w) view.width = w;
      if (view.height !== h) view.height = h;
      const s = view.style;
      s.left = `${left - box.left}px`;
      s.top = `${top - box.top}px`;
      s.width = `${w}px`;
      s.height = `${h}px`;
      // A piece (or one of its halves, top or bottom) laid on the view.
      const fit = (src: Surface | null | undefined, part: 'all' | 'top' | 'bottom', board = false) => {
        if (!src) return null;
        const out = surface(w, h);
        const c = out.getContext('2d');
        if (c) {
          if (board) checkerboard(c, place.left, place.top, w, h);
          c.imageSmoothingQuality = 'high';
          const sh = part === 'all' ? src.height : src.height / 2;
          c.drawImage(src, 0, part === 'bottom' ? sh : 0, src.width, sh, place.left, place.top, r.width, r.height);
        }
        return out;
      };
      const own = gesture.pieces.layer ?? gesture.pieces.turned ?? null;
      this.#fresh = true;
      this.#place = {
        key,
        below: fit(gesture.pieces.below, 'all', true),
        scale: fit(gesture.pieces.above, 'top'),
        add: fit(gesture.pieces.above, 'bottom'),
        layer: own ? scaled(own, Math.min(1, place.k)) : null,
        q: Math.min(1, place.k),
        pixels: null,
      };
      const copy = this.#place.layer;
      if (gesture.kind === 'point' && copy) {
        this.#place.pixels = copy.getContext('2d')?.getImageData(0, 0, copy.width, copy.height) ?? null;
      }
    }
    const p = this.#place;
    // Only what changed is drawn again (where the layer was and where it is now): the web view then
    // repaints and sends on only that part of the page.
    const bounds = p.layer && layer.visible ? this.#bounds(p, g, place, layer, gesture) : null;
    let damage = bounds;
    if (!this.#fresh && this.#last && damage) damage = unite(damage, this.#last);
    if (this.#fresh || !damage) damage = [0, 0, w, h];
    this.#fresh = false;
    this.#last = bounds;
    const [x0, y0, x1, y1] = damage;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(x0, y0, x1 - x0, y1 - y0);
    ctx.clip();
    ctx.clearRect(x0, y0, x1 - x0, y1 - y0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    if (p.below) ctx.drawImage(p.below, 0, 0);
    if (p.layer && layer.visible && bounds) this.#drawLayer(ctx, p, g, place, layer, gesture, bounds);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    if (p.scale && p.add) {
      ctx.globalCompositeOperation = 'multiply';
      ctx.drawImage(p.scale, 0, 0);
      ctx.globalCompositeOperation = 'lighter';
      ctx.drawImage(p.add, 0, 0);
    }
    ctx.restore();
    if (!this.shown) {
      // The rendered collage under the overlay is left out of painting meanwhile: the web view would
      // otherwise scale its whole picture again for every frame of the overlay. (It keeps the pointer:
      // the drag has captured it.)
      this.shown = true;
      view.style.display = 'block';
      main.style.visibility = 'hidden';
    }
  }

  // The view box the layer's picture covers (a pixel more on every side), as [left, top, right, bottom].
  #bounds(p: Place, g: Geometry, place: ViewPlace, layer: Layer, gesture: Gesture): Box {
    let pts: Point[];
    if (gesture.kind === 'point' && layer.perspectivePoints?.length === 4) {
      pts = layer.perspectivePoints.map((pt) => toView(g, place, pt));
    } else {
      const [a, , , d, e, f] = layerMatrix(g, place, layer, gesture.startScale, p.q);
      const w = p.layer!.width;
      const h = p.layer!.height;
      pts = [
        [e, f],
        [e + a * w, f + d * h],
      ];
    }
    const xs = pts.map((q) => q[0]);
    const ys = pts.map((q) => q[1]);
    return [
      Math.floor(Math.min(...xs)) - 1,
      Math.floor(Math.min(...ys)) - 1,
      Math.ceil(Math.max(...xs)) + 1,
      Math.ceil(Math.max(...ys)) + 1,
    ];
  }

  // The layer over what lies under it; a multiply layer as the engine mixes it: the product, then the
  // layer's own colours over it by 1 − strength.
  #drawLayer(
    ctx: CanvasRenderingContext2D,
    p: Place,
    g: Geometry,
    place: ViewPlace,
    layer: Layer,
    gesture: Gesture,
    box: Box,
  ): void {
    let source: CanvasImageSource;
    let at: Matrix;
    if (gesture.kind === 'point' && layer.perspectivePoints?.length === 4) {
      const bent = this.#bend(p, layer.perspectivePoints.map((pt) => toView(g, place, pt)), box);
      if (!bent) return;
      [source, at] = bent;
    } else {
      source = p.layer!;
      at = layerMatrix(g, place, layer, gesture.startScale, p.q);
      // A picture only moved lands on whole pixels: a plain copy, and no blur from resampling.
      if (at[0] === 1) at = [1, 0, 0, 1, Math.round(at[4]), Math.round(at[5])];
    }
    const passes: [GlobalCompositeOperation, number][] = gesture.blend.multiply
      ? [
          ['multiply', 1],
          ['source-over', 1 - Math.min(1, Math.max(0, gesture.blend.strength))],
        ]
      : [['source-over', 1]];
    ctx.setTransform(...at);
    for (const [op, alpha] of passes) {
      if (alpha <= 0) continue;
      ctx.globalCompositeOperation = op;
      ctx.globalAlpha = alpha;
      ctx.drawImage(source, 0, 0);
    }
  }

  // The turned picture bent onto the corners, within the part of the box the view shows: a picture of
  // that part and where it goes. Every pixel is mapped back into the picture exactly; a canvas can only
  // draw flat maps.
  #bend(p: Place, quad: Point[], box: Box): [Surface, Matrix] | null {
    const view = this.view!;
    const x0 = Math.max(0, box[0]);
    const y0 = Math.max(0, box[1]);
    const x1 = Math.min(view.width, box[2]);
    const y1 = Math.min(view.height, box[3]);
    const src = p.pixels;
    if (x1 <= x0 || y1 <= y0 || !src) return null;
    const forward = quadHomography(src.width, src.height, quad);
    const inverse = forward && invert3(forward);
    if (!inverse) return null;
    const w = x1 - x0;
    const h = y1 - y0;
    if (!this.#scratch || this.#scratch.width < w || this.#scratch.height < h) {
      this.#scratch = surface(Math.max(w, this.#scratch?.width ?? 0), Math.max(h, this.#scratch?.height ?? 0));
    }
    if (!this.#bent || this.#bent.width !== w || this.#bent.height !== h) this.#bent = new ImageData(w, h);
    warpBilinear(this.#bent, x0, y0, src, inverse);
    const c = this.#scratch.getContext('2d');
    if (!c) return null;
    c.clearRect(0, 0, this.#scratch.width, this.#scratch.height);
    c.putImageData(this.#bent, 0, 0);
    return [this.#scratch, [1, 0, 0, 1, x0, y0]];
  }
}
