import { describe, expect, it } from 'vitest';
import { startSettings } from '../../../web/src/modules/watermark/settings';
import {
  autoTextSize,
  clampCanvas,
  CANVAS_WIDTH_RANGE,
  CANVAS_HEIGHT_RANGE,
  cleanText,
  exportBaseName,
  exportDialogOptions,
  fitSize,
  insidePolygon,
  movedQuad,
  nextZoom,
  photoRegion,
  previewFrame,
  regionRange,
  regionValueText,
  resizeRegion,
  textSizeRange,
  textSizeText,
} from '../../../web/src/modules/watermark/logic';

describe('start values', () => {
  it('hold all 64 keys with the page values', () => {
    const cfg = startSettings();
    expect(Object.keys(cfg)).toHaveLength(64);
    expect(Object.keys(cfg)[0]).toBe('pattern_type');
    expect(Object.keys(cfg)[63]).toBe('fragment_scatter');
    expect(cfg).toMatchObject({
      pattern_type: '锯齿条纹',
      pattern_density: 25,
      pattern_intensity: 100,
      text: '柯梵图片',
      text_size: 260,
      line3_size: 260,
      hide_strength: 0.55,
      pattern_rect: [300, 200, 600, 400],
      concave_convex_strength: 0.4,
      cylindrical_strength: 0.5,
      arc_strength: [0, 0, 0, 0],
      line_embed_enabled: true,
      canvas_width: 1200,
      canvas_height: 800,
      preview_scale: 1,
    });
  });

  it('are a fresh copy each time', () => {
    const a = startSettings();
    a.pattern_rect[0] = 1;
    a.arc_strength.push(1);
    expect(startSettings().pattern_rect).toEqual([300, 200, 600, 400]);
    expect(startSettings().arc_strength).toEqual([0, 0, 0, 0]);
  });
});

describe('automatic text size', () => {
  it.each([
    [1200, 800, 260],
    [2400, 1600, 260],
    [600, 400, 260 * Math.sqrt(0.5)],
    [1200, 40, 64], // floor at 64
    [50, 50, 64],
  ])('canvas %d × %d gives %d', (w, h, s) => {
    const cfg = { ...startSettings(), canvas_width: w, canvas_height: h };
    expect(autoTextSize(cfg, null)).toBeCloseTo(s, 10);
  });

  it('uses the region over a known photo, the canvas otherwise', () => {
    const cfg = startSettings();
    cfg.embedded_mode = true;
    photoRegion(cfg, 3000, 2000);
    expect(cfg.pattern_rect[1]).toBeCloseTo(333.333333, 5);
    expect(autoTextSize(cfg, [3000, 2000])).toBe(260);
    cfg.pattern_rect = [0, 0, 300, 200];
    expect(autoTextSize(cfg, [3000, 2000])).toBeCloseTo(260 * Math.sqrt(0.25), 10);
    expect(autoTextSize(cfg, null)).toBe(260); // size unknown: the canvas counts
  });
});

describe('region resize', () => {
  it('keeps the centre and scales the perspective points about it', () => {
    const cfg = startSettings();
    cfg.pattern_rect = [100, 100, 200, 100];
    cfg.perspective_points = [
      [100, 100],
      [300, 100],
      [300, 200],
      [100, 200],
    ];
    resizeRegion(cfg, [1000, 1000], 400, 50);
    expect(cfg.pattern_rect).toEqual([0, 125, 400, 50]);
    expect(cfg.perspective_points).toEqual([
      [0, 125],
      [400, 125],
      [400, 175],
      [0, 175],
    ]);
  });

  it('stays inside the photo, and inside the canvas when no photo size is known', () => {
    const cfg = startSettings();
    cfg.pattern_rect = [900, 900, 100, 100];
    resizeRegion(cfg, [1000, 1000], 300, 300);
    expect(cfg.pattern_rect).toEqual([700, 700, 300, 300]);
    cfg.pattern_rect = [1100, 700, 100, 100];
    resizeRegion(cfg, null, 200, 200); // canvas 1200 × 800
    expect(cfg.pattern_rect).toEqual([1000, 600, 200, 200]);
  });

  it('treats a zero extent as factor 1 and leaves fewer than four points alone', () => {
    const cfg = startSettings();
    cfg.pattern_rect = [10, 10, 0, 0];
    cfg.perspective_points = [
      [0, 0],
      [20, 0],
      [20, 20],
      [0, 20],
    ];
    resizeRegion(cfg, [100, 100], 10, 10);
    expect(cfg.perspective_points[1]).toEqual([20, 0]);
    cfg.perspective_points = [[1, 2]];
    resizeRegion(cfg, [100, 100], 20, 20);
    expect(cfg.perspective_points).toEqual([[1, 2]]);
  });
});

