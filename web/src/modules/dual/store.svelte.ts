// The dual-layer module's state and renders: the chosen pictures, the QR text and size, the preview
// backdrop, and `dual_generate` asked 260 ms after the last change or at once when saving.

import { call, dialogs, type DialogFilter } from '../../lib/command';
import { drawFrame } from '../../lib/rgba';
import { ModuleRenderer, saveThrough } from '../../lib/scheduler.svelte';

export type DualMode = 'image' | 'qr';
export type Backdrop = 'black' | 'white';

export const MODES: readonly { value: DualMode; label: string }[] = [
  { value: 'image', label: '双背景图像' },
  { value: 'qr', label: '双层二维码' },
];

export const BACKDROPS: readonly { value: Backdrop; label: string; title: string; colour: string }[] = [
  { value: 'black', label: '黑底', title: '黑色预览底', colour: '#101114' },
  { value: 'white', label: '白底', title: '白色预览底', colour: '#e8e9eb' },
];

// A reserved example address: the user replaces it with their own.
export const QR_PLACEHOLDER = 'https://example.com/';
export const RENDER_DELAY = 260;

const PICTURE_FILTERS: DialogFilter[] = [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'webp'] }];
const SAVE_OPTIONS = {
  title: '保存双层视觉图',
  defaultPath: '双层视觉图.png',
  filters: [{ name: 'PNG 图像', extensions: ['png'] }],
};

export function ratioLabel(ratio: number): string {
  return `${Math.round(ratio * 100)}%`;
}

// What keeps a render from being sent: the pictures the mode needs that are not chosen yet.
export function missingPictures(mode: DualMode, lightPath: string, darkPath: string): string {
  const light = lightPath === '';
  const dark = mode === 'image' && darkPath === '';
  if (light && dark) return '请先选择亮色图和暗色图';
  if (light) return '请先选择亮色图';
  if (dark) return '请先选择暗色图';
  return '';
}

// The empty stage's text, until a picture is drawn.
export function placeholder(mode: DualMode): string {
  return mode === 'qr' ? '选择亮色图后自动生成双层二维码' : '选择亮色图和暗色图后自动预览';
}

export function backdropColour(mode: Backdrop): string {
  return BACKDROPS.find((b) => b.value === mode)?.colour ?? BACKDROPS[0].colour;
}

export class DualStore {
  mode = $state<DualMode>('image');
  lightPath = $state('');
  darkPath = $state('');
  qrContent = $state(QR_PLACEHOLDER);
  qrRatio = $state(0.78);
  bgMode = $state<Backdrop>('black');
  // Size of the picture on the canvas, once one is drawn.
  size = $state<{ width: number; height: number } | null>(null);
  canvas: HTMLCanvasElement | null = null;

  readonly renderer = new ModuleRenderer<ArrayBuffer>({
    render: () => this.#send(),
    draw: (answer) => {
      this.#draw(answer);
      return '生成完成';
    },
    delay: RENDER_DELAY,
  });

  get busy(): boolean {
    return this.renderer.busy;
  }

  get msg(): string {
    return this.renderer.message;
  }

  get msgKind() {
    return this.renderer.kind;
  }

  get missing(): string {
    return missingPictures(this.mode, this.lightPath, this.darkPath);
  }

  // The dark picture belongs to the two-picture mode only.
  get showsDarkPicker(): boolean {
    return this.mode === 'image';
  }

  setMode(mode: DualMode): void {
    if (mode === this.mode) return;
    this.mode = mode;
    this.renderer.schedule();
  }

  setQrContent(text: string): void {
    this.qrContent = text;
    this.renderer.schedule();
  }

  setQrRatio(ratio: number): void {
    if (!Number.isFinite(ratio)) return;
    this.qrRatio = ratio;
    this.renderer.schedule();
  }

  // The backdrop is the page's own: no request.
  setBackdrop(mode: Backdrop): void {
    this.bgMode = mode;
  }

  async chooseLight(): Promise<void> {
    const path = await this.#pick('选择亮色背景图');
    if (path === null) return;
    this.lightPath = path;
    this.renderer.schedule();
  }

  async chooseDark(): Promise<void> {
    const path = await this.#pick('选择暗色背景图');
    if (path === null) return;
    this.darkPath = path;
    this.renderer.schedule();
  }

  exportPng(): Promise<void> {
    if (this.missing !== '') {
      this.renderer.tracker.say(this.missing, 'failure');
      return Promise.resolve();
    }
    return saveThrough(
      this.renderer.tracker,
      () => dialogs.save(SAVE_OPTIONS),
      (path) => this.#send(path),
      (answer) => this.#draw(answer),
    );
  }

  // The request as the backend reads it; `savePath` only when saving.
  requestArgs(savePath?: string): Record<string, unknown> {
    return {
      lightPath: this.lightPath,
      darkPath: this.mode === 'qr' ? '' : this.darkPath,
      mode: this.mode,
      qrContent: this.qrContent,
      targetRatio: this.qrRatio,
      savePath,
    };
  }

  // A render without the pictures it needs is not sent: the page says which one is missing.
  #send(savePath?: string): Promise<ArrayBuffer> {
    if (this.missing !== '') return Promise.reject(this.missing);
    return call<ArrayBuffer>('dual_generate', this.requestArgs(savePath));
  }

  #draw(answer: ArrayBuffer): void {
    const size = drawFrame(this.canvas, answer);
    if (size) this.size = size;
  }

  async #pick(title: string): Promise<string | null> {
    const chosen = await dialogs.open({ title, multiple: false, filters: PICTURE_FILTERS });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    return typeof path === 'string' && path !== '' ? path : null;
  }
}

export const dual = new DualStore();
