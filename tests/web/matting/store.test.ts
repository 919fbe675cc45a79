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

const { MattingStore } = await import('../../../web/src/modules/matting/store.svelte');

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

function store(call: (name: string, args: Record<string, unknown>) => Promise<unknown>, opens: unknown[] = []) {
  const shown: number[] = [];
  const s = new MattingStore({
    call: ((name: string, args: Record<string, unknown>) => {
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
