import { describe, expect, it } from 'vitest';
import {
  batchMessage,
  batchOutputPath,
  featherPixels,
  fileStem,
  modelFile,
  paneSubtitle,
  restoreRect,
  shownWidth,
  stageMeta,
  UndoStack,
} from '../../../web/src/modules/matting/logic';

describe('restore brush', () => {
  it('covers the segment with ceil(size / 2) + 1 around it', () => {
    // size 24: h = 13; from (50, 40) to (80, 30): x 37, y 17, 30 + 26 wide, 10 + 26 high.
    expect(restoreRect(50, 40, 80, 30, 24, 200, 200)).toEqual({ x: 37, y: 17, w: 56, h: 36 });
    // Fractions: floor of the corner, ceil of the size.
    expect(restoreRect(10.5, 10.5, 10.5, 10.5, 6, 100, 100)).toEqual({ x: 6, y: 6, w: 8, h: 8 });
  });

  it('is clipped to the canvas', () => {
    expect(restoreRect(2, 3, 2, 3, 24, 100, 100)).toEqual({ x: 0, y: 0, w: 15, h: 16 });
    expect(restoreRect(98, 99, 98, 99, 24, 100, 100)).toEqual({ x: 85, y: 86, w: 15, h: 14 });
    expect(restoreRect(-50, -50, -40, -40, 6, 100, 100)).toBeNull();
  });
});

describe('undo', () => {
  it('keeps ten snapshots, dropping the oldest', () => {
    const stack = new UndoStack<number>(10);
    for (let i = 1; i <= 11; i++) stack.push(i);
    expect(stack.size).toBe(10);
    const popped: (number | undefined)[] = [];
    for (let i = 0; i < 11; i++) popped.push(stack.pop());
    expect(popped).toEqual([11, 10, 9, 8, 7, 6, 5, 4, 3, 2, undefined]);
    stack.push(1);
    stack.clear();
    expect(stack.size).toBe(0);
  });
});

describe('batch', () => {
  it('names outputs after the file stem', () => {
    const cases: [string, string][] = [
      ['/p/a.b.jpg', '/out/a.b_抠图.png'],
      ['C:\\p\\photo.PNG', '/out/photo_抠图.png'],
      ['/p/noext', '/out/noext_抠图.png'],
      ['/p/.jpg', '/out/img_3_抠图.png'],
      ['', '/out/img_3_抠图.png'],
    ];
    for (const [path, out] of cases) expect(batchOutputPath('/out', path, 3)).toBe(out);
    expect(batchOutputPath('/out/', '/p/x.jpg', 1)).toBe('/out/x_抠图.png');
    expect(fileStem('/a/b.c/d')).toBe('d');
  });

  it('counts failures only when there are some, and names the files that failed', () => {
    expect(batchMessage(2, ['/in/b.png'], '/out')).toBe('批量完成：成功 2 张，失败 1 张 → /out\n失败文件：b.png');
    expect(batchMessage(1, ['C:\\in\\x.jpg', '/in/y.webp'], '/out')).toBe(
      '批量完成：成功 1 张，失败 2 张 → /out\n失败文件：x.jpg、y.webp',
    );
    expect(batchMessage(3, [], '/out')).toBe('批量完成：成功 3 张 → /out');
  });

  it('fits the picture to the stage at 100 % and zooms from there', () => {
    // A 1200 × 1600 photo in a 600 × 500 space: 500 / 1600 of its size, 375 px wide.
    expect(shownWidth(1200, 1600, 600, 500, 100)).toBe(375);
    expect(shownWidth(1200, 1600, 600, 500, 200)).toBe(750);
    expect(shownWidth(1200, 1600, 600, 500, 25)).toBe(93.75);
    // A small picture is never enlarged; an unmeasured stage shows the picture at its size.
    expect(shownWidth(300, 200, 600, 500, 100)).toBe(300);
    expect(shownWidth(1200, 1600, 0, 0, 100)).toBe(1200);
  });
});

describe('texts', () => {
  it('name the selected model', () => {
    expect(modelFile('isnet')).toBe('isnet.onnx');
    expect(stageMeta('u2netp', null, false)).toBe('AI 前景分割（U2-Net · 纯本地）');
    expect(stageMeta('isnet', [640, 480], true)).toBe('AI 前景分割（IS-Net · 纯本地） · 640×480 · 抠图中…');
    expect(paneSubtitle('isnet')).toBe('IS-Net AI 前景分割 · 纯本地');
  });
});

describe('feather', () => {
  it('softens the edge and leaves the inside', () => {
    const w = 40;
    const data = new Uint8ClampedArray(w * w * 4);
    for (let y = 0; y < w; y++) for (let x = 0; x < w; x++) data[(y * w + x) * 4 + 3] = x < 20 ? 255 : 0;
    const edit = { width: w, height: w, data };
    expect(featherPixels(edit, 0)).toEqual(data);
    const soft = featherPixels(edit, 3);
    expect(soft[(20 * w + 2) * 4 + 3]).toBe(255);
    expect(soft[(20 * w + 19) * 4 + 3]).toBeGreaterThan(0);
    expect(soft[(20 * w + 19) * 4 + 3]).toBeLessThan(255);
    expect(soft[(20 * w + 25) * 4 + 3]).toBe(0);
  });
});