describe('size sliders', () => {
  it('clamp the canvas and round to whole pixels', () => {
    expect(clampCanvas(10, CANVAS_WIDTH_RANGE)).toBe(50);
    expect(clampCanvas(3000, CANVAS_WIDTH_RANGE)).toBe(2400);
    expect(clampCanvas(2000, CANVAS_HEIGHT_RANGE)).toBe(1600);
    expect(clampCanvas(640.6, CANVAS_WIDTH_RANGE)).toBe(641);
  });

  it('give the region its range and value text', () => {
    expect(regionRange(3000)).toEqual({ min: 240, max: 3000 });
    expect(regionRange(100)).toEqual({ min: 24, max: 100 });
    expect(regionValueText(1999.6, 3000)).toBe('2000 (67%)');
  });

  it('give the text size its range and text in both modes', () => {
    const cfg = startSettings();
    expect(textSizeRange(cfg, null)).toEqual({ min: 20, max: 400 });
    expect(textSizeText(260, cfg, null)).toBe('260px');
    cfg.embedded_mode = true;
    cfg.pattern_rect = [0, 0, 3000, 2500];
    expect(textSizeRange(cfg, [4000, 4000])).toEqual({ min: 20, max: 2000 });
    cfg.pattern_rect = [0, 0, 300, 250];
    expect(textSizeRange(cfg, [4000, 4000])).toEqual({ min: 20, max: 400 });
    expect(textSizeText(125.5, cfg, [4000, 4000])).toBe('125.5px (50%)');
    // The automatic size of a 1200 × 1600 photo reads rounded; the setting itself stays as it is.
    cfg.pattern_rect = [200, 266.67, 800, 1066.67];
    expect(textSizeText(212.28911104120877, cfg, [1200, 1600])).toBe('212.3px (20%)');
  });
});

describe('export file names', () => {
  it.each([
    ['柯梵图片', false, '锯齿条纹', '柯梵图片_锯齿条纹_独立模式'],
    ['a/b:c', false, '锯齿条纹', '柯梵图片_锯齿条纹_文字_abc_独立模式'],
    ['a b\tc\n"d"<e>|*?\\\u0001', true, '网格', '柯梵图片_网格_文字_abcde_嵌入模式'],
    ['一二三四五六七八九十', false, '', '柯梵图片_水印_文字_一二三四五六七八_独立模式'],
    [' / ', false, '网格', '柯梵图片_网格_独立模式'],
  ])('text %j embedded %s pattern %j', (text, embedded, pattern, name) => {
    const cfg = { ...startSettings(), text, embedded_mode: embedded, pattern_type: pattern };
    expect(exportBaseName(cfg)).toBe(name);
  });

  it('cuts in UTF-16 units', () => {
    expect(cleanText('😀😀😀😀😀')).toBe('😀😀😀😀');
  });

  it('propose the format and its filter', () => {
    const cfg = startSettings();
    expect(exportDialogOptions(cfg, 'png')).toEqual({
      title: '导出图像',
      defaultPath: '柯梵图片_锯齿条纹_独立模式.png',
      filters: [{ name: 'PNG 图像', extensions: ['png'] }],
    });
    expect(exportDialogOptions(cfg, 'jpeg').defaultPath).toBe('柯梵图片_锯齿条纹_独立模式.jpeg');
    expect(exportDialogOptions(cfg, 'jpeg').filters).toEqual([{ name: 'JPEG 图像', extensions: ['jpg', 'jpeg'] }]);
  });
});

describe('stage geometry', () => {
  it('fits the frame into the box and applies the zoom', () => {
    expect(fitSize(900, 900, [1200, 800], 1)).toEqual([900, 600]);
    expect(fitSize(900, 300, [1200, 800], 1)).toEqual([450, 300]);
    expect(fitSize(900, 300, [1200, 800], 2)).toEqual([900, 600]);
    expect(fitSize(0, 0, [1200, 800], 1)).toEqual([1, 1]);
  });

  it('tells points inside the quadrilateral by the even-odd rule', () => {
    const quad: [number, number][] = [
      [0, 0],
      [10, 0],
      [10, 10],
      [0, 10],
    ];
    expect(insidePolygon(quad, 5, 5)).toBe(true);
    expect(insidePolygon(quad, 15, 5)).toBe(false);
    const bow: [number, number][] = [
      [0, 0],
      [10, 10],
      [10, 0],
      [0, 10],
    ];
    expect(insidePolygon(bow, 5, 1)).toBe(false);
    expect(insidePolygon(bow, 2, 5)).toBe(true);
  });

  it('moves the quadrilateral inside the frame', () => {
    const start: [number, number][] = [
      [10, 10],
      [90, 10],
      [90, 90],
      [10, 90],
    ];
    expect(movedQuad(start, 20, -20, [100, 100])).toEqual([
      [30, 0],
      [100, 0],
      [100, 70],
      [30, 70],
    ]);
  });

  it('clamps the zoom to 1..4 and ignores tiny changes', () => {
    expect(nextZoom(1, 0.5)).toBeNull();
    expect(nextZoom(3.9, 4.29)).toBe(4);
    expect(nextZoom(4, 4 * 1.1)).toBeNull();
    expect(nextZoom(1, 1.1)).toBeCloseTo(1.1);
    expect(nextZoom(2, 2 + 1e-7)).toBeNull();
  });
});

describe('preview frame', () => {
  function frame(w: number, h: number, extra: number): ArrayBuffer {
    const b = new ArrayBuffer(16 + w * h * 4 + extra);
    const v = new DataView(b);
    [w, h, w * 2, h * 2].forEach((x, i) => v.setUint32(i * 4, x, true));
    return b;
  }

  it('reads the four sizes', () => {
    expect(previewFrame(frame(3, 2, 0))).toMatchObject({ width: 3, height: 2, sourceWidth: 6, sourceHeight: 4 });
  });

  it('fails on an answer shorter than it announces, with both lengths as they are shown', () => {
    expect(() => previewFrame(frame(3, 2, -1))).toThrow('预览数据长度异常：39 < 40');
    expect(() => previewFrame(new ArrayBuffer(4))).toThrow('预览数据长度异常：4 < 16');
    let shown = '';
    try {
      previewFrame(new ArrayBuffer(4));
    } catch (e) {
      shown = String(e);
    }
    expect(shown).toBe('预览数据长度异常：4 < 16');
  });
});
