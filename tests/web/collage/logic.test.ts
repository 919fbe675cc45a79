import { describe, expect, it } from 'vitest';
import {
  type Doc,
  type Layer,
  History,
  centre,
  corners,
  dragHandle,
  fromBg,
  geometry,
  hitTest,
  layerSpec,
  matteName,
  newLayer,
  pasted,
  setPerspective,
  setScale,
  sideScale,
  snap,
  snapshotOf,
  startDoc,
  startHandleDrag,
  toBg,
  wheelScale,
  wheelZoom,
} from '../../../web/src/modules/collage/logic';

function doc(extra: Partial<Doc> = {}): Doc {
  return { ...startDoc(), ...extra };
}

function layer(extra: Partial<Layer> = {}): Layer {
  return { ...newLayer(doc(), 1, '/p/a.png', 100, 50), x: 0, y: 0, scale: 1, ...extra };
}

const near = (a: number[], b: number[]) => a.forEach((v, i) => expect(v).toBeCloseTo(b[i], 9));

describe('adding a picture', () => {
  it('fits a large picture into 80 % of the canvas, centred', () => {
    const l = newLayer(doc(), 1, '/pics/big.jpg', 4000, 3000);
    expect([l.scale, l.x, l.y, l.name, l.z]).toEqual([0.16, 80, 60, 'big.jpg', 0]);
  });
  it('keeps a small picture at its size and names a nameless one by id', () => {
    const l = newLayer(doc(), 7, '', 100, 80);
    expect([l.scale, l.x, l.y, l.name]).toEqual([1, 350, 260, '图层 7']);
  });
});

describe('background geometry', () => {
  const cases: [string, Partial<Doc>, number[]][] = [
    ['fit enlarges at most twice', { bgPath: 'b', bgW: 100, bgH: 50, canvasW: 800, canvasH: 600 }, [2, 2, 300, 250, 0, 0]],
    ['fill crops equally', { bgPath: 'b', bgFit: 'fill', bgW: 800, bgH: 300, canvasW: 400, canvasH: 300 }, [1, 1, 0, 0, 200, 0]],
    ['stretch', { bgPath: 'b', bgFit: 'stretch', bgW: 200, bgH: 600, canvasW: 400, canvasH: 300 }, [2, 0.5, 0, 0, 0, 0]],
    ['none is the identity', { canvasW: 640, canvasH: 480 }, [1, 1, 0, 0, 0, 0]],
  ];
  it.each(cases)('%s, and maps both ways', (_name, extra, want) => {
    const g = geometry(doc(extra));
    expect([g.sx, g.sy, g.offX, g.offY, g.cropX, g.cropY]).toEqual(want);
    for (const p of [
      [0, 0],
      [123.5, 77],
      [-40, 900],
    ] as [number, number][]) {
      near(fromBg(g, toBg(g, p)), p);
    }
  });
  it('maps a fit canvas point by its offset and a fill point by its crop', () => {
    near(toBg(geometry(doc({ bgPath: 'b', bgW: 100, bgH: 50 })), [300, 250]), [0, 0]);
    near(toBg(geometry(doc({ bgPath: 'b', bgFit: 'fill', bgW: 800, bgH: 300, canvasW: 400, canvasH: 300 })), [0, 0]), [200, 0]);
  });
});

describe('hit test', () => {
  it('finds the topmost visible layer', () => {
    const a = layer({ id: 1 });
    const b = layer({ id: 2, x: 50 });
    const c = layer({ id: 3, x: 60, visible: false });
    expect(hitTest([a, b, c], [70, 10])?.id).toBe(2);
    expect(hitTest([a, b, c], [10, 10])?.id).toBe(1);
    expect(hitTest([a, b, c], [300, 10])).toBeNull();
  });
  it('uses the turned box and a moved quadrilateral', () => {
    const t = layer({ rotation: 90 });
    expect(hitTest([t], [40, 90])).not.toBeNull();
    expect(hitTest([t], [90, 40])).toBeNull();
    const q = layer({ perspectiveEnabled: true, perspectiveModified: true, perspectivePoints: [[200, 200], [260, 200], [260, 240], [200, 240]] });
    expect(hitTest([q], [230, 220])).not.toBeNull();
    expect(hitTest([q], [10, 10])).toBeNull();
  });
});

