// The mosaic module's state for the page's lifetime: its parameters, the automatic render 400 ms after the
// last change (held while a render runs), the image choice and the PNG export.

import { call, dialogs } from '../../lib/command';
import { drawFrame } from '../../lib/rgba';
import { ModuleRenderer, saveThrough } from '../../lib/scheduler.svelte';
import {
  blockingMessage,
  defaultParams,
  IMAGE_DIALOG,
  requestArgs,
  SAVE_DIALOG,
  type MosaicParams,
} from './logic';

export class MosaicStore {
  params: MosaicParams = $state(defaultParams());
  active = $state(false);
  canvas: HTMLCanvasElement | null = null;

  readonly renderer = new ModuleRenderer<ArrayBuffer>({
    render: () => this.#send(),
    draw: (answer) => {
      drawFrame(this.canvas, answer);
      return '生成完成';
    },
    delay: 400,
    holdWhileBusy: true,
  });

  get busy(): boolean {
    return this.renderer.busy;
  }

  get message(): string {
    return this.renderer.message;
  }

  get kind() {
    return this.renderer.kind;
  }

  // Entering the module asks for a render; leaving it stops a waiting one.
  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    if (active) this.renderer.schedule();
    else this.renderer.cancel();
  }

  // Changes one parameter; a render follows while the module is shown.
  set<K extends keyof MosaicParams>(key: K, value: MosaicParams[K]): void {
    if (this.params[key] === value) return;
    this.params[key] = value;
    this.changed();
  }

  changed(): void {
    if (this.active) this.renderer.schedule();
  }

  async chooseImage(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await dialogs.open(IMAGE_DIALOG);
    } catch {
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    let dims: [number, number] | null = null;
    try {
      const size = await call<[number, number]>('get_image_size', { path });
      if (Array.isArray(size) && size.length === 2) dims = [Number(size[0]), Number(size[1])];
    } catch {
      dims = null;
    }
    this.params.dims = dims;
    this.set('path', path);
  }

  removeImage(): void {
    this.params.dims = null;
    this.set('path', '');
  }

  // The save dialog first: a cancel leaves preview, message and busy as they were.
  async exportPng(): Promise<void> {
    const stop = blockingMessage(this.params);
    if (stop) {
      this.renderer.tracker.say(stop, 'failure');
      return;
    }
    await saveThrough(
      this.renderer.tracker,
      () => dialogs.save(SAVE_DIALOG),
      (path) => call<ArrayBuffer>('mosaic_generate', requestArgs(this.params, path)),
      (answer) => void drawFrame(this.canvas, answer),
    );
  }

  // A render that cannot be sent ends with its message and sends nothing.
  #send(): Promise<ArrayBuffer> {
    const stop = blockingMessage(this.params);
    if (stop) return Promise.reject(stop);
    return call<ArrayBuffer>('mosaic_generate', requestArgs(this.params), { reuse: 'mosaic' });
  }
}

export const mosaic = new MosaicStore();
