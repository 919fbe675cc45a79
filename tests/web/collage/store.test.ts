import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

// The backend and the shell's dialogs, answered by the test.
const backend = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  open: null as string | string[] | null,
  save: null as string | null,
}));

vi.mock('../../../web/src/lib/command', () => ({
  call: async (name: string, args: Record<string, unknown> = {}) => {
    backend.calls.push([name, args]);
    const answer = backend.answers[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(args);
  },
  dialogs: {
    open: async () => backend.open,
    save: async () => backend.save,
  },
  errorText: (e: unknown) => String(e),
}));

(globalThis as Record<string, unknown>).requestAnimationFrame ??= (cb: () => void) => setTimeout(cb, 0);

const { CollageStore } = await import('../../../web/src/modules/collage/store.svelte');
const { matting } = await import('../../../web/src/modules/matting/store.svelte');

const settle = () => new Promise((r) => setTimeout(r, 5));
const renders = () => backend.calls.filter(([n]) => n === 'puzzle_render_command');

beforeEach(() => {
  backend.calls = [];
  backend.open = null;
  backend.save = null;
  backend.answers = {
    get_image_size: (a) => (String(a.path).includes('bad') ? Promise.reject('读取图片失败: 坏') : [4000, 3000]),
    puzzle_render_command: () => new ArrayBuffer(16),
    puzzle_piece: () => Promise.reject('Command puzzle_piece not found'),
  };
});

async function withTwoLayers() {
  const c = new CollageStore();
  backend.open = ['/p/one.png', '/p/two.jpg'];
  await c.addPictures();
  await settle();
  return c;
}

describe('adding and rendering', () => {
  it('adds each picture, selects the last and renders at once with the page record', async () => {
    const c = await withTwoLayers();
    expect(c.doc.layers.map((l) => [l.name, l.z, l.scale, l.x, l.y])).toEqual([
      ['one.png', 0, 0.16, 80, 60],
      ['two.jpg', 1, 0.16, 80, 60],
    ]);
    expect(c.selected?.name).toBe('two.jpg');
    const [, args] = renders()[0];
    expect(args).toMatchObject({ bgPath: null, bgFit: 'fit', canvasW: 800, canvasH: 600, format: 'png', quality: 92 });
    expect((args.layers as unknown[])[1]).toEqual({
      path: '/p/two.jpg', x: 80, y: 60, rotation: 0, scale: 0.16, opacity: 1, visible: true, zIndex: 1,
      cornerRadius: 1, edgeFadeRadius: 0, blendMode: '正常', blendStrength: 1, perspectiveEnabled: false, perspectivePoints: [],
    });
  });
  it('skips each picture whose size cannot be read, names it beside why, and adds the others', async () => {
    const c = new CollageStore();
    backend.open = ['/p/bad.png', '/p/ok.png', 'C:\\图\\bad 2.jpg', '/p/ok2.png'];
    await c.addPictures();
    await settle();
    expect(c.doc.layers.map((l) => l.name)).toEqual(['ok.png', 'ok2.png']);
    expect(backend.calls.filter(([n]) => n === 'get_image_size')).toHaveLength(4);
    // The render after the adding does not wipe the message; the user's next action does.
    expect(renders()).toHaveLength(1);
    expect([c.message, c.kind]).toEqual(['bad.png：读取图片失败: 坏\nbad 2.jpg：读取图片失败: 坏', 'failure']);
    c.select(c.doc.layers[0].id);
    expect(c.message).toBe('');
  });
  it('a failing render after the adding shows its own message first', async () => {
    const c = new CollageStore();
    backend.answers.puzzle_render_command = () => Promise.reject('读取图片失败: 渲染');
    backend.open = ['/p/bad.png', '/p/ok.png'];
    await c.addPictures();
    await settle();
    expect(c.message).toBe('读取图片失败: 渲染');
  });
  it('a background takes its size as the canvas size', async () => {
    const c = new CollageStore();
    backend.open = '/p/bg.png';
    await c.chooseBackground();
    expect([c.doc.bgPath, c.doc.bgW, c.doc.canvasW, c.doc.canvasH]).toEqual(['/p/bg.png', 4000, 4000, 3000]);
  });
});

describe('editing on the stage', () => {
  it('a locked layer is selected by a click but does not move, scale or change', async () => {
    const c = await withTwoLayers();
    const top = c.doc.layers[1];
    top.locked = true;
    c.selectedId = null;
    c.pointerDown([100, 100], 0, [0, 0]);
    expect(c.selectedId).toBe(top.id);
    c.pointerMove([200, 200], [0, 0]);
    c.pointerUp();
    expect([top.x, top.y]).toEqual([80, 60]);
    c.wheel(true, false);
    expect(top.scale).toBe(0.16);
    c.edit((l) => (l.opacity = 0.5));
    expect(top.opacity).toBe(1);
    c.edit((l) => (l.blend = '正片叠底'), true);
    expect(top.blend).toBe('正片叠底');
  });
  it('dragging moves by whole units and snaps to the centre with alignment on', async () => {
    const c = await withTwoLayers();
    c.magnetic = true;
    c.doc.layers[0].visible = false;
    const l = c.doc.layers[1];
    c.pointerDown([100, 100], 0, [0, 0]);
    c.pointerMove([100 + 3.4, 100 + 41.6], [0, 0]);
    // 80 + 3.4 is within 6 of the centred position 80; y 60 + 41.6 snaps nowhere.
    expect([l.x, l.y]).toEqual([80, 102]);
    expect(c.guides).toEqual([{ axis: 'x', at: 400 }]);
    c.pointerUp();
    expect(c.guides).toEqual([]);
  });
  it('a drag asks for the pieces the page draws it with, and renders the final state as soon as it ends', async () => {
    const c = await withTwoLayers();
    // Pieces of 2 × 2 pixels, drawn on canvases that take anything.
    const frame = new Uint8Array(16 + 16);
    frame.set([2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0]);
    backend.answers.puzzle_piece = () => frame.slice().buffer;
    vi.stubGlobal(
      'ImageData',
      class {
        constructor(
          public data: Uint8ClampedArray,
          public width: number,
          public height: number,
        ) {}
      },
    );
    vi.stubGlobal('document', { createElement: () => ({ width: 0, height: 0, getContext: () => ({ putImageData() {} }) }) });
    onTestFinished(() => vi.unstubAllGlobals());
    const before = renders().length;
    c.pointerDown([100, 100], 0, [0, 0]);
    c.pointerMove([130, 110], [0, 0]);
    c.pointerMove([160, 120], [0, 0]);
    await settle();
    // Moves send no render; the top layer's pieces were asked for once, at the press.
    expect(renders().length).toBe(before);
    expect(backend.calls.filter(([n]) => n === 'puzzle_piece').map(([, a]) => [a.piece, a.index])).toEqual([
      ['below', 1],
      ['layer', 1],
    ]);
    c.pointerUp();
    await settle();
    expect(renders().length).toBe(before + 1);
    expect((renders().at(-1)![1].layers as { x: number }[])[1].x).toBe(140);
  });
  it('without its pieces a drag renders as it goes', async () => {
    const c = await withTwoLayers();
    c.pointerDown([100, 100], 0, [0, 0]);
    await settle();
    c.pointerMove([130, 110], [0, 0]);
    await settle();
    expect((renders().at(-1)![1].layers as { x: number }[])[1].x).toBe(110);
    c.pointerUp();
  });
  it('paste puts a copy on top 20 units away and renders at once', async () => {
    const c = await withTwoLayers();
    c.copy();
    const before = renders().length;
    c.paste();
    await settle();
    expect(c.doc.layers).toHaveLength(3);
    expect(c.selected).toMatchObject({ name: 'two.jpg 副本', x: 100, y: 80, z: 2 });
    expect(renders().length).toBe(before + 1);
  });
  it('Delete removes the selection, Ctrl+Z brings it back, Ctrl+Y removes it again', async () => {
    const c = await withTwoLayers();
    expect(c.key({ key: 'Delete', ctrlKey: false, metaKey: false, shiftKey: false })).toBe(true);
    expect(c.doc.layers).toHaveLength(1);
    expect(c.selectedId).toBeNull();
    c.key({ key: 'z', ctrlKey: true, metaKey: false, shiftKey: false });
    expect(c.doc.layers).toHaveLength(2);
    c.key({ key: 'y', ctrlKey: false, metaKey: true, shiftKey: false });
    expect(c.doc.layers).toHaveLength(1);
  });
  it('moving up and down renumbers the stacking order', async () => {
    const c = await withTwoLayers();
    const first = c.doc.layers[0].id;
    c.move(first, -1);
    expect(c.doc.layers[0].id).toBe(first);
    c.move(first, 1);
    expect(c.doc.layers.map((l) => [l.id === first, l.z])).toEqual([
      [false, 0],
      [true, 1],
    ]);
  });
});

describe('background removal', () => {
  it('renames the layer and drops its perspective', async () => {
    const c = await withTwoLayers();
    backend.answers.puzzle_matte = () => ({ path: '/tmp/korvane_matte/two_1.png', w: 300, h: 200 });
    const l = c.selected!;
    l.name = 'photo.final.jpg';
    l.perspectiveEnabled = true;
    await c.matte();
    expect(backend.calls.find(([n]) => n === 'puzzle_matte')![1]).toEqual({ path: '/p/two.jpg', model: 'u2netp.onnx' });
    expect([l.name, l.path, l.w, l.h, l.perspectiveEnabled]).toEqual(['photo.final_抠图', '/tmp/korvane_matte/two_1.png', 300, 200, false]);
  });
  it('uses the model the cut-out module would use', async () => {
    const c = await withTwoLayers();
    backend.answers.puzzle_matte = () => ({ path: '/tmp/korvane_matte/two_1.png', w: 300, h: 200 });
    backend.answers.matting_model_info = (a) => ({ present: a.model === 'isnet.onnx', path: `/m/${a.model}` });
    await matting.refreshModels();
    await c.matte();
    expect(backend.calls.find(([n]) => n === 'puzzle_matte')![1].model).toBe('isnet.onnx');
    delete backend.answers.matting_model_info;
    await matting.refreshModels();
  });
  it('shows the failure', async () => {
    const c = await withTwoLayers();
    await c.matte();
    expect([c.message, c.kind]).toEqual(['抠图失败：Command puzzle_matte not found', 'failure']);
  });
});

describe('export', () => {
  it('asks for a path, sends format, quality and path, and does not draw', async () => {
    const c = await withTwoLayers();
    await settle();
    backend.save = '/out/拼图.jpg';
    c.jpegQuality = 80;
    await c.exportAs(true);
    const [, args] = renders().at(-1)!;
    expect(args).toMatchObject({ format: 'jpeg', quality: 80, savePath: '/out/拼图.jpg' });
    expect([c.message, c.kind]).toEqual(['已保存 → /out/拼图.jpg', 'success']);
  });
  it('a failed export shows as a failure, the next saved one as a success', async () => {
    const c = new CollageStore();
    backend.open = ['/p/bad.png', '/p/ok.png'];
    await c.addPictures();
    await settle();
    backend.save = '/ro/拼图.png';
    backend.answers.puzzle_render_command = () => Promise.reject('写入失败: 权限不足');
    await c.exportAs(false);
    expect([c.message, c.kind]).toEqual(['写入失败: 权限不足', 'failure']);
    backend.answers.puzzle_render_command = () => new ArrayBuffer(16);
    await c.exportAs(false);
    expect([c.message, c.kind]).toEqual(['已保存 → /ro/拼图.png', 'success']);
  });
  it('a failed export is not covered by a render asked for while it ran', async () => {
    const c = await withTwoLayers();
    await settle();
    backend.save = '/ro/拼图.png';
    let failSave!: (e: unknown) => void;
    backend.answers.puzzle_render_command = (a) =>
      a.savePath ? new Promise((_ok, fail) => (failSave = fail)) : new ArrayBuffer(16);
    const exported = c.exportAs(false);
    await settle();
    c.edit((l) => (l.opacity = 0.5));
    await new Promise((r) => setTimeout(r, 300));
    failSave('写入失败: 权限不足');
    await exported;
    await settle();
    expect(renders().at(-1)![1].layers).toMatchObject([{}, { opacity: 0.5 }]);
    expect([c.message, c.kind, c.busy]).toEqual(['写入失败: 权限不足', 'failure', false]);
  });
  it('a cancelled dialog sends nothing', async () => {
    const c = await withTwoLayers();
    await settle();
    const before = renders().length;
    await c.exportAs(false);
    expect(renders().length).toBe(before);
    expect(c.message).toBe('');
  });
});

describe('history of a slider', () => {
  it('one run of a slider is one step to undo', async () => {
    const c = await withTwoLayers();
    for (const v of [10, 20, 30, 40]) c.edit((l) => (l.rotation = v), false, 'rotation');
    c.edit((l) => (l.opacity = 0.5), false, 'opacity');
    c.undo();
    expect([c.selected!.rotation, c.selected!.opacity]).toEqual([40, 1]);
    c.undo();
    expect(c.selected!.rotation).toBe(0);
  });
});

describe('history of the document fields', () => {
  it('undo after an edit and a fit change steps back one change at a time', async () => {
    const c = await withTwoLayers();
    c.edit((l) => (l.corner = 9));
    c.setFit('fill');
    c.setCanvasSize('w', 12.4);
    expect(c.doc.canvasW).toBe(64);
    c.undo();
    expect([c.doc.canvasW, c.doc.bgFit, c.selected!.corner]).toEqual([800, 'fill', 9]);
    c.undo();
    expect([c.doc.bgFit, c.selected!.corner]).toEqual(['fit', 9]);
    c.undo();
    expect(c.selected!.corner).toBe(1);
  });
});
