// The 3D text module's renders: a preview from "生成预览" (ignored while a render runs), an export
// through the save dialog (always sent; an older answer is then dropped), and once a picture exists,
// a preview 400 ms after the last parameter change, held while a render runs. An empty text is
// refused by the page itself.

import { Debouncer, RenderTracker, saveThrough } from '../../lib/scheduler.svelte';
import { buildSpec, defaultState, type RenderKind, type Text3dState } from './logic';

export const AUTO_PREVIEW_DELAY = 400;

export interface Text3dBackend {
  render: (spec: Record<string, unknown>, savePath?: string) => Promise<ArrayBuffer>;
  chooseSavePath: () => Promise<string | null>;
  // Draws an answer on the stage canvas.
  draw: (answer: ArrayBuffer) => void;
  // Whether the module is the one on screen (a change elsewhere never renders this one).
  current: () => boolean;
}

export class Text3dController {
  state: Text3dState = $state(defaultState());
  rendered = $state(false);
  readonly tracker = new RenderTracker();
  #auto: Debouncer;

  constructor(private backend: Text3dBackend) {
    this.#auto = new Debouncer(AUTO_PREVIEW_DELAY, () => {
      if (this.backend.current()) void this.#preview();
    }, () => this.tracker.busy);
  }

  get busy(): boolean {
    return this.tracker.busy;
  }

  get message(): string {
    return this.tracker.message;
  }

  get kind() {
    return this.tracker.kind;
  }

  // A text of nothing but white space has no letters to draw: the page says so and sends nothing.
  #refused(): boolean {
    if (this.state.text.trim() !== '') return false;
    this.tracker.say('请输入文字', 'failure');
    return true;
  }

  // A parameter changed: after the first picture, re-render once the changes stop.
  changed(): void {
    this.tracker.changed();
    if (this.rendered) this.#auto.poke();
  }

  // "生成预览".
  preview(): Promise<void> {
    if (!this.tracker.busy) this.tracker.changed();
    return this.#preview();
  }

  async #preview(): Promise<void> {
    if (this.tracker.busy) return;
    this.#auto.cancel();
    if (this.#refused()) return;
    await this.tracker.track(
      () => this.backend.render(buildSpec(this.state, 'preview')),
      (answer) => this.#show(answer, 'preview'),
    );
  }

  async exportPng(): Promise<void> {
    this.#auto.cancel();
    if (this.#refused()) return;
    const spec = buildSpec(this.state, 'export');
    await saveThrough(
      this.tracker,
      this.backend.chooseSavePath,
      (path) => this.backend.render(spec, path),
      (answer) => void this.#show(answer, 'export'),
    );
  }

  dispose(): void {
    this.#auto.cancel();
  }

  #show(answer: ArrayBuffer, kind: RenderKind): string {
    this.backend.draw(answer);
    this.rendered = true;
    return kind === 'preview' ? '渲染完成' : '';
  }
}