describe('turned outline', () => {
  it('turns counter-clockwise on screen about the centre of the expanded box at (x, y)', () => {
    const l = layer({ x: 10, y: 20, rotation: 90 });
    // The expanded box of a 100 × 50 picture turned a quarter is 50 × 100 at (10, 20).
    near(centre(l), [35, 70]);
    const [tl, tr, br, bl] = corners(l);
    // Counter-clockwise: the top-left corner goes to the bottom-left, the top-right to the top-left.
    near(tl, [10, 120]);
    near(tr, [10, 20]);
    near(br, [60, 20]);
    near(bl, [60, 120]);
  });
  it('keeps every corner inside the hit box at any angle', () => {
    for (const rotation of [17, -33, 135, 200]) {
      const l = layer({ x: 5, y: 7, rotation, scale: 0.5 });
      for (const p of corners(l)) expect(hitTest([l], [p[0] + Math.sign(centre(l)[0] - p[0]) * 1e-6, p[1] + Math.sign(centre(l)[1] - p[1]) * 1e-6])).not.toBeNull();
    }
  });
});

describe('magnetic alignment', () => {
  it('snaps to the canvas centre with a guide through the layer centre', () => {
    const d = doc();
    const l = layer({ w: 200, h: 100 });
    d.layers = [l];
    const r = snap(d, l, [304, 141]);
    expect(r.pos).toEqual([300, 141]);
    expect(r.guides).toEqual([{ axis: 'x', at: 400 }]);
  });
  it('prefers the nearest candidate and attaches to other layers', () => {
    const d = doc();
    const other = layer({ id: 2, x: 500, y: 300, w: 100, h: 100 });
    const l = layer({ id: 1, w: 50, h: 50 });
    d.layers = [other, l];
    const r = snap(d, l, [597, 302]);
    expect(r.pos).toEqual([600, 300]);
    expect(r.guides).toEqual([
      { axis: 'x', at: 600 },
      { axis: 'y', at: 300 },
    ]);
    expect(snap(d, l, [200, 200]).guides).toEqual([]);
  });
});

describe('scaling', () => {
  it('three wheel steps up from 1 give 1.331; the wheel stops at 3', () => {
    let s = 1;
    for (let i = 0; i < 3; i++) s = wheelScale(s, true);
    expect(s).toBe(1.331);
    expect(wheelScale(2.9, true)).toBe(3);
    expect(wheelScale(0.105, false)).toBe(0.1);
    expect(wheelZoom(20, true)).toBe(20);
  });
  it('a corner handle of a turned layer scales about the opposite corner, up to 8', () => {
    const l = layer({ x: 100, y: 100, rotation: 30 });
    const d = startHandleDrag(l, 2);
    const anchor = corners(l)[0];
    const handle = corners(l)[2];
    dragHandle(l, d, [anchor[0] + (handle[0] - anchor[0]) * 2, anchor[1] + (handle[1] - anchor[1]) * 2]);
    expect(l.scale).toBe(2);
    // The anchor stays where it was, within the rounding of x and y.
    const moved = corners(l)[0];
    expect(Math.abs(moved[0] - anchor[0])).toBeLessThanOrEqual(0.5);
    expect(Math.abs(moved[1] - anchor[1])).toBeLessThanOrEqual(0.5);
    dragHandle(l, d, [anchor[0] + (handle[0] - anchor[0]) * 20, anchor[1] + (handle[1] - anchor[1]) * 20]);
    expect(l.scale).toBe(8);
  });
  it('width and height fields', () => {
    expect(sideScale(250, 1000)).toBe(0.25);
    expect(sideScale(Number.NaN, 10)).toBe(0.8);
    expect(sideScale(99999, 100)).toBe(8);
  });
});

