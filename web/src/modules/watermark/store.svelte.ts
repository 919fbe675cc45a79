// The watermark module's state and its traffic with the backend. One instance lives as long as the
// page; the stage and the inspector both read and change it.
import { untrack } from 'svelte';
import { call, dialogs, errorText } from '../../lib/command';
import type { MessageKind } from '../../lib/message';
import type { Frame } from '../../lib/rgba';
import { Debouncer, RenderTracker, browserClock } from '../../lib/scheduler.svelte';
import { fontChooserFocused, fonts } from '../../lib/fonts.svelte';
import { frame, setSection } from '../../lib/frame.svelte';
import type { SectionStates } from '../../lib/storage';
import {
  type PatternMemory,
  MEMORY_KEY,
  RECENT_KEY,
  inCatalogue,
  loadJson,
  pushRecent,
  readMemory,
  readRecent,
  removeKey,
  saveJson,
} from './catalogue';
import { type MaskParams, GPU_PATTERN, drawGpuMask, prepareGpuMask } from './gpuMask';
import {
  type ExportFormat,
  applyAutoTextSize,
  detailLine,
  deviceRatio,
  exportDialogOptions,
  fitSize,
  photoRegion,
  previewBox,
  previewFrame,
  refusesPhoto,
  regionCorners,
  usesPhoto,
} from './logic';
import { RenderScheduler } from './scheduler';
import {
  type Point,
  type Settings,
  type Size,
  type TextMode,
  type TextSnapshot,
  START_HIDE_STRENGTH,
  START_PATTERN,
  START_RECT,
  frameSize,
  startSettings,
  takeTextSnapshot,
  textMode,
} from './settings';

export interface DragState {
  handle: number | null;
  quad: boolean;
  start: Point;
  startPoints: Point[];
}

// How long a render waits for the defaults of a pattern just chosen.
const DEFAULTS_WAIT_MS = 80;

// How long the text box's typing must pause before its text is rendered. A render holds the shell's main
// thread, which hands the view its keys one at a time: keys typed meanwhile queued there, and a click
// that followed them overtook them, leaving the rest of the text to land nowhere.
export const TYPING_PAUSE_MS = 300;

// Every setting but the typed text.
const UNTYPED_KEYS = Object.keys(startSettings()).filter((key) => key !== 'text');

// How the content check's refusal of a text begins, as the preview and export commands give it.
const REFUSAL = '内容审核未通过：';

export class WatermarkStore {
  cfg = $state<Settings>(startSettings());
  zoom = $state(1);
  private tabShown = $state<'params' | 'patterns'>('params');
  private drawingPrepared = false;

  get tab(): 'params' | 'patterns' {
    return this.tabShown;
  }

  // The library open means a pattern may be chosen next: the page-drawn pattern's drawing is readied
  // meanwhile (once), after the library has been painted.
  set tab(tab: 'params' | 'patterns') {
    this.tabShown = tab;
    if (tab === 'patterns' && !this.drawingPrepared) {
      this.drawingPrepared = true;
      setTimeout(prepareGpuMask, 0);
    }
  }
  renderMs = $state<number | null>(null);
  // The text of the picture on the stage, for its heading: the heading does not follow each key typed.
  shownText = $state(startSettings().text);
  detail = $state('');
  exportMessage = $state('');
  exportKind = $state<MessageKind>('success');
  // An export is running: the stage shows itself busy and offers no second export until it has answered
  // (its save may wait long for a file that another program holds).
  exporting = $state(false);
  bgSize = $state<Size | null>(null);
  // Why the chosen background photo cannot be used ('' while nothing says so), and a count of the
  // photos chosen, so that a late answer about an earlier photo is not taken for the current one.
  private photoError = $state('');
  private photoCount = 0;
  sizeTouched = false;
  textWarning = $state('');
  hideFrame = $state(false);
  drag = $state<DragState | null>(null);
  recent = $state<string[]>([]);
  memory: PatternMemory = {};
  search = $state('');
  // Bumped after each drawing so the overlay measures the canvas again.
  overlayTick = $state(0);
  // Whether the module is the one shown in the main window.
  active = $state(true);

