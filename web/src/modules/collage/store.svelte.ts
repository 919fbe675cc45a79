// The collage module's state and its traffic with the backend. One instance lives as long as the page;
// the stage and the inspector both read and change it. Positions here are canvas units; the stage
// converts pointer positions before it calls in.
import { call, dialogs, errorText } from '../../lib/command';
import type { MessageKind } from '../../lib/message';
import {
  drawFrame,
  fitCanvas,
  readFrame,
  resetStageView,
  setStagePan,
  setStageZoom,
  stageView,
} from '../../lib/rgba';
import { FrameCoalescer, ModuleRenderer, nextFrame } from '../../lib/scheduler.svelte';
import { type LiveKind } from './live';
import { LiveView } from './liveview';
import { matting } from '../matting/store.svelte';
import {
  type Doc,
  type Fit,
  type Guide,
  type HandleDrag,
  type Layer,
  type Point,
  type Snapshot,
  History,
  baseName,
  canvasSide,
  copyLayer,
  dragHandle,
  exportName,
  geometry,
  hitTest,
  matteName,
  moveBy,
  movePoint,
  newLayer,
  pasted,
  renderArgs,
  renumber,
  resetPerspective,
  setPerspective,
  setScale,
  sideScale,
  snap,
  snapshotOf,
  startDoc,
  startHandleDrag,
  wheelScale,
  wheelZoom,
} from './logic';

export const IMAGE_FILTER = [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'webp'] }];

type Drag =
  | { kind: 'move'; id: number; start: Point; startX: number; startY: number }
  | { kind: 'handle'; id: number; drag: HandleDrag }
  | { kind: 'point'; id: number; index: number };

export class CollageStore {
  doc = $state<Doc>(startDoc());
  selectedId = $state<number | null>(null);
  clipboard = $state<Layer | null>(null);
  search = $state('');
  magnetic = $state(false);
  jpegQuality = $state(92);
  guides = $state<Guide[]>([]);
  menu = $state<{ x: number; y: number } | null>(null);
  // Set while a render or a drag is pending: handles and the outline are then hidden.
  hideHandles = $state(false);
  zoom = $state(1);
  // Bumped when the overlay must be measured again.
  overlayTick = $state(0);
  historyTick = $state(0);
  active = false;
  canvas: HTMLCanvasElement | null = null;
  // The model the cut-out uses: the background-removal module's choice, once it knows which are in place.
  matteModel: () => Promise<string> = async () => {
    await matting.ready();
    return matting.model;
  };

  readonly history = new History();
  private nextId = 1;
  drag: Drag | null = null;
  private pan: { start: Point; panX: number; panY: number } | null = null;

  // Renders are numbered as they are sent; the page's own picture of a gesture stays up until a render
  // sent after the gesture ended is on the canvas.
  private renderSeq = 0;
  private liveUntil = Infinity;

  readonly renderer = new ModuleRenderer<{ bytes: ArrayBuffer; seq: number }>({
    render: () => {
      const seq = ++this.renderSeq;
      return call<ArrayBuffer>(
        'puzzle_render_command',
        { ...renderArgs($state.snapshot(this.doc) as Doc), format: 'png', quality: 92 },
        { reuse: 'puzzle' },
      ).then(
        (bytes) => ({ bytes, seq }),
        (e) => {
          this.settleLive(seq);
          throw e;
        },
      );
    },
    draw: ({ bytes, seq }) => {
      this.drawAnswer(bytes);
      this.settleLive(seq);
    },
    delay: 260,
    serial: true,
  });
  private frameRender = new FrameCoalescer(() => void this.renderer.now());

  // The page's own picture of the layer under the pointer, between renders.
  readonly live = new LiveView((piece, index) =>
    call<ArrayBuffer>('puzzle_piece', { ...renderArgs($state.snapshot(this.doc) as Doc), index, piece }),
  );
  // Whether the running gesture is drawn by the page (else every move renders, as without it).
  private liveGesture = false;
  // Set while the pointer drags a layer, a handle or a corner: the pane then holds its values until the
  // gesture ends (laying it out again at every move costs the page as much as the rest of the move).
  gesturing = $state(false);

  get busy(): boolean {
    return this.renderer.busy;
  }