describe('perspective', () => {
  it('switched on and off without a moved point sends none', () => {
    const l = layer({ x: 10, y: 10 });
    setPerspective(l, true);
    expect(l.perspectivePoints).toEqual([
      [10, 10],
      [110, 10],
      [110, 60],
      [10, 60],
    ]);
    expect(layerSpec(l).perspectiveEnabled).toBe(false);
    setPerspective(l, false);
    expect(layerSpec(l)).toMatchObject({ perspectiveEnabled: false, perspectivePoints: [] });
    l.perspectiveEnabled = true;
    l.perspectiveModified = true;
    expect(layerSpec(l).perspectivePoints).toHaveLength(4);
  });
  it('a scale change resets unmoved points and scales moved ones about (x, y)', () => {
    const l = layer({ x: 10, y: 10 });
    setPerspective(l, true);
    setScale(l, 2);
    expect(l.perspectivePoints![2]).toEqual([210, 110]);
    l.perspectivePoints![1] = [50, 20];
    l.perspectiveModified = true;
    setScale(l, 1);
    expect(l.perspectivePoints![1]).toEqual([30, 15]);
  });
});

describe('editing', () => {
  it('a pasted layer moves 20 with its points', () => {
    const l = layer({ x: 5, y: 6, perspectivePoints: [[1, 2], [3, 4], [5, 6], [7, 8]] });
    const p = pasted(l, 9);
    expect([p.id, p.x, p.y, p.name]).toEqual([9, 25, 26, 'a.png 副本']);
    expect(p.perspectivePoints![0]).toEqual([21, 22]);
    expect(l.perspectivePoints![0]).toEqual([1, 2]);
  });
  it('a cut-out is named after the name without its last extension', () => {
    expect(matteName('photo.final.jpg')).toBe('photo.final_抠图');
    expect(matteName(' 图 .png')).toBe('图_抠图');
    expect(matteName('noext')).toBe('noext_抠图');
  });
});

describe('history', () => {
  it('keeps the last 20 of 25 edits', () => {
    const h = new History();
    const d = doc();
    for (let i = 0; i < 25; i++) {
      d.canvasW = 100 + i;
      h.record(snapshotOf(d));
    }
    expect(h.items).toHaveLength(20);
    expect(h.items[0].canvasW).toBe(105);
    expect(h.cursor).toBe(19);
  });
  it('undo goes back one edit and redo returns to the latest state', () => {
    const h = new History();
    const d = doc();
    h.record(snapshotOf(d)); // before edit 1
    d.canvasW = 900;
    h.record(snapshotOf(d)); // before edit 2
    d.canvasW = 1000;
    expect(h.undo(snapshotOf(d))!.canvasW).toBe(900);
    expect(h.undo(snapshotOf(d))!.canvasW).toBe(800);
    expect(h.undo(snapshotOf(d))).toBeNull();
    expect(h.redo()!.canvasW).toBe(900);
    expect(h.redo()!.canvasW).toBe(1000);
    expect(h.redo()).toBeNull();
  });
  it('a new edit after an undo goes back to where the undo left, not further', () => {
    const h = new History();
    const d = doc();
    h.record(snapshotOf(d)); // before edit 1 (800)
    d.canvasW = 900;
    h.record(snapshotOf(d)); // before edit 2 (900)
    d.canvasW = 1000;
    expect(h.undo(snapshotOf(d))!.canvasW).toBe(900);
    d.canvasW = 900;
    // The next edit starts from the state the undo restored: its record drops what redo could reach.
    h.record(snapshotOf(d));
    d.canvasW = 950;
    expect(h.canRedo).toBe(false);
    expect(h.undo(snapshotOf(d))!.canvasW).toBe(900);
    expect(h.redo()!.canvasW).toBe(950);
  });
});