  canvas: HTMLCanvasElement | null = null;
  private snapshot: TextSnapshot | null = null;
  private normalHide = START_HIDE_STRENGTH;
  private lastMaskKey = '';
  private defaultsAsked: Promise<void> | null = null;
  private image: ImageData | null = null;
  private started = false;

  readonly scheduler = new RenderScheduler(
    browserClock,
    (highQuality) => this.render(highQuality),
    () => this.cfg.bg_texture_embed_enabled,
    () => this.drag?.quad === true,
  );
  // The previews: busy while one runs; a failure's text for the stage heading.
  private readonly renders = new RenderTracker();
  // The text as the box last gave it, and the render that waits for its typing to pause.
  private typed: string | null = null;
  private readonly typing = new Debouncer(TYPING_PAUSE_MS, () => this.scheduler.schedule());

  get busy(): boolean {
    return this.renders.busy || this.exporting;
  }

  // The error as the last render ended: the line under the stage shows it. A render's start clears the
  // heading's error but not this line, whose height the preview's room depends on: a line that went and
  // came back with each render would ask for the next render without end.
  settledError = $state('');

  // The stage's error: the last preview's failure, else why the photo in use cannot be used.
  get error(): string {
    return this.renders.message || this.photoRefused;
  }

  // While the document is rendered over a photo that cannot be read or decoded, the stage shows why
  // instead of a picture and nothing is exported, until another photo or none is chosen.
  get photoRefused(): string {
    return usesPhoto(this.cfg) ? this.photoError : '';
  }

  get textMode(): TextMode {
    return textMode(this.cfg);
  }

  get frame(): Size {
    return frameSize(this.cfg, this.bgSize);
  }

  // Runs once, when the module is first mounted in the main window.
  start(): void {
    if (this.started) return;
    this.started = true;
    this.memory = { ...readMemory(loadJson(MEMORY_KEY)) };
    this.recent = readRecent(loadJson(RECENT_KEY));
    this.switchPattern(this.cfg.pattern_type, false);
    // Any change of the settings, at any depth, asks for a render while the module is shown; the text
    // typed in its box once the typing pauses.
    $effect.root(() => {
      $effect(() => {
        // Keys from a plain record: enumerating the settings themselves would read the text too.
        const cfg = this.cfg as unknown as Record<string, unknown>;
        for (const key of UNTYPED_KEYS) JSON.stringify(cfg[key]);
        untrack(() => {
          this.exportMessage = '';
          if (this.active) this.schedule();
        });
      });
      let last = this.cfg.text;
      $effect(() => {
        const text = this.cfg.text;
        if (text === last) return;
        last = text;
        untrack(() => {
          this.exportMessage = '';
          // Typed text waits for the pause (typeText); a text set by other means renders at once.
          if (text !== this.typed && this.active) this.schedule();
        });
      });
    });
  }

  // The text box's input: the settings take each key at once, the preview follows the pause.
  typeText(text: string): void {
    this.typed = text;
    this.cfg.text = text;
    if (this.active) this.typing.poke();
  }

  schedule(): void {
    // A render now shows the typed text too.
    this.typing.cancel();
    this.scheduler.schedule();
  }

  setActive(active: boolean): void {
    const was = this.active;
    this.active = active;
    if (active && !was) this.schedule();
  }

  get fonts() {
    return fonts.list;
  }

  fontListFocused(): void {
    fontChooserFocused();
  }

  // The open states of the parameter sections live with the frame, which keeps them.
  get sections(): SectionStates {
    return frame.sections;
  }

  toggleSection(key: keyof SectionStates): void {
    setSection(key, !frame.sections[key]);
  }

  // ---- rendering ----

