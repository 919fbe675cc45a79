import { beforeEach, describe, expect, it, vi } from 'vitest';

const backend = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  opens: [] as unknown[],
}));

vi.mock('../../../web/src/lib/command', () => ({
  call: async () => {
    throw 'unused';
  },
  writeBytes: async () => null,
  dialogs: { open: async () => null, save: async () => null },
  errorText: (e: unknown) => String(e),
}));

const { MattingStore, MODEL_KEY } = await import('../../../web/src/modules/matting/store.svelte');
const { missingModelHint } = await import('../../../web/src/modules/matting/logic');

function frame(width: number, height: number, fill: number): ArrayBuffer {
  const buf = new Uint8Array(16 + width * height * 4).fill(fill);
  const view = new DataView(buf.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint32(8, width, true);
  view.setUint32(12, height, true);
  return buf.buffer;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

// Which model files the backend has in place; unset, the question fails (nothing known).
type Models = Record<string, { present: boolean; path: string }>;

function store(
  call: (name: string, args: Record<string, unknown>) => Promise<unknown>,
  opens: unknown[] = [],
  models?: Models,
) {
  const shown: number[] = [];
  const s = new MattingStore({
    call: ((name: string, args: Record<string, unknown>) => {
      if (name === 'matting_model_info') {
        const info = models?.[String(args.model)];
        return info ? Promise.resolve(info) : Promise.reject('Command matting_model_info not found');
      }
      backend.calls.push([name, args]);
      return call(name, args);
    }) as never,
    open: (async () => opens.shift() ?? null) as never,
    save: (async () => null) as never,
    writeBytes: async () => null,
    log: () => {},
  });
  s.view = {
    showSource: async () => true,
    showResult: (p) => shown.push(p.width),
    showEdit: () => {},
    encode: async () => new Uint8Array([1]),
    clear: () => {},
  };
  return { s, shown };
}

beforeEach(() => {
  backend.calls = [];
  localStorage.clear();
});

describe('cut-out', () => {
  it('asks for a photograph first', async () => {
    const { s } = store(async () => null);
    await s.cutOut();
    expect(s.msg).toBe('请先选择图片');
    s.setModel('isnet');
    expect(s.model).toBe('isnet');
    expect(backend.calls).toEqual([]);
  });

  it('drops answers that an newer request overtook', async () => {
    const answers = [deferred<ArrayBuffer>(), deferred<ArrayBuffer>()];
    let k = 0;
    const { s, shown } = store(async () => answers[k++].promise);
    await s.ready();
    s.path = '/p/a.jpg';
    const first = s.cutOut();
    s.setModel('isnet');
    expect(backend.calls.map((c) => c[1].model)).toEqual(['u2netp.onnx', 'isnet.onnx']);
    answers[1].resolve(frame(3, 2, 9));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(s.msg).toBe('抠图完成');
    expect(s.busy).toBe(false);
    answers[0].resolve(frame(5, 5, 1));
    await first;
    expect(shown).toEqual([3]);
    expect(s.dims).toEqual([3, 2]);
  });

  it('shows the latest failure only', async () => {
    const answers = [deferred<ArrayBuffer>(), deferred<ArrayBuffer>()];
    let k = 0;
    const { s } = store(async () => answers[k++].promise);
    s.path = '/p/a.jpg';
    const first = s.cutOut();
    const second = s.cutOut();
    answers[1].reject('缺少抠图模型：/m/u2netp.onnx');
    await second;
    answers[0].reject('stale');
    await first;
    expect(s.msg).toBe('缺少抠图模型：/m/u2netp.onnx');
    expect(s.done).toBe(false);
  });
});

describe('a new photograph that cannot be used', () => {
  it('takes the previous result off the canvas, a late cut-out of it included, as the export refuses', async () => {
    const lateCut = deferred<ArrayBuffer>();
    let onCanvas = 'nothing';
    const { s } = store(
      async (name, args) => {
        const bad = String(args.path).includes('bad');
        if (name === 'get_image_size') return bad ? Promise.reject('读取图片失败: 不是有效的 PNG 文件头') : [4, 4];
        if (name === 'load_image_bytes') return new ArrayBuffer(8);
        if (bad) throw '图片解码失败: 不是有效的 PNG 文件头';
        return args.model === 'isnet.onnx' ? lateCut.promise : frame(4, 4, 1);
      },
      ['/p/a.jpg', '/p/bad.png'],
    );
    s.view = {
      showSource: async () => false,
      showResult: () => void (onCanvas = 'result'),
      showEdit: () => {},
      encode: async () => new Uint8Array([1]),
      clear: () => void (onCanvas = 'nothing'),
    };
    await s.choose();
    expect([onCanvas, s.done]).toEqual(['result', true]);
    s.setModel('isnet'); // its cut-out answers only after the next photograph is chosen
    await s.choose();
    lateCut.resolve(frame(4, 4, 2));
    await new Promise((r) => setTimeout(r, 0));
    expect([onCanvas, s.done, s.path, s.msg, s.msgKind]).toEqual([
      'nothing',
      false,
      '/p/bad.png',
      '图片解码失败: 不是有效的 PNG 文件头',
      'failure',
    ]);
    await s.exportImage('png');
    expect(s.msg).toBe('没有可导出的结果');
  });
});

describe('models', () => {
  const shipped: Models = {
    'u2netp.onnx': { present: false, path: '/home/u/.local/share/korvane/models/u2netp.onnx' },
    'isnet.onnx': { present: true, path: '/opt/korvane/resources/isnet.onnx' },
  };
  const both: Models = { ...shipped, 'u2netp.onnx': { present: true, path: '/m/u2netp.onnx' } };

  it('start on a model that is in place and name where a missing one goes', async () => {
    const { s } = store(async () => frame(2, 2, 1), [], shipped);
    s.path = '/p/a.jpg';
    await s.cutOut();
    expect(backend.calls.map((c) => c[1].model)).toEqual(['isnet.onnx']);
    expect(s.model).toBe('isnet');
    expect([s.available('u2netp'), s.available('isnet')]).toEqual([false, true]);
    expect(missingModelHint('u2netp', s.modelFiles!.u2netp!)).toBe(
      '「极速」模型未安装：将 u2netp.onnx 放入 /home/u/.local/share/korvane/models 即可使用',
    );
    // A missing model cannot be chosen; the choice made before stays.
    s.setModel('u2netp');
    expect([s.model, backend.calls.length, localStorage.getItem(MODEL_KEY)]).toEqual(['isnet', 1, null]);
  });

  it('remember the choice across starts', async () => {
    const first = store(async () => null, [], both).s;
    await first.ready();
    first.setModel('isnet');
    expect(localStorage.getItem(MODEL_KEY)).toBe('isnet');
    const next = store(async () => null, [], both).s;
    await next.ready();
    expect(next.model).toBe('isnet');
    // A remembered model whose file has gone gives way for now, and is used again once it is back.
    const gone = store(async () => null, [], { ...both, 'isnet.onnx': { present: false, path: '/m/isnet.onnx' } }).s;
    await gone.ready();
    expect([gone.model, localStorage.getItem(MODEL_KEY)]).toEqual(['u2netp', 'isnet']);
    localStorage.setItem(MODEL_KEY, 'u2net_human');
    expect(store(async () => null).s.model).toBe('u2netp');
  });

  it('offer every model while the backend cannot tell', async () => {
    const { s } = store(async () => null);
    await s.ready();
    expect([s.available('u2netp'), s.available('isnet'), s.model]).toEqual([true, true, 'u2netp']);
  });
});

describe('batch', () => {
  it('saves each cut-out beside the others and counts failures', async () => {
    const { s } = store(
      async (_name, args) => {
        if (String(args.path).includes('bad')) throw '图片解码失败: x';
        return frame(1, 1, 0);
      },
      [['/in/a.b.jpg', '/in/bad.png', '/in/c.webp'], '/out'],
    );
    await s.runBatch();
    expect(backend.calls.map((c) => c[1].savePath)).toEqual([
      '/out/a.b_抠图.png',
      '/out/bad_抠图.png',
      '/out/c_抠图.png',
    ]);
    expect([s.msg, s.msgKind]).toEqual(['批量完成：成功 2 张，失败 1 张 → /out\n失败文件：bad.png', 'failure']);
    expect(s.batch.running).toBe(false);
  });

  it('ends silently when a dialog is cancelled', async () => {
    const { s } = store(async () => frame(1, 1, 0), [['/in/a.jpg'], null]);
    await s.runBatch();
    expect(backend.calls).toEqual([]);
    expect(s.msg).toBe('');
  });
});

describe('export', () => {
  it('reports why nothing was exported', async () => {
    const { s } = store(async () => null);
    await s.exportImage('png');
    expect(s.msg).toBe('没有可导出的结果');
  });

  it('a failed save is not covered by a cut-out asked for while it ran', async () => {
    const cut = deferred<ArrayBuffer>();
    const write = deferred<null>();
    const s = new MattingStore({
      call: (async (name: string) => (name === 'remove_bg' ? cut.promise : null)) as never,
      open: (async () => null) as never,
      save: (async () => '/ro/抠图结果.png') as never,
      writeBytes: () => write.promise,
      log: () => {},
    });
    s.view = { showSource: async () => true, showResult: () => {}, showEdit: () => {}, encode: async () => new Uint8Array([1]), clear: () => {} };
    s.path = '/in/a.jpg';
    s.done = true;
    const saved = s.exportImage('png');
    await new Promise((r) => setTimeout(r, 0));
    s.setModel('isnet');
    write.reject('写入失败: Permission denied');
    await saved;
    cut.resolve(frame(2, 2, 9));
    await new Promise((r) => setTimeout(r, 0));
    expect([s.msg, s.msgKind, s.busy]).toEqual(['写入失败: Permission denied', 'failure', false]);
  });
});
