import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  blockingMessage,
  defaultParams,
  metaLine,
  normaliseCanvas,
  normaliseSeed,
  requestArgs,
  SHAPES,
} from '../../../web/src/modules/mosaic/logic';

// The backend and the shell's dialogs, answered by the test.
const backend = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  pending: [] as { resolve: (v: unknown) => void; reject: (e: unknown) => void; args: Record<string, unknown> }[],
  saveAnswer: null as string | null,
  openAnswer: null as string | null,
  sizeAnswer: [640, 480] as unknown,
}));

vi.mock('../../../web/src/lib/command', () => ({
  call: (name: string, args: Record<string, unknown> = {}) => {
    backend.calls.push([name, args]);
    if (name === 'get_image_size') {
      return backend.sizeAnswer instanceof Error ? Promise.reject(backend.sizeAnswer.message) : Promise.resolve(backend.sizeAnswer);
    }
    return new Promise((resolve, reject) => backend.pending.push({ resolve, reject, args }));
  },
  dialogs: {
    save: async () => backend.saveAnswer,
    open: async () => backend.openAnswer,
  },
  errorText: (e: unknown) => String(e),
}));

const { MosaicStore } = await import('../../../web/src/modules/mosaic/store.svelte');

function frame(w: number, h: number): ArrayBuffer {
  const buf = new ArrayBuffer(16 + w * h * 4);
  const v = new DataView(buf);
  v.setUint32(0, w, true);
  v.setUint32(4, h, true);
  v.setUint32(8, w, true);
  v.setUint32(12, h, true);
  return buf;
}

const renders = () => backend.calls.filter(([n]) => n === 'mosaic_generate');

beforeEach(() => {
  vi.useFakeTimers();
  backend.calls = [];
  backend.pending = [];
  backend.saveAnswer = null;
  backend.openAnswer = null;
  backend.sizeAnswer = [640, 480];
});

afterEach(() => {
  vi.useRealTimers();
});

describe('typed numbers', () => {
  it('takes seeds rounded, with negatives and non-numbers as 0 and a ceiling at the largest seed', () => {
    expect(normaliseSeed(-5)).toBe(0);
    expect(normaliseSeed('abc')).toBe(0);
    expect(normaliseSeed('')).toBe(0);
    expect(normaliseSeed(3.6)).toBe(4);
    expect(normaliseSeed('3.4')).toBe(3);
    expect(normaliseSeed(1e10)).toBe(4294967295);
    expect(normaliseSeed(4294967295)).toBe(4294967295);
  });

  it('keeps canvas sides within 200 … 4000', () => {
    expect(normaliseCanvas(50)).toBe(200);
    expect(normaliseCanvas(9000)).toBe(4000);
    expect(normaliseCanvas('x')).toBe(200);
    expect(normaliseCanvas('1234.6')).toBe(1235);
  });
});

describe('request', () => {
  it('sends the text spec in text mode, null in image mode, the enhancement values always', () => {
    const p = defaultParams();
    const text = requestArgs(p);
    expect(text).toEqual({
      imagePath: '',
      textSpec: { text: '柯梵图片', fontSize: 200, color: '#FFFFFF', canvasW: 1200, canvasH: 800 },
      fragmentType: '随机碎片',
      size: 8,
      spacing: 2,
      randomness: 0.7,
      seed: 42,
      enhanceEnabled: false,
      flowStrength: 8,
      rotJitter: 6,
      shadowIntensity: 40,
      shadowBlur: 2,
      dropoutRate: 0,
    });
    expect('fontPath' in (text.textSpec as object)).toBe(false);
    expect('savePath' in text).toBe(false);
    const image = requestArgs({ ...p, inputMode: 'image', path: '/a/b.png' }, '/out.png');
    expect(image.textSpec).toBeNull();
    expect(image.imagePath).toBe('/a/b.png');
    expect(image.savePath).toBe('/out.png');
  });

  it('stops with a message before sending', () => {
    const p = defaultParams();
    expect(blockingMessage(p)).toBeNull();
    expect(blockingMessage({ ...p, text: ' \n ' })).toBe('请输入文字');
    expect(blockingMessage({ ...p, inputMode: 'image' })).toBe('请先选择文字图');
    expect(SHAPES).toHaveLength(28);
    expect(metaLine([3, 4], true)).toBe('文字图打散为碎片（28 种类型） · 源图 3×4 · 渲染中…');
    expect(metaLine(null, false)).toBe('文字图打散为碎片（28 种类型）');
  });
});