  private async render(highQuality: boolean): Promise<void> {
    const canvas = this.canvas;
    if (!canvas) return;
    const t0 = performance.now();
    const parent = canvas.parentElement;
    const [bw, bh] = previewBox(parent?.clientWidth ?? 0, parent?.clientHeight ?? 0, this.cfg.canvas_width);
    const photo = this.photoCount;
    let sent: Settings | null = null;
    const settled = await this.renders.track(
      async () => {
        // A pattern just chosen has its defaults on the way: a render that waits for them (briefly)
        // shows the new pattern as it will stay, and spares drawing it once with the previous pattern's
        // values.
        if (this.defaultsAsked) await Promise.race([this.defaultsAsked, new Promise((r) => setTimeout(r, DEFAULTS_WAIT_MS))]);
        const cfg = $state.snapshot(this.cfg) as Settings;
        sent = cfg;
        const fit = fitSize(bw, bh, frameSize(cfg, this.bgSize), this.zoom);
        const d = deviceRatio(window.devicePixelRatio);
        const targetWidth = Math.max(1, Math.round(fit[0] * d));
        const args: Record<string, unknown> = { cfg, targetWidth, highQuality };
        if (cfg.pattern_type === GPU_PATTERN && !cfg.embedded_mode) await this.maskStep(cfg, targetWidth, args);
        const bytes = await call<ArrayBuffer>('generate_preview', args, { reuse: 'preview' });
        return { frame: previewFrame(bytes), cfg, fit, d };
      },
      ({ frame, cfg, fit, d }) => {
        this.draw(canvas, frame, fit[0]);
        if (this.drag === null) this.hideFrame = false;
        this.renderMs = Math.round(performance.now() - t0);
        this.shownText = cfg.text;
        this.detail = detailLine(frame, fit, d, this.bgSize, cfg, highQuality);
        this.overlayTick++;
      },
    );
    // A failure keeps the previous picture, fitted to the stage as it is now (the window may have changed).
    if (!settled) return;
    this.settledError = this.renders.kind === 'failure' ? this.renders.message : '';
    if (this.renders.kind !== 'failure') return;
    this.refit(canvas, bw, bh);
    const message = this.renders.message;
    if (sent && usesPhoto(sent) && photo === this.photoCount && refusesPhoto(message)) this.photoError = message;
  }

  // For the one pattern the page draws itself: the mask and its key on a change, the key alone after.
  private async maskStep(cfg: Settings, targetWidth: number, args: Record<string, unknown>): Promise<void> {
    let info: MaskParams | null;
    try {
      info = await call<MaskParams | null>('preview_gpu_info', { cfg, targetWidth });
    } catch {
      return;
    }
    if (info === null || typeof info !== 'object') return;
    const key = JSON.stringify(info);
    if (key !== this.lastMaskKey) {
      const mask = drawGpuMask(info);
      if (mask) {
        this.lastMaskKey = key;
        args.gpuMask = [info.maskW, info.maskH, mask];
      }
    }
    if (key === this.lastMaskKey) args.gpuMaskKey = key;
  }

  private refit(canvas: HTMLCanvasElement, bw: number, bh: number): void {
    if (canvas.width === 0 || canvas.height === 0) return;
    const [fw, fh] = fitSize(bw, bh, [canvas.width, canvas.height], this.zoom);
    canvas.style.width = `${fw}px`;
    canvas.style.height = `${fh}px`;
    this.overlayTick++;
  }

  private draw(canvas: HTMLCanvasElement, frame: Frame, fw: number): void {
    const { width: w, height: h } = frame;
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    canvas.style.width = `${fw}px`;
    canvas.style.height = `${Math.round((fw * h) / Math.max(1, w))}px`;
    const ctx = canvas.getContext('2d');
    if (!ctx || w === 0 || h === 0) return;
    if (!this.image || this.image.width !== w || this.image.height !== h) this.image = ctx.createImageData(w, h);
    this.image.data.set(frame.data);
    ctx.putImageData(this.image, 0, 0);
  }

