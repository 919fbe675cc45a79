import { afterEach, describe, expect, it, vi } from 'vitest';
import { call, callRaw, errorText, jsonBytes, pathHex, plainArgs, writeBytes } from '../../web/src/lib/command';

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

// Answers every fetch with one response and records what the page sent.
function backend(status: number, body: string | Uint8Array, type = 'application/json'): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, headers: init.headers as Record<string, string>, body: init.body });
    return new Response(body as BodyInit, { status, headers: { 'Content-Type': type } });
  });
  return sent;
}

afterEach(() => vi.unstubAllGlobals());

describe('command arguments', () => {
  it('leave out undefined keys, keep null and send typed arrays as plain arrays', async () => {
    const sent = backend(200, 'null');
    const mask = new Uint8Array([0, 255, 7]);
    await call('generate_preview', {
      cfg: { pattern_type: '锯齿条纹', canvas_width: 800, font_path: undefined },
      targetWidth: 640,
      savePath: undefined,
      bgPath: null,
      gpuMaskKey: 'k1',
      gpuMask: [2, 1, mask],
    });
    expect(sent[0].url).toBe('/ipc/generate_preview');
    expect(sent[0].headers['Content-Type']).toBe('application/json');
    const text = new TextDecoder().decode(sent[0].body as Uint8Array);
    expect(JSON.parse(text)).toEqual({
      cfg: { pattern_type: '锯齿条纹', canvas_width: 800 },
      targetWidth: 640,
      bgPath: null,
      gpuMaskKey: 'k1',
      gpuMask: [2, 1, [0, 255, 7]],
    });
    expect(text).not.toContain('savePath');
  });

  it('write byte arrays into the body as the text JSON.stringify gives', () => {
    const mask = new Uint8Array(70001);
    for (let i = 0; i < mask.length; i++) mask[i] = (i * 37 + (i >> 7)) & 255;
    const args = {
      cfg: { text: '"\uE000 quoted", and \\ slashes', n: 1.5, list: [1, undefined, null] },
      gpuMask: [300, 233, mask],
      more: { a: new Uint8ClampedArray([0, 9, 10, 99, 100, 255]), b: new Uint8Array(0), f: new Float32Array([0.5]) },
      skipped: undefined,
    };
    const bytes = jsonBytes(args);
    expect(bytes).not.toBeNull();
    expect(new TextDecoder().decode(bytes as Uint8Array)).toBe(JSON.stringify(plainArgs(args)));
    expect(jsonBytes({ a: [1, 2], b: 'x' })).toBeNull();
  });

  it('turn every kind of byte view into numbers', () => {
    expect(plainArgs(new Float32Array([1.5, 2]))).toEqual([1.5, 2]);
    expect(plainArgs(new Uint8Array([1, 2, 3]).subarray(1))).toEqual([2, 3]);
    expect(plainArgs(new Uint8Array([9, 8]).buffer)).toEqual([9, 8]);
    expect(plainArgs({ a: [undefined, 1] })).toEqual({ a: [null, 1] });
  });
});

describe('command answers', () => {
  it('resolve with JSON or with the bytes', async () => {
    backend(200, '[64,64]');
    expect(await call('get_image_size', { path: '/x.png' })).toEqual([64, 64]);
    backend(200, new Uint8Array([1, 2, 3]), 'application/octet-stream');
    const bytes = await call<ArrayBuffer>('load_image_bytes', { path: '/x.png' });
    expect(Array.from(new Uint8Array(bytes))).toEqual([1, 2, 3]);
  });

  it('reject with the plain message, shown unchanged', async () => {
    backend(400, '读取图片失败: 没有那个文件或目录', 'text/plain');
    const failure = await call('load_image_bytes', { path: '/nope' }).catch((e) => e);
    expect(failure).toBe('读取图片失败: 没有那个文件或目录');
    expect(errorText(failure)).toBe('读取图片失败: 没有那个文件或目录');
  });

  it('leave a failure of the page itself an Error', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new Error('网络断开');
    });
    const failure = await call('system_fonts').catch((e) => e);
    expect(errorText(failure)).toBe('Error: 网络断开');
  });
});

describe('raw bodies', () => {
  it('carry the path as hexadecimal UTF-8', async () => {
    expect(pathHex('/a')).toBe('2f61');
    expect(pathHex('/图/é.png')).toBe('2fe59bbe2fc3a92e706e67');
    const sent = backend(200, 'null');
    const body = new Uint8Array([137, 80, 78, 71]);
    await writeBytes('/tmp/抠图.png', body);
    expect(sent[0].url).toBe('/ipc/write_bytes');
    expect(sent[0].headers['x-path-hex']).toBe(pathHex('/tmp/抠图.png'));
    expect(sent[0].headers['Content-Type']).toBe('application/octet-stream');
    expect(sent[0].body).toBe(body);
    backend(400, '写入失败: 权限不够', 'text/plain');
    await expect(callRaw('write_bytes', body, { 'x-path-hex': '2f' })).rejects.toBe('写入失败: 权限不够');
  });
});
