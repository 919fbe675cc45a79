import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The backend and the shell's dialogs, answered by the test.
const backend = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  pending: [] as { resolve: (v: unknown) => void; reject: (e: unknown) => void }[],
  openAnswers: [] as (string | null)[],
  saveAnswer: null as string | null,
}));

vi.mock('../../../web/src/lib/command', () => ({
  call: (name: string, args: Record<string, unknown> = {}) => {
    backend.calls.push([name, args]);
    return new Promise((resolve, reject) => backend.pending.push({ resolve, reject }));
  },
  dialogs: {
    open: async () => backend.openAnswers.shift() ?? null,
    save: async () => backend.saveAnswer,
  },
  errorText: (e: unknown) => String(e),
}));

const drawn: ArrayBuffer[] = [];
vi.mock('../../../web/src/lib/rgba', () => ({
  drawFrame: (_canvas: unknown, buf: ArrayBuffer) => {
    drawn.push(buf);
    const v = new DataView(buf);
    return { width: v.getUint32(0, true), height: v.getUint32(4, true) };
  },
}));

const { DualStore, ratioLabel, backdropColour, missingPictures, placeholder, QR_PLACEHOLDER } = await import(
  '../../../web/src/modules/dual/store.svelte'
);

function frame(width: number, height: number): ArrayBuffer {
  const buf = new ArrayBuffer(16 + width * height * 4);
  const v = new DataView(buf);
  v.setUint32(0, width, true);
  v.setUint32(4, height, true);
  return buf;
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  backend.calls = [];
  backend.pending = [];
  backend.openAnswers = [];
  backend.saveAnswer = null;
  drawn.length = 0;
});
afterEach(() => vi.useRealTimers());