  // A failure that outlives the renders after it (a picture that could not be added): it stays until
  // the user's next action.
  private notice = $state('');

  // The message line: the renders' message (a failure, or "已保存 → …" after an export), else the kept
  // failure.
  get message(): string {
    return this.renderer.message || this.notice;
  }

  get kind(): MessageKind {
    return this.renderer.message ? this.renderer.kind : 'failure';
  }

  // A failure outside a render (a dialog that did not open, say); it replaces a kept one.
  private fail(text: string): void {
    this.notice = '';
    this.renderer.tracker.say(text, 'failure');
  }

  // The user did something: a kept message has been seen.
  private acted(): void {
    this.notice = '';
  }

  get selected(): Layer | null {
    return this.doc.layers.find((l) => l.id === this.selectedId) ?? null;
  }

  get canUndo(): boolean {
    void this.historyTick;
    // The document is only compared (read) when the history alone cannot tell.
    return this.history.canUndo || this.history.canUndoFrom(snapshotOf(this.doc));
  }

  get canRedo(): boolean {
    void this.historyTick;
    return this.history.canRedo;
  }

  // ---- rendering ----

  // Most property changes: hide the handles and render 260 ms after the last change.
  schedule(): void {
    this.hideHandles = true;
    this.renderer.schedule();
  }

  // Structural changes render at once (behind a running render).
  renderNow(): void {
    this.hideHandles = true;
    this.renderer.cancel();
    void this.renderer.now();
  }

  private settleLive(seq: number): void {
    if (seq >= this.liveUntil && !this.live.active) {
      this.liveUntil = Infinity;
      this.live.hide();
    }
  }

  // A gesture on a layer: the page draws it from pieces of the collage; moves before they are here only
  // move the handles. Without the pieces, every move renders instead.
  private startLive(kind: LiveKind, l: Layer): void {
    this.gesturing = true;
    this.liveGesture = true;
    this.liveUntil = Infinity;
    const doc = $state.snapshot(this.doc) as Doc;
    const layer = doc.layers.find((x) => x.id === l.id)!;
    void this.live.begin(kind, doc, layer).then((ok) => {
      if (!this.drag || this.drag.id !== l.id) return;
      if (ok) {
        this.drawLive();
      } else {
        this.liveGesture = false;
        this.hideHandles = true;
        void this.renderer.now();
      }
    });
  }

  // Drawn at once rather than on the next animation frame: the web view paints what changed right
  // after the event, and moves come at most once a display frame anyway.
  private drawLive(): void {
    this.live.draw(this.doc, geometry(this.doc));
  }

  private drawAnswer(bytes: ArrayBuffer): void {
    this.drawPixels(bytes);
    nextFrame(() => this.overlayTick++);
    if (this.drag === null) this.hideHandles = false;
  }

  // Draws a frame like drawFrame, but without a copy of the pixels: the frame's own bytes back the
  // ImageData (where the web view refuses a view with an offset, one kept ImageData takes the copy).
  private pixels: ImageData | null = null;

  private drawPixels(bytes: ArrayBuffer): void {
    const canvas = this.canvas;
    const frame = readFrame(bytes);
    const ctx = canvas?.getContext('2d');
    if (!canvas || !frame || frame.width === 0 || frame.height === 0 || !ctx || typeof ImageData === 'undefined') {
      drawFrame(canvas, bytes);
      return;
    }
    const { width, height, data: view } = frame;
    let image: ImageData;
    try {
      image = new ImageData(view, width, height);
    } catch {
      if (!this.pixels || this.pixels.width !== width || this.pixels.height !== height) {
        this.pixels = new ImageData(width, height);
      }
      this.pixels.data.set(view);
      image = this.pixels;
    }
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    ctx.putImageData(image, 0, 0);
    fitCanvas(canvas);
  }

  // ---- history ----

  record(): void {
    this.acted();
    this.history.record(snapshotOf($state.snapshot(this.doc) as Doc));
    this.historyTick++;
  }