  // ---- patterns ----

  switchPattern(name: string, fromChip: boolean): void {
    if (fromChip) {
      this.recent = pushRecent(this.recent, name);
      saveJson(RECENT_KEY, this.recent);
    }
    const cfg = this.cfg;
    if (cfg.pattern_type !== name) {
      this.memory[cfg.pattern_type] = [cfg.pattern_density, cfg.pattern_intensity, cfg.pattern_size, cfg.pattern_thickness];
    }
    cfg.pattern_type = name;
    const kept = this.memory[name];
    if (kept) {
      [cfg.pattern_density, cfg.pattern_intensity, cfg.pattern_size, cfg.pattern_thickness] = kept;
    } else {
      const asked: Promise<void> = call<[number, number, number]>('pattern_default_params', { patternType: name }).then(
        (p) => {
          if (this.cfg.pattern_type !== name || !Array.isArray(p)) return;
          [this.cfg.pattern_density, this.cfg.pattern_intensity, this.cfg.pattern_size] = p;
          this.cfg.pattern_thickness = 0.5;
        },
        () => {},
      );
      // Only a choice in the library waits: at start-up the first preview goes out at once.
      if (fromChip) {
        this.defaultsAsked = asked;
        void asked.then(() => {
          if (this.defaultsAsked === asked) this.defaultsAsked = null;
        });
      }
    }
    saveJson(MEMORY_KEY, this.memory);
    this.schedule();
  }

  get recentInCatalogue(): string[] {
    return this.recent.filter(inCatalogue);
  }

  // ---- text ----

  setTextMode(mode: TextMode): void {
    const cfg = this.cfg;
    if (mode !== 'normal' && this.textMode === 'normal') this.normalHide = cfg.hide_strength;
    if (mode === 'line') {
      cfg.line_embed_enabled = true;
      cfg.outline_enabled = false;
      cfg.hide_strength = 1;
    } else if (mode === 'outline') {
      cfg.outline_enabled = true;
      cfg.line_embed_enabled = false;
      cfg.hide_strength = 0.8;
    } else {
      cfg.line_embed_enabled = false;
      cfg.outline_enabled = false;
      cfg.hide_strength = this.normalHide;
    }
    this.schedule();
  }

  autoTextSize(force: boolean): void {
    if (this.sizeTouched && !force) return;
    applyAutoTextSize(this.cfg, this.bgSize);
  }

  async checkText(): Promise<void> {
    const text = this.cfg.text;
    try {
      const r = await call<{ blocked: boolean; reason: string }>('audit_text', { text });
      this.textWarning = r.blocked ? `⚠ 内容审核：${r.reason}` : '';
    } catch {
      /* the preview and export still refuse the text */
    }
  }

  // ---- background photo ----

