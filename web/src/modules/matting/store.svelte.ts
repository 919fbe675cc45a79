// The cut-out module's state and its conversations with the backend: choosing a photograph, the cut-out
// (the latest request wins), the model buttons, batch runs and exports. The canvas work is the view's: the
// module component registers it here.

import { call as callCommand, dialogs, errorText, writeBytes as writeFile, type Args } from '../../lib/command';
import type { MessageKind } from '../../lib/message';
import { readFrame, type Pixels } from '../../lib/rgba';
import { RenderTracker } from '../../lib/scheduler.svelte';
import { readText, writeText } from '../../lib/storage';
import {
  batchMessage,
  batchOutputPath,
  MODELS,
  modelFile,
  storedModel,
  usableModel,
  type Backdrop,
  type Brush,
  type ModelFile,
  type ModelFiles,
  type ModelKey,
} from './logic';

// The user's choice of model, kept across starts.
export const MODEL_KEY = 'korvane.mattingModel.v1';

export const PHOTO_FILTER = [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'webp'] }];

export interface MattingDeps {
  call: <T>(name: string, args: Args) => Promise<T>;
  open: typeof dialogs.open;
  save: typeof dialogs.save;
  writeBytes: (path: string, bytes: Uint8Array) => Promise<null>;
  log: (...items: unknown[]) => void;
}

// What the canvas side does for the store.
export interface MattingView {
  // Draws the photograph's bytes and keeps its pixels for the restore brush; false when they do not decode.
  showSource(bytes: ArrayBuffer): Promise<boolean>;
  // Draws a fresh cut-out: it becomes the result and the current edit.
  showResult(pixels: Pixels): void;
  // Shows the current edit again, feathered.
  showEdit(): void;
  // The canvas as it is (edited and feathered) encoded; PNG keeps transparency, JPEG goes over white.
  encode(kind: 'png' | 'jpg'): Promise<Uint8Array>;
  // Forgets the photograph, the result, the edits and the undo snapshots.
  clear(): void;
}

const defaultDeps: MattingDeps = {
  call: (name, args) => callCommand(name, args),
  open: dialogs.open,
  save: dialogs.save,
  writeBytes: (path, bytes) => writeFile(path, bytes),
  log: (...items) => console.error(...items),
};

export class MattingStore {
  path = $state('');
  dims = $state<[number, number] | null>(null);
  // The choice the user made (or the first model); the cut-outs use `model`, which gives way to a model
  // that is in place while the chosen one's file is missing.
  private chosen = $state<ModelKey>(storedModel(readText(MODEL_KEY)) ?? 'u2netp');
  // Which model files are in place; null until the backend has told.
  modelFiles = $state<ModelFiles | null>(null);
  private modelsAsked: Promise<void> | null = null;
  done = $state(false);
  showResult = $state(false);
  brush = $state<Brush>('restore');
  brushSize = $state(24);
  feather = $state(0);
  bg = $state<Backdrop>('checker');
  zoom = $state(100);
  batch = $state({ total: 0, current: 0, running: false });
  undoCount = $state(0);
  touchOpen = $state(false);

  view: MattingView | null = null;
  private deps: MattingDeps;
  // The cut-outs: the latest request wins; its busy flag and the module's message line.
  private readonly cutOuts = new RenderTracker();

  constructor(deps: MattingDeps = defaultDeps) {
    this.deps = deps;
  }

  get model(): ModelKey {
    return usableModel(this.chosen, this.modelFiles);
  }

  // Asks the backend which model files are in place (again on every call: a file may have been added).
  refreshModels(): Promise<void> {
    const asked = Promise.all(
      MODELS.map((m) =>
        this.deps.call<ModelFile>('matting_model_info', { model: modelFile(m.key) }).then(
          (info): [ModelKey, ModelFile] | null =>
            info && typeof info.present === 'boolean' && typeof info.path === 'string' ? [m.key, info] : null,
          () => null,
        ),
      ),
    ).then((answers) => {
      const files: ModelFiles = {};
      for (const a of answers) if (a) files[a[0]] = a[1];
      this.modelFiles = files;
    });
    this.modelsAsked = asked;
    return asked;
  }

  // Settles once the backend has told which models are in place (asking the first time).
  ready(): Promise<void> {
    return this.modelsAsked ?? this.refreshModels();
  }

  // A model whose file is known to be missing cannot be chosen.
  available(key: ModelKey): boolean {
    return this.modelFiles?.[key]?.present !== false;
  }

  get busy(): boolean {
    return this.cutOuts.busy;
  }

  get msg(): string {
    return this.cutOuts.message;
  }

  get msgKind(): MessageKind {
    return this.cutOuts.kind;
  }