  private restore(s: Snapshot | null): void {
    if (!s) return;
    const copy = snapshotOf({ ...s, layers: s.layers } as Doc);
    this.doc.layers = copy.layers;
    this.doc.bgPath = copy.bgPath;
    this.doc.bgFit = copy.bgFit;
    this.doc.canvasW = copy.canvasW;
    this.doc.canvasH = copy.canvasH;
    this.doc.bgW = copy.bgW;
    this.doc.bgH = copy.bgH;
    if (this.selectedId !== null && !this.doc.layers.some((l) => l.id === this.selectedId)) this.selectedId = null;
    this.nextId = Math.max(this.nextId, ...this.doc.layers.map((l) => l.id + 1));
    this.historyTick++;
    this.renderNow();
  }

  undo(): void {
    this.restore(this.history.undo(snapshotOf($state.snapshot(this.doc) as Doc)));
  }

  redo(): void {
    this.restore(this.history.redo());
  }

  // ---- pictures and background ----

  async addPictures(): Promise<void> {
    this.acted();
    try {
      const chosen = await dialogs.open({ title: '添加素材图（可多选）', multiple: true, filters: IMAGE_FILTER });
      if (chosen === null || chosen === undefined) return;
      const paths = Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length === 0) return;
      this.record();
      // Each picture that cannot be read is named beside its reason, one a line; the others are added.
      const refused: string[] = [];
      for (const path of paths) {
        let size: [number, number];
        try {
          size = await call<[number, number]>('get_image_size', { path });
        } catch (e) {
          refused.push(`${baseName(path) || path}：${errorText(e)}`);
          this.notice = refused.join('\n');
          continue;
        }
        const layer = newLayer(this.doc, this.nextId++, path, size[0], size[1]);
        this.doc.layers.push(layer);
        this.selectedId = layer.id;
      }
      this.renderNow();
    } catch (e) {
      this.fail(`添加素材失败：${errorText(e)}`);
    }
  }

  async chooseBackground(): Promise<void> {
    this.acted();
    let chosen: string | string[] | null;
    try {
      chosen = await dialogs.open({ title: '选择背景图', multiple: false, filters: IMAGE_FILTER });
    } catch (e) {
      this.fail(errorText(e));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    this.record();
    this.doc.bgPath = path;
    try {
      const [w, h] = await call<[number, number]>('get_image_size', { path });
      this.doc.bgW = w;
      this.doc.bgH = h;
      this.doc.canvasW = w;
      this.doc.canvasH = h;
    } catch {
      this.doc.bgW = 0;
      this.doc.bgH = 0;
    }
    this.schedule();
  }

  clearBackground(): void {
    if (!this.doc.bgPath) return;
    this.record();
    this.doc.bgPath = '';
    this.doc.bgW = 0;
    this.doc.bgH = 0;
    this.schedule();
  }

  // Like every other edit, these keep the state before them: undo then steps back exactly one change.
  setFit(fit: Fit): void {
    this.record();
    this.doc.bgFit = fit;
    this.schedule();
  }

  setCanvasSize(axis: 'w' | 'h', value: number): void {
    this.record();
    if (axis === 'w') this.doc.canvasW = canvasSide(value);
    else this.doc.canvasH = canvasSide(value);
    this.schedule();
  }

  // ---- stage pointer ----

  select(id: number | null): void {
    this.acted();
    this.selectedId = id;
  }

  pointerDown(p: Point, button: number, display: Point): void {
    this.acted();
    this.menu = null;
    if (button === 1) {
      this.pan = { start: display, panX: stageView.panX, panY: stageView.panY };
      return;
    }
    if (button !== 0) return;
    const hit = hitTest(this.doc.layers, p);
    this.selectedId = hit ? hit.id : null;
    if (!hit || hit.locked) return;
    this.record();
    this.drag = { kind: 'move', id: hit.id, start: p, startX: hit.x, startY: hit.y };
    this.startLive('move', hit);
  }

  pointerMove(p: Point, display: Point): void {
    if (this.pan) {
      setStagePan(this.pan.panX + display[0] - this.pan.start[0], this.pan.panY + display[1] - this.pan.start[1]);
      this.overlayTick++;
      return;
    }
    const d = this.drag;
    if (!d) return;
    const l = this.doc.layers.find((x) => x.id === d.id);
    if (!l) return;
    if (d.kind === 'move') {
      let pos: Point = [d.startX + p[0] - d.start[0], d.startY + p[1] - d.start[1]];
      let guides: Guide[] = [];
      if (this.magnetic) {
        const snapped = snap(this.doc, l, pos);
        pos = snapped.pos;
        guides = snapped.guides;
      }
      // Unchanged guides are left alone: the overlay is not touched on every move for nothing.
      if (JSON.stringify(guides) !== JSON.stringify(this.guides)) this.guides = guides;
      moveBy(l, Math.round(pos[0]) - l.x, Math.round(pos[1]) - l.y);
    } else if (d.kind === 'handle') {
      dragHandle(l, d.drag, p);
    } else {
      movePoint(this.doc, l, d.index, p);
    }
    if (this.liveGesture) this.drawLive();
    else if (d.kind === 'move') this.frameRender.request();
    else void this.renderer.now();
  }

  pointerUp(): void {
    if (this.pan) {
      this.pan = null;
      return;
    }
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    this.gesturing = false;
    this.guides = [];
    const l = this.doc.layers.find((x) => x.id === d.id);
    if (l && l.perspectiveEnabled && !l.perspectiveModified) resetPerspective(l);
    // The final picture at once: the page's picture of the gesture stays up until it is drawn.
    if (this.liveGesture) {
      this.liveGesture = false;
      this.live.release();
      this.liveUntil = this.renderSeq + 1;
      this.renderer.cancel();
      void this.renderer.now();
    } else {
      this.renderNow();
    }
  }

  handleDown(index: number): void {
    const l = this.selected;
    if (!l || l.locked) return;
    this.record();
    if (l.perspectiveEnabled && l.perspectivePoints?.length === 4) {
      this.drag = { kind: 'point', id: l.id, index };
    } else {
      this.drag = { kind: 'handle', id: l.id, drag: startHandleDrag(l, index) };
    }
    this.startLive(this.drag.kind, l);
  }

  // Ctrl or Cmd with the wheel zooms the view about `display` (relative to the view's centre); a plain
  // wheel scales the selected layer.
  wheel(up: boolean, zoomKey: boolean, display: Point = [0, 0]): void {
    this.acted();
    if (zoomKey) {
      const old = stageView.zoom;
      setStageZoom(wheelZoom(old, up));
      const k = stageView.zoom / old;
      setStagePan(display[0] - (display[0] - stageView.panX) * k, display[1] - (display[1] - stageView.panY) * k);
      this.zoom = stageView.zoom;
      this.overlayTick++;
      return;
    }
    const l = this.selected;
    if (!l || l.locked) return;
    setScale(l, wheelScale(l.scale, up));
    this.schedule();
  }

  resetView(): void {
    resetStageView();
    this.zoom = 1;
    this.overlayTick++;
  }

  openMenu(p: Point, at: Point): void {
    this.acted();
    const hit = hitTest(this.doc.layers, p);
    if (hit) this.selectedId = hit.id;
    this.menu = { x: at[0], y: at[1] };
  }

  // ---- layer edits ----

  // The control whose changes are running on, and the history step they opened: the moves of one
  // slider are one step to undo, not one per pixel.
  private run: { control: string; id: number; tick: number } | null = null;

  // A property change of the selected layer (ignored while it is locked unless `evenLocked`).
  edit(change: (l: Layer) => void, evenLocked = false, control = ''): void {
    const l = this.selected;
    if (!l || (l.locked && !evenLocked)) return;
    const r = this.run;
    if (!(control && r && r.control === control && r.id === l.id && r.tick === this.historyTick)) {
      this.record();
      this.run = control ? { control, id: l.id, tick: this.historyTick } : null;
    }
    change(l);
    this.schedule();
  }

  // "X" / "Y": the position; perspective points move with it.
  setPosition(axis: 'x' | 'y', value: number): void {
    const v = Math.round(value);
    this.edit((l) => (axis === 'x' ? moveBy(l, v - l.x, 0) : moveBy(l, 0, v - l.y)), false, axis);
  }

  setSide(axis: 'w' | 'h', input: number): void {
    this.edit((l) => setScale(l, sideScale(input, axis === 'w' ? l.w : l.h)));
  }

  togglePerspective(on: boolean): void {
    const l = this.selected;
    if (!l || l.locked) return;
    this.record();
    setPerspective(l, on);
    this.renderNow();
  }

  resetPerspective(): void {
    const l = this.selected;
    if (!l || l.locked || !l.perspectiveEnabled) return;
    this.record();
    resetPerspective(l);
    this.renderNow();
  }

  copy(): void {
    const l = this.selected;
    if (l) this.clipboard = copyLayer($state.snapshot(l) as Layer);
    this.menu = null;
  }

  paste(): void {
    this.menu = null;
    if (!this.clipboard) return;
    this.record();
    const l = pasted(this.clipboard, this.nextId++);
    this.doc.layers.push(l);
    renumber(this.doc.layers);
    this.selectedId = l.id;
    this.renderNow();
  }

  toggleLock(id = this.selectedId): void {
    this.menu = null;
    const l = this.doc.layers.find((x) => x.id === id);
    if (!l) return;
    this.record();
    l.locked = !l.locked;
  }

  toggleVisible(id: number): void {
    const l = this.doc.layers.find((x) => x.id === id);
    if (!l) return;
    this.record();
    l.visible = !l.visible;
    this.renderNow();
  }

  // Moves a layer one place up (+1) or down (−1) the stack.
  move(id: number | null, by: 1 | -1): void {
    this.menu = null;
    const i = this.doc.layers.findIndex((x) => x.id === id);
    const j = i + by;
    if (i < 0 || j < 0 || j >= this.doc.layers.length) return;
    this.record();
    const layers = this.doc.layers;
    [layers[i], layers[j]] = [layers[j], layers[i]];
    renumber(layers);
    this.renderNow();
  }

  remove(id: number | null = this.selectedId): void {
    this.menu = null;
    const i = this.doc.layers.findIndex((x) => x.id === id);
    if (i < 0) return;
    this.record();
    this.doc.layers.splice(i, 1);
    renumber(this.doc.layers);
    if (this.selectedId === id) this.selectedId = null;
    this.renderNow();
  }

  async matte(): Promise<void> {
    this.menu = null;
    const l = this.selected;
    if (!l) return;
    const tracker = this.renderer.tracker;
    const id = tracker.begin();
    try {
      const model = await this.matteModel();
      const r = await call<{ path: string; w: number; h: number }>('puzzle_matte', { path: l.path, model: `${model}.onnx` });
      tracker.finish(id, '');
      this.record();
      l.path = r.path;
      l.w = r.w;
      l.h = r.h;
      l.name = matteName(l.name);
      l.perspectiveEnabled = false;
      l.perspectivePoints = null;
      l.perspectiveModified = false;
      this.renderNow();
    } catch (e) {
      tracker.finish(id, `抠图失败：${errorText(e)}`, 'failure');
    }
  }

  // ---- export ----

  async exportAs(jpeg: boolean): Promise<void> {
    if (this.busy) return;
    this.acted();
    let path: string | null;
    try {
      path = await dialogs.save({
        title: '保存拼图',
        defaultPath: exportName(this.doc, jpeg),
        filters: [jpeg ? { name: 'JPEG 图像', extensions: ['jpg', 'jpeg'] } : { name: 'PNG 图像', extensions: ['png'] }],
      });
    } catch (e) {
      this.fail(errorText(e));
      return;
    }
    if (!path) return;
    const args = {
      ...renderArgs($state.snapshot(this.doc) as Doc),
      format: jpeg ? 'jpeg' : 'png',
      quality: this.jpegQuality,
      savePath: path,
    };
    await this.renderer.tracker.save(
      () => call<ArrayBuffer>('puzzle_render_command', args),
      () => {},
      `已保存 → ${path}`,
    );
  }

  // ---- keys ----

  // Delete or Backspace, Ctrl/Cmd+Z, Ctrl/Cmd+Shift+Z or Ctrl/Cmd+Y. Answers whether the key was used.
  key(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): boolean {
    const mod = e.ctrlKey || e.metaKey;
    const k = e.key.toLowerCase();
    if (!mod && (e.key === 'Delete' || e.key === 'Backspace')) {
      if (this.selectedId === null) return false;
      this.remove();
      return true;
    }
    if (mod && k === 'z') {
      if (e.shiftKey) this.redo();
      else this.undo();
      return true;
    }
    if (mod && k === 'y') {
      this.redo();
      return true;
    }
    return false;
  }
}

export const collage = new CollageStore();
