import { describe, expect, it } from 'vitest';
import {
  applyMat3,
  invert3,
  layerMatrix,
  pieceKey,
  piecesFor,
  quadHomography,
  toView,
  warpBilinear,
  warpOffset,
} from '../../../web/src/modules/collage/live';
import { type Doc, type Layer, type Point, geometry, moveBy, newLayer, startDoc } from '../../../web/src/modules/collage/logic';

function collage(): Doc {
  const doc = startDoc();
  for (let i = 0; i < 3; i++) doc.layers.push(newLayer(doc, i + 1, `/p/${i}.png`, 400, 300));
  return doc;
}

function close(a: Point, b: Point, eps = 1e-6) {
  expect(Math.abs(a[0] - b[0])).toBeLessThan(eps);
  expect(Math.abs(a[1] - b[1])).toBeLessThan(eps);
}

describe('the pieces of a gesture', () => {
  it('asks for the layers above only when there are visible ones, and bends the turned picture for a corner', () => {
    const doc = collage();
    const [bottom, , top] = doc.layers;
    expect(piecesFor('move', doc, top)).toEqual(['below', 'layer']);
    expect(piecesFor('handle', doc, bottom)).toEqual(['below', 'above', 'layer']);
    expect(piecesFor('point', doc, bottom)).toEqual(['below', 'above', 'turned']);
    doc.layers[1].visible = false;
    doc.layers[2].visible = false;
    expect(piecesFor('move', doc, bottom)).toEqual(['below', 'layer']);
  });

  it('keeps its pieces when the layer only moves, and not when it or another layer changes', () => {
    const doc = collage();
    const l = doc.layers[1];
    l.perspectiveEnabled = true;
    l.perspectiveModified = true;
    l.perspectivePoints = [
      [l.x + 5, l.y],
      [l.x + 300, l.y + 10],
      [l.x + 290, l.y + 280],
      [l.x, l.y + 300],
    ];
    const keys = () => (['below', 'above', 'layer', 'turned'] as const).map((p) => pieceKey(p, doc, l));
    const start = keys();
    moveBy(l, 37, -12);
    expect(keys()).toEqual(start);
    l.scale = 0.5;
    expect(keys().map((k, i) => k === start[i])).toEqual([true, true, false, false]);
    l.scale = doc.layers[0].scale;
    doc.layers[0].opacity = 0.5;
    expect(keys().map((k, i) => k === start[i])).toEqual([false, false, true, true]);
  });
});

describe('where the layer lands', () => {
  // A 1600 × 1200 background shown at half size from view (10, 20), its preview reduced to 0.8.
  const doc: Doc = { ...collage(), bgPath: '/p/bg.png', bgW: 1600, bgH: 1200, canvasW: 1600, canvasH: 1200 };
  const g = geometry(doc);
  const place = { left: 10, top: 20, k: 0.5 / 0.8, f: 0.8 };

  it('maps canvas units onto the view', () => {
    close(toView(g, place, [0, 0]), [10, 20]);
    close(toView(g, place, [1600, 1200]), [810, 620]);
  });

  it('moves the finished picture with the layer and scales it with a handle', () => {
    const l: Layer = { ...doc.layers[0], x: 100, y: 60, scale: 0.5 };
    // Picture pixels are output pixels: 0.8 per canvas unit, drawn at 0.5 / 0.8 view pixels each.
    expect(layerMatrix(g, place, l, 0.5)).toEqual([0.625, 0, 0, 0.625, 60, 50]);
    // A copy made at view size moves without scaling.
    expect(layerMatrix(g, place, l, 0.5, 0.625)[0]).toBe(1);
    expect(layerMatrix(g, place, { ...l, scale: 0.75 }, 0.5)[0]).toBeCloseTo(0.9375, 12);
  });

  it('places a warped picture at its margin, as the engine does', () => {
    const l: Layer = {
      ...doc.layers[0],
      x: 100,
      y: 100,
      perspectiveEnabled: true,
      perspectiveModified: true,
      perspectivePoints: [
        [90, 170],
        [200, 170],
        [200, 200],
        [160, 200],
      ],
    };
    // 10 left of the position: a margin of 60; 70 below it: none.
    expect(warpOffset(l, 1)).toEqual([-60, 0]);
    // Far right and below, every corner: no margin at all.
    l.perspectivePoints = [
      [250, 220],
      [420, 230],
      [430, 360],
      [240, 350],
    ];
    expect(warpOffset(l, 1)).toEqual([0, 0]);
  });
});

describe('bending a picture onto four corners', () => {
  const quad: Point[] = [
    [10, 20],
    [300, 40],
    [280, 260],
    [30, 200],
  ];

  it('takes the corners to the corners and the centre to where the diagonals cross', () => {
    const m = quadHomography(400, 300, quad)!;
    close(applyMat3(m, [0, 0]), quad[0]);
    close(applyMat3(m, [400, 0]), quad[1]);
    close(applyMat3(m, [400, 300]), quad[2]);
    close(applyMat3(m, [0, 300]), quad[3]);
    const [a, b, c, d] = quad;
    const den = (a[0] - c[0]) * (b[1] - d[1]) - (a[1] - c[1]) * (b[0] - d[0]);
    const t = ((a[0] - b[0]) * (b[1] - d[1]) - (a[1] - b[1]) * (b[0] - d[0])) / den;
    close(applyMat3(m, [200, 150]), [a[0] + t * (c[0] - a[0]), a[1] + t * (c[1] - a[1])]);
    // The inverse takes them back.
    const back = invert3(m)!;
    close(applyMat3(back, quad[2]), [400, 300], 1e-6);
    close(applyMat3(back, [150, 130]), applyMat3(back, applyMat3(m, applyMat3(back, [150, 130]))), 1e-6);
  });

  it('refuses corners that admit no map', () => {
    expect(quadHomography(400, 300, [[0, 0], [0, 0], [0, 0], [0, 0]])).toBeNull();
    expect(invert3([1, 2, 3, 2, 4, 6, 0, 0, 1])).toBeNull();
  });

  it('samples every view pixel back in the picture, clear outside it', () => {
    // A 4 × 2 picture whose red grows by 30 a column, stretched twice onto the box (10, 10)–(18, 14).
    const src = { data: new Uint8ClampedArray(4 * 2 * 4), width: 4, height: 2 };
    for (let i = 0; i < 8; i++) src.data.set([(i % 4) * 30, 0, 0, 255], i * 4);
    const m = quadHomography(4, 2, [
      [10, 10],
      [18, 10],
      [18, 14],
      [10, 14],
    ])!;
    const out = { data: new Uint8ClampedArray(12 * 6 * 4), width: 12, height: 6 };
    warpBilinear(out, 8, 9, src, invert3(m)!);
    const at = (x: number, y: number) => Array.from(out.data.slice(((y - 9) * 12 + (x - 8)) * 4, ((y - 9) * 12 + (x - 8)) * 4 + 4));
    expect(at(9, 10)).toEqual([0, 0, 0, 0]); // left of the box
    expect(at(10, 10)).toEqual([8, 0, 0, 255]); // centre (10.5, 10.5) → picture (0.25, 0.25): 7.5
    expect(at(11, 10)[0]).toBe(23); // picture (0.75, 0.25): 22.5
    expect(at(17, 13)).toEqual([90, 0, 0, 255]); // the last pixel: the far column held
    expect(at(18, 13)).toEqual([0, 0, 0, 0]); // past the box
  });
});