  async choose(): Promise<void> {
    const picked = await this.deps.open({ title: '选择要抠图的图片', multiple: false, filters: PHOTO_FILTER }).catch(() => null);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    // The previous photograph's result goes with it, a cut-out of it still on the way included: should
    // the new one fail to load or to cut out, nothing is shown that the export would not save.
    this.cutOuts.drop();
    this.view?.clear();
    this.path = path;
    this.done = false;
    this.showResult = false;
    this.undoCount = 0;
    try {
      const size = await this.deps.call<[number, number]>('get_image_size', { path });
      this.dims = Array.isArray(size) && size.length === 2 ? [size[0], size[1]] : null;
    } catch {
      this.dims = null;
    }
    await this.loadSource();
    await this.cutOut();
  }

  // Draws the chosen photograph from its bytes.
  async loadSource(): Promise<void> {
    if (!this.path) return;
    try {
      const bytes = await this.deps.call<ArrayBuffer>('load_image_bytes', { path: this.path });
      const ok = (await this.view?.showSource(bytes)) ?? true;
      if (!ok) this.say('原图加载失败', 'failure');
    } catch (e) {
      this.say(errorText(e), 'failure');
    }
  }

  async cutOut(): Promise<void> {
    if (!this.path) {
      this.say('请先选择图片', 'failure');
      return;
    }
    // The change counts from the moment it is made, though the first cut-out waits to know which models are
    // in place (later ones go at once): a save that ends meanwhile keeps its answer on show.
    this.cutOuts.changed();
    if (this.modelFiles === null) await this.ready();
    const args = { path: this.path, model: modelFile(this.model) };
    await this.cutOuts.track(
      () => this.deps.call<ArrayBuffer>('remove_bg', args),
      (answer) => {
        const frame = readFrame(answer);
        if (!frame) return;
        this.view?.showResult(frame);
        this.dims = [frame.width, frame.height];
        this.done = true;
        this.showResult = true;
        this.touchOpen = true;
        this.undoCount = 0;
        return '抠图完成';
      },
    );
  }

  setModel(key: ModelKey): void {
    if (!this.available(key)) return;
    this.chosen = key;
    writeText(MODEL_KEY, key);
    if (this.path) void this.cutOut();
  }

  // "原图": the photograph again, no editing.
  async viewSource(): Promise<void> {
    if (!this.done) return;
    this.showResult = false;
    await this.loadSource();
  }

  // "抠图结果": the current edit with the feather.
  viewResult(): void {
    if (!this.done) return;
    this.showResult = true;
    this.view?.showEdit();
  }

  async exportImage(kind: 'png' | 'jpg'): Promise<void> {
    try {
      if (!this.done || !this.view) throw new Error('没有可导出的结果');
      const bytes = await this.view.encode(kind);
      const target = await this.deps.save({
        title: '保存抠图结果',
        defaultPath: `抠图结果.${kind}`,
        filters: kind === 'png' ? [{ name: 'PNG 图像（透明背景）', extensions: ['png'] }] : [{ name: 'JPEG 图像', extensions: ['jpg', 'jpeg'] }],
      });
      if (!target) return;
      await this.cutOuts.save(() => this.deps.writeBytes(target, bytes), () => {}, `已保存 → ${target}`);
    } catch (e) {
      this.say(e instanceof Error ? e.message : errorText(e), 'failure');
    }
  }

  async runBatch(): Promise<void> {
    if (this.batch.running) return;
    const picked = await this.deps
      .open({ title: '选择要批量抠图的图片（可多选）', multiple: true, filters: PHOTO_FILTER })
      .catch(() => null);
    const files = Array.isArray(picked) ? picked : picked ? [picked] : [];
    if (files.length === 0) return;
    const dirPicked = await this.deps.open({ title: '选择输出目录', directory: true }).catch(() => null);
    const dir = Array.isArray(dirPicked) ? dirPicked[0] : dirPicked;
    if (!dir) return;
    let ok = 0;
    const failed: string[] = [];
    this.batch = { total: files.length, current: 0, running: true };
    await this.ready();
    try {
      for (const file of files) {
        this.batch.current += 1;
        const savePath = batchOutputPath(dir, file, this.batch.current);
        try {
          await this.deps.call('remove_bg', { path: file, model: modelFile(this.model), savePath });
          ok += 1;
        } catch (e) {
          failed.push(file);
          this.deps.log('批量抠图失败', file, errorText(e));
        }
      }
      this.say(batchMessage(ok, failed, dir), failed.length > 0 ? 'failure' : 'success');
    } finally {
      this.batch = { total: 0, current: 0, running: false };
    }
  }

  remove(): void {
    this.cutOuts.drop();
    this.path = '';
    this.dims = null;
    this.done = false;
    this.showResult = false;
    this.undoCount = 0;
    this.view?.clear();
  }

  private say(text: string, kind: MessageKind = 'success'): void {
    this.cutOuts.say(text, kind);
  }
}

export const matting = new MattingStore();
