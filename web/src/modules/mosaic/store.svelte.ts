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
  source,
  type MosaicParams,
} from './logic';

export class MosaicStore {
  params: MosaicParams = $state(defaultParams());
  active = $state(false);
  canvas: HTMLCanvasElement | null = null;

  // What the picture on the canvas was made from (see `source`); null while the canvas is empty.
  #shown: string | null = null;

  readonly renderer = new ModuleRenderer<{ answer: ArrayBuffer; from: string }>({
    render: () => {
      const from = source(this.params);
      return this.#send().then(
        (answer) => ({ answer, from }),
        (e) => {
          this.#failed(from);
          throw e;
        },
      );
    },
    draw: ({ answer, from }) => {
      this.#draw(answer, from);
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
    const from = source(this.params);
    await saveThrough(
      this.renderer.tracker,
      () => dialogs.save(SAVE_DIALOG),
      (path) => call<ArrayBuffer>('mosaic_generate', requestArgs(this.params, path)),
      (answer) => this.#draw(answer, from),
    );
  }

  #draw(answer: ArrayBuffer, from: string): void {
    if (drawFrame(this.canvas, answer)) this.#shown = from;
  }

  // A failed render from the input the user has chosen now, while the canvas shows a mosaic of another
  // one: that picture no longer stands for what an export would make, so it goes (export then gives
  // the same refusal). A failure of the input already shown keeps its last picture.
  #failed(from: string): void {
    if (from !== source(this.params) || from === this.#shown || this.#shown === null) return;
    this.#shown = null;
    if (this.canvas) {
      this.canvas.width = 0;
      this.canvas.height = 0;
    }
  }

  // A render that cannot be sent ends with its message and sends nothing.
  #send(): Promise<ArrayBuffer> {
    const stop = blockingMessage(this.params);
    if (stop) return Promise.reject(stop);
    return call<ArrayBuffer>('mosaic_generate', requestArgs(this.params), { reuse: 'mosaic' });
  }
}

export const mosaic = new MosaicStore();