  async choosePhoto(): Promise<void> {
    let chosen: string | string[] | null;
    try {
      chosen = await dialogs.open({
        title: '上传底图',
        multiple: false,
        filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'webp'] }],
      });
    } catch (e) {
      this.sayError(errorText(e));
      return;
    }
    if (typeof chosen !== 'string') return;
    await this.setPhoto(chosen);
  }

  async setPhoto(path: string): Promise<void> {
    if (!this.snapshot) this.snapshot = takeTextSnapshot(this.cfg);
    const photo = this.forgetPhotoError();
    try {
      const size = await call<[number, number]>('get_image_size', { path });
      this.bgSize = [size[0], size[1]];
    } catch (e) {
      this.bgSize = null;
      if (photo === this.photoCount) this.photoError = errorText(e);
    }
    const cfg = this.cfg;
    if (this.bgSize) photoRegion(cfg, this.bgSize[0], this.bgSize[1]);
    cfg.background_image_path = path;
    cfg.embedded_mode = true;
    cfg.bg_texture_embed_enabled = false;
    cfg.line_embed_enabled = false;
    cfg.outline_enabled = true;
    cfg.hide_strength = 0.8;
    cfg.text_bg_enabled = false;
    this.autoTextSize(true);
    this.schedule();
  }

  // A new photo, or none: what was said about the previous one, or about the file exported from it, no
  // longer holds.
  private forgetPhotoError(): number {
    this.photoError = '';
    this.exportMessage = '';
    return ++this.photoCount;
  }

  clearPhoto(): void {
    this.forgetPhotoError();
    const cfg = this.cfg;
    cfg.background_image_path = '';
    cfg.bg_texture_embed_enabled = false;
    cfg.embedded_mode = false;
    this.bgSize = null;
    cfg.pattern_rect = [...START_RECT];
    cfg.perspective_points = [];
    if (this.snapshot) {
      Object.assign(cfg, this.snapshot);
      this.snapshot = null;
    }
    this.sizeTouched = false;
    this.setTextMode('normal');
  }

  setTextureCut(on: boolean): void {
    const cfg = this.cfg;
    cfg.bg_texture_embed_enabled = on;
    if (on) {
      cfg.line_embed_enabled = false;
      cfg.outline_enabled = false;
      cfg.hide_strength = 0.2;
    }
    this.schedule();
  }

  setEmbedded(on: boolean): void {
    this.cfg.embedded_mode = on;
    if (on && this.cfg.perspective_points.length !== 4) this.cfg.perspective_points = regionCorners(this.cfg);
  }

  resetPerspective(): void {
    this.cfg.perspective_points = regionCorners(this.cfg);
    this.schedule();
  }

  resetArc(): void {
    this.cfg.arc_strength = [0, 0, 0, 0];
    this.cfg.arc_control_points = [];
    this.schedule();
  }

  // ---- reset and export ----

  reset(): void {
    this.forgetPhotoError();
    Object.assign(this.cfg, startSettings());
    this.sizeTouched = false;
    this.bgSize = null;
    this.snapshot = null;
    this.memory = {};
    removeKey(MEMORY_KEY);
    this.switchPattern(START_PATTERN, false);
  }

  // The preview was refused by the content check: the picture on the stage is of an earlier text.
  get refused(): boolean {
    return this.settledError.startsWith(REFUSAL);
  }

  private sayError(text: string): void {
    this.renders.say(text, 'failure');
    this.settledError = text;
  }

  async exportAs(format: ExportFormat): Promise<void> {
    if (this.exporting) return;
    this.exportMessage = '';
    if (this.photoRefused !== '') {
      this.exportMessage = this.photoRefused;
      this.exportKind = 'failure';
      return;
    }
    try {
      // A refused text is refused before the save dialog, which would offer it as the file's name; the
      // export command checks again in any case. The refusal is said where the preview says it (its render
      // of this text is refused alike): once, and without a second line under the stage, whose height
      // the preview follows.
      const refusal = await this.refusal(this.cfg.text);
      if (refusal !== null) {
        this.sayError(refusal);
        return;
      }
      const path = await dialogs.save(exportDialogOptions(this.cfg, format));
      if (typeof path !== 'string') return;
      this.exporting = true;
      await call('export_document', { cfg: $state.snapshot(this.cfg), format, path });
      this.exportMessage = `已导出 → ${path}`;
      this.exportKind = 'success';
    } catch (e) {
      this.exportMessage = errorText(e);
      this.exportKind = 'failure';
    } finally {
      this.exporting = false;
    }
  }

  // The content check's refusal of a text, or null when it passes or the check cannot be asked.
  private async refusal(text: string): Promise<string | null> {
    try {
      const r = await call<{ blocked: boolean; reason: string }>('audit_text', { text });
      return r?.blocked ? `${REFUSAL}${r.reason}` : null;
    } catch {
      return null;
    }
  }

  // ---- zoom ----

  setZoom(z: number | null): void {
    if (z === null) return;
    this.zoom = z;
    this.schedule();
  }
}

export const watermark = new WatermarkStore();
