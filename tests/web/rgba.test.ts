import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  drawFrame,
  fitSize,
  frameNeeds,
  readFrame,
  readFrameHeader,
  resetStageView,
  setStageZoom,
  stageView,
} from '../../web/src/lib/rgba';

function frame(width: number, height: number, sw = width, sh = height, pixelBytes = width * height * 4) {
  const buf = new Uint8Array(16 + pixelBytes);
  const view = new DataView(buf.buffer);
  [width, height, sw, sh].forEach((v, i) => view.setUint32(i * 4, v, true));
  for (let i = 16; i < buf.length; i++) buf[i] = i & 255;
  return buf;
}

// A canvas stand-in that records its size changes and drawings; its preview area is a box of the
// given client size.
function fakeCanvas(area: { clientWidth: number; clientHeight: number } | null, width = 300, height = 150) {
  const puts: Array<{ data: Uint8ClampedArray; width: number; height: number }> = [];
  const sets: string[] = [];
  let w = width;
  let h = height;
  const canvas = {
    get width() { return w; },
    set width(v: number) { sets.push(`w${v}`); w = v; },
    get height() { return h; },
    set height(v: number) { sets.push(`h${v}`); h = v; },
    style: {} as Record<string, string>,
    closest: () => area,
    getContext: () => ({ putImageData: (img: { data: Uint8ClampedArray; width: number; height: number }) => puts.push(img) }),
  };
  return { canvas: canvas as unknown as HTMLCanvasElement, puts, sets };
}

afterEach(() => {
  resetStageView();
  vi.unstubAllGlobals();
});

describe('frame header', () => {
  it('reads four little-endian u32 and refuses a short answer', () => {
    expect(readFrameHeader(frame(3, 2, 1800, 1200))).toEqual({ width: 3, height: 2, sourceWidth: 1800, sourceHeight: 1200 });
    expect(readFrameHeader(new Uint8Array(15))).toBeNull();
    const big = frame(0, 0);
    new DataView(big.buffer).setUint32(0, 0xfffffffe, true);
    expect(readFrameHeader(big.buffer)!.width).toBe(0xfffffffe);
  });

  it('reads the pixels in place and refuses an answer shorter than its header promises', () => {
    const whole = frame(3, 2);
    const read = readFrame(whole)!;
    expect([read.width, read.height, read.data.length, read.data[0]]).toEqual([3, 2, 24, 16]);
    expect(read.data.buffer).toBe(whole.buffer);
    // A view into a larger buffer (the frame slot's bytes) reads from its own offset.
    const inside = new Uint8Array(8 + whole.length);
    inside.set(whole, 8);
    expect(readFrame(inside.subarray(8))!.data[0]).toBe(16);
    expect(readFrame(frame(3, 2, 3, 2, 23))).toBeNull();
    expect(readFrame(new Uint8Array(15))).toBeNull();
    expect(readFrame(frame(0, 0))!.data.length).toBe(0);
  });

  it('says how many bytes a whole answer needs', () => {
    expect(frameNeeds(new Uint8Array(4))).toBe(16);
    expect(frameNeeds(frame(3, 2, 3, 2, 0))).toBe(40);
  });
});

describe('fit rule', () => {
  it.each([
    // area, canvas, zoom → shown size
    [[624, 424], [300, 200], 1, { width: 300, height: 200 }], // never enlarged past 1
    [[624, 424], [1200, 400], 1, { width: 600, height: 200 }], // width bound
    [[1024, 224], [400, 400], 1, { width: 200, height: 200 }], // height bound
    [[624, 424], [300, 200], 2, { width: 600, height: 400 }], // the stage zoom multiplies
    [[324, 424], [3, 1], 0.5, { width: 2, height: 1 }], // rounded (1.5 → 2, 0.5 → 1 by Math.round)
    [[24, 424], [300, 200], 1, null], // no space left
    [[624, 424], [0, 200], 1, null],
  ] as const)('area %j canvas %j zoom %d', (area, canvas, zoom, want) => {
    expect(fitSize(area[0], area[1], canvas[0], canvas[1], zoom)).toEqual(want);
  });

  it('keeps the stage zoom between 0.1 and 20', () => {
    setStageZoom(50);
    expect(stageView.zoom).toBe(20);
    setStageZoom(0.01);
    expect(stageView.zoom).toBe(0.1);
  });
});

describe('drawing a frame', () => {
  it('draws the pixels, resizes only what changed and fits the canvas', () => {
    vi.stubGlobal('ImageData', class {
      constructor(public data: Uint8ClampedArray, public width: number, public height: number) {}
    });
    const { canvas, puts, sets } = fakeCanvas({ clientWidth: 224, clientHeight: 1024 }, 400, 150);
    expect(drawFrame(canvas, frame(400, 2))).toEqual({ width: 400, height: 2 });
    expect(sets).toEqual(['h2']);
    expect(puts).toHaveLength(1);
    expect(Array.from(puts[0].data.slice(0, 3))).toEqual([16, 17, 18]);
    expect(puts[0].data.length).toBe(400 * 2 * 4);
    expect(canvas.style.width).toBe('200px');
    expect(canvas.style.height).toBe('1px');
  });

  it('leaves the canvas as it was for a short answer or no canvas', () => {
    const { canvas, puts, sets } = fakeCanvas({ clientWidth: 500, clientHeight: 500 });
    expect(drawFrame(canvas, new Uint8Array(10))).toBeNull();
    expect(drawFrame(canvas, frame(4, 4, 4, 4, 4 * 4 * 4 - 1))).toBeNull();
    expect(drawFrame(null, frame(1, 1))).toBeNull();
    expect(puts).toEqual([]);
    expect(sets).toEqual([]);
    expect(canvas.style.width).toBeUndefined();
  });
});