describe('automatic render', () => {
  it('sends one request 400 ms after the last change', async () => {
    const m = new MosaicStore();
    m.setActive(true);
    await vi.advanceTimersByTimeAsync(300);
    m.set('size', 9);
    await vi.advanceTimersByTimeAsync(300);
    m.set('size', 10);
    await vi.advanceTimersByTimeAsync(399);
    expect(renders()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(renders()).toHaveLength(1);
    expect(renders()[0][1].size).toBe(10);
    expect(m.busy).toBe(true);
    backend.pending[0].resolve(frame(2, 2));
    await vi.advanceTimersByTimeAsync(0);
    expect(m.busy).toBe(false);
    expect(m.message).toBe('生成完成');
  });

  it('does nothing while another module is shown', async () => {
    const m = new MosaicStore();
    m.set('spacing', 5);
    await vi.advanceTimersByTimeAsync(1000);
    expect(renders()).toHaveLength(0);
  });

  it('follows a change during a request with exactly one more', async () => {
    const m = new MosaicStore();
    m.setActive(true);
    await vi.advanceTimersByTimeAsync(400);
    expect(renders()).toHaveLength(1);
    m.set('seed', 7);
    m.set('seed', 8);
    await vi.advanceTimersByTimeAsync(2000);
    expect(renders()).toHaveLength(1);
    backend.pending[0].resolve(frame(1, 1));
    await vi.advanceTimersByTimeAsync(400);
    expect(renders()).toHaveLength(2);
    expect(renders()[1][1].seed).toBe(8);
    backend.pending[1].resolve(frame(1, 1));
    await vi.advanceTimersByTimeAsync(2000);
    expect(renders()).toHaveLength(2);
  });

  it('drops a stale answer', async () => {
    const m = new MosaicStore();
    m.setActive(true);
    await vi.advanceTimersByTimeAsync(400);
    // An export overtakes the running preview.
    backend.saveAnswer = '/tmp/x.png';
    const exporting = m.exportPng();
    await vi.advanceTimersByTimeAsync(0);
    expect(renders()).toHaveLength(2);
    backend.pending[1].resolve(frame(1, 1));
    await exporting;
    expect(m.message).toBe('已保存 → /tmp/x.png');
    backend.pending[0].reject('读取图片失败: late');
    await vi.advanceTimersByTimeAsync(0);
    expect(m.message).toBe('已保存 → /tmp/x.png');
    expect(m.busy).toBe(false);
  });

  it('shows the messages that stop a render and sends nothing', async () => {
    const m = new MosaicStore();
    m.setActive(true);
    m.set('inputMode', 'image');
    await vi.advanceTimersByTimeAsync(400);
    expect(renders()).toHaveLength(0);
    expect(m.message).toBe('请先选择文字图');
    m.set('inputMode', 'text');
    m.set('text', '   ');
    await vi.advanceTimersByTimeAsync(400);
    expect(renders()).toHaveLength(0);
    expect(m.message).toBe('请输入文字');
  });

  it('shows a failure as received and keeps it to the latest request', async () => {
    const m = new MosaicStore();
    m.setActive(true);
    await vi.advanceTimersByTimeAsync(400);
    backend.pending[0].reject('读取图片失败: 坏文件');
    await vi.advanceTimersByTimeAsync(0);
    expect(m.message).toBe('读取图片失败: 坏文件');
    expect(m.busy).toBe(false);
  });
});

describe('image and export', () => {
  it('asks the picked image its size; a failure leaves it unknown; removing clears both', async () => {
    const m = new MosaicStore();
    m.set('inputMode', 'image');
    backend.openAnswer = '/pics/a.png';
    await m.chooseImage();
    expect(m.params.path).toBe('/pics/a.png');
    expect(m.params.dims).toEqual([640, 480]);
    backend.sizeAnswer = new Error('读取图片失败: x');
    backend.openAnswer = '/pics/b.png';
    await m.chooseImage();
    expect(m.params.path).toBe('/pics/b.png');
    expect(m.params.dims).toBeNull();
    m.removeImage();
    expect(m.params.path).toBe('');
    backend.openAnswer = null;
    await m.chooseImage();
    expect(m.params.path).toBe('');
  });

  it('opens the save dialog first: a cancel changes nothing', async () => {
    const m = new MosaicStore();
    m.setActive(true);
    await vi.advanceTimersByTimeAsync(400);
    backend.pending[0].resolve(frame(1, 1));
    await vi.advanceTimersByTimeAsync(0);
    backend.saveAnswer = null;
    await m.exportPng();
    expect(renders()).toHaveLength(1);
    expect(m.message).toBe('生成完成');
    expect(m.busy).toBe(false);
    backend.saveAnswer = '/out/文字拼接.png';
    const done = m.exportPng();
    await vi.advanceTimersByTimeAsync(0);
    expect(renders()[1][1].savePath).toBe('/out/文字拼接.png');
    backend.pending[1].resolve(frame(1, 1));
    await done;
    expect(m.message).toBe('已保存 → /out/文字拼接.png');
  });

  it('a picture that cannot be read takes the mosaic of the previous one off the canvas, as the export refuses it', async () => {
    const m = new MosaicStore();
    const canvas = { width: 0, height: 0, getContext: () => null, closest: () => null };
    m.canvas = canvas as unknown as HTMLCanvasElement;
    m.setActive(true);
    m.set('inputMode', 'image');
    backend.openAnswer = '/pics/a.png';
    await m.chooseImage();
    await vi.advanceTimersByTimeAsync(400);
    backend.pending[0].resolve(frame(4, 3));
    await vi.advanceTimersByTimeAsync(0);
    expect([canvas.width, canvas.height]).toEqual([4, 3]);
    // A failure of the picture already shown keeps its last mosaic.
    m.set('seed', 7);
    await vi.advanceTimersByTimeAsync(400);
    backend.pending[1].reject('碎片生成失败');
    await vi.advanceTimersByTimeAsync(0);
    expect([canvas.width, m.message]).toEqual([4, '碎片生成失败']);
    backend.sizeAnswer = new Error('读取图片失败: 不是有效的 PNG 文件头');
    backend.openAnswer = '/pics/bad.png';
    await m.chooseImage();
    await vi.advanceTimersByTimeAsync(400);
    backend.pending[2].reject('读取图片失败: 不是有效的 PNG 文件头');
    await vi.advanceTimersByTimeAsync(0);
    expect([canvas.width, canvas.height, m.message, m.kind]).toEqual([0, 0, '读取图片失败: 不是有效的 PNG 文件头', 'failure']);
    backend.saveAnswer = '/out/文字拼接.png';
    const saved = m.exportPng();
    await vi.advanceTimersByTimeAsync(0);
    expect(renders()[3][1]).toMatchObject({ imagePath: '/pics/bad.png', savePath: '/out/文字拼接.png' });
    backend.pending[3].reject('读取图片失败: 不是有效的 PNG 文件头');
    await saved;
    expect([canvas.width, m.message, m.kind]).toEqual([0, '读取图片失败: 不是有效的 PNG 文件头', 'failure']);
  });
});