describe('dual-layer module', () => {
  it('labels the ratio as a rounded percentage', () => {
    expect([0.78, 0.3, 1, 0.555, 0.994].map(ratioLabel)).toEqual(['78%', '30%', '100%', '56%', '99%']);
  });

  it('starts in image mode with the placeholder address and asks for nothing', async () => {
    const d = new DualStore();
    expect([d.mode, d.lightPath, d.darkPath, d.qrContent, d.qrRatio, d.bgMode]).toEqual([
      'image', '', '', QR_PLACEHOLDER, 0.78, 'black',
    ]);
    expect(QR_PLACEHOLDER).toBe('https://example.com/');
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.calls).toEqual([]);
  });

  it('renders once, 260 ms after the last of quick slider moves', async () => {
    const d = new DualStore();
    d.lightPath = '/pics/light.png';
    d.setMode('qr');
    for (const r of [0.5, 0.6, 0.7, 0.8]) {
      d.setQrRatio(r);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(backend.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(159);
    expect(backend.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.calls).toEqual([
      ['dual_generate', { lightPath: '/pics/light.png', darkPath: '', mode: 'qr', qrContent: QR_PLACEHOLDER, targetRatio: 0.8, savePath: undefined }],
    ]);
    expect(d.busy).toBe(true);
  });

  it('drops a stale answer and keeps the newer request busy', async () => {
    const d = new DualStore();
    d.lightPath = '/pics/light.png';
    d.mode = 'qr';
    d.setQrContent('first');
    await vi.advanceTimersByTimeAsync(260);
    d.setQrContent('second');
    await vi.advanceTimersByTimeAsync(260);
    expect(backend.calls.map(([, a]) => a.qrContent)).toEqual(['first', 'second']);
    backend.pending[0].resolve(frame(1, 1));
    await flush();
    expect(drawn).toEqual([]);
    expect(d.busy).toBe(true);
    expect(d.msg).toBe('');
    backend.pending[1].resolve(frame(3, 2));
    await flush();
    expect(drawn).toHaveLength(1);
    expect(d.size).toEqual({ width: 3, height: 2 });
    expect([d.busy, d.msg, d.msgKind]).toEqual([false, '生成完成', 'success']);
  });

  it('names the missing picture itself and sends nothing until both are chosen', async () => {
    const d = new DualStore();
    backend.openAnswers = ['/pics/light.png', '/pics/dark.png'];
    await d.chooseLight();
    await vi.advanceTimersByTimeAsync(260);
    expect(backend.calls).toEqual([]);
    expect([d.busy, d.msg, d.msgKind]).toEqual([false, '请先选择暗色图', 'failure']);
    await d.chooseDark();
    await vi.advanceTimersByTimeAsync(260);
    expect(backend.calls[0][1]).toMatchObject({ lightPath: '/pics/light.png', darkPath: '/pics/dark.png', mode: 'image' });
    expect(d.msg).toBe('');
    backend.pending[0].reject('读取图片失败: 文件不存在');
    await flush();
    expect([d.busy, d.msg, d.msgKind]).toEqual([false, '读取图片失败: 文件不存在', 'failure']);
  });

  it('knows which pictures each mode needs', () => {
    expect(missingPictures('image', '', '')).toBe('请先选择亮色图和暗色图');
    expect(missingPictures('image', '', '/d.png')).toBe('请先选择亮色图');
    expect(missingPictures('image', '/l.png', '')).toBe('请先选择暗色图');
    expect(missingPictures('image', '/l.png', '/d.png')).toBe('');
    expect(missingPictures('qr', '', '/d.png')).toBe('请先选择亮色图');
    expect(missingPictures('qr', '/l.png', '')).toBe('');
    expect([placeholder('image'), placeholder('qr')]).toEqual(['选择亮色图和暗色图后自动预览', '选择亮色图后自动生成双层二维码']);
  });

  it('sends an empty dark path in QR mode even after a dark picture was chosen', async () => {
    const d = new DualStore();
    d.lightPath = '/pics/light.png';
    backend.openAnswers = ['/pics/dark.png'];
    await d.chooseDark();
    d.setMode('qr');
    await vi.advanceTimersByTimeAsync(260);
    expect(backend.calls).toHaveLength(1);
    expect(backend.calls[0][1]).toMatchObject({ darkPath: '', mode: 'qr' });
    expect(d.darkPath).toBe('/pics/dark.png');
  });

  it('changes only the backdrop colour when the backdrop is switched', async () => {
    const d = new DualStore();
    d.setBackdrop('white');
    expect(backdropColour(d.bgMode)).toBe('#e8e9eb');
    d.setBackdrop('black');
    expect(backdropColour(d.bgMode)).toBe('#101114');
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.calls).toEqual([]);
  });

  it('offers the dark picture only in image mode', () => {
    const d = new DualStore();
    expect(d.showsDarkPicker).toBe(true);
    d.setMode('qr');
    expect(d.showsDarkPicker).toBe(false);
    d.setMode('image');
    expect(d.showsDarkPicker).toBe(true);
  });

  it('a cancelled pick sends nothing', async () => {
    const d = new DualStore();
    backend.openAnswers = [null];
    await d.chooseLight();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.calls).toEqual([]);
  });

  it('exports at once through the save dialog and reports the path', async () => {
    const d = new DualStore();
    backend.saveAnswer = '/out/双层视觉图.png';
    await d.exportPng();
    expect(backend.calls).toEqual([]);
    expect(d.msg).toBe('请先选择亮色图和暗色图');
    d.lightPath = '/pics/light.png';
    d.darkPath = '/pics/dark.png';
    backend.saveAnswer = null;
    await d.exportPng();
    expect(backend.calls).toEqual([]);
    backend.saveAnswer = '/out/双层视觉图.png';
    const done = d.exportPng();
    await flush();
    expect(backend.calls[0][1].savePath).toBe('/out/双层视觉图.png');
    backend.pending[0].resolve(frame(2, 2));
    await done;
    expect(drawn).toHaveLength(1);
    expect(d.msg).toBe('已保存 → /out/双层视觉图.png');
  });

  it('a failed save stays on the line when a slider moves while it runs', async () => {
    const d = new DualStore();
    d.lightPath = '/pics/light.png';
    d.setMode('qr');
    await vi.advanceTimersByTimeAsync(260);
    backend.pending[0].resolve(frame(2, 2));
    await flush();
    backend.saveAnswer = '/ro/双层视觉图.png';
    const saved = d.exportPng();
    await flush();
    d.setQrRatio(0.5);
    await vi.advanceTimersByTimeAsync(260);
    expect(backend.calls).toHaveLength(2); // the preview waits for the save
    backend.pending[1].reject('写入失败: Permission denied');
    await saved;
    await flush();
    expect(backend.calls.at(-1)![1]).toMatchObject({ targetRatio: 0.5, savePath: undefined });
    backend.pending[2].resolve(frame(3, 3));
    await flush();
    expect(d.size).toEqual({ width: 3, height: 3 });
    expect([d.busy, d.msg, d.msgKind]).toEqual([false, '写入失败: Permission denied', 'failure']);
  });
});
