import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTO_PREVIEW_DELAY, Text3dController } from '../../../web/src/modules/text3d/controller.svelte';
import { buildSpec, defaultState, type Quality } from '../../../web/src/modules/text3d/logic';

// A backend whose renders resolve only when the test says so.
function fakeBackend() {
  const sent: { spec: Record<string, unknown>; savePath?: string; resolve: (b: ArrayBuffer) => void; reject: (e: unknown) => void }[] = [];
  const drawn: ArrayBuffer[] = [];
  const backend = {
    savePath: '/tmp/3D文字.png' as string | null,
    isCurrent: true,
    render: (spec: Record<string, unknown>, savePath?: string) =>
      new Promise<ArrayBuffer>((resolve, reject) => sent.push({ spec, savePath, resolve, reject })),
    chooseSavePath: async () => backend.savePath,
    draw: (a: ArrayBuffer) => void drawn.push(a),
    current: () => backend.isCurrent,
  };
  return { backend, sent, drawn };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

// A controller whose first preview has come back.
async function previewed() {
  const { backend, sent } = fakeBackend();
  const c = new Text3dController(backend);
  void c.preview();
  await flush();
  sent[0].resolve(new ArrayBuffer(16));
  await flush();
  return { backend, sent, c };
}

describe('spec mapping', () => {
  const cases: [string, 'preview' | 'export', Quality, boolean, number, number | undefined][] = [
    ['every preview is fast at ssaa 1', 'preview', '高清', true, 1, undefined],
    ['standard export', 'export', '标准', false, 1, undefined],
    ['fast export', 'export', '快速', true, 1, undefined],
    ['high-definition export: ssaa 2 at dpi 400', 'export', '高清', false, 2, 400],
  ];
  for (const [name, kind, quality, fast, ssaa, dpi] of cases) {
    it(name, () => {
      const spec = buildSpec({ ...defaultState(), quality }, kind);
      expect(spec.previewFast).toBe(fast);
      expect(spec.ssaa).toBe(ssaa);
      expect(spec.dpi).toBe(dpi);
    });
  }

  it('sends the module values under their keys and leaves the backend defaults alone', () => {
    const spec = buildSpec({ ...defaultState(), color: '#00ff7f', depth: 250, lightDir: '正上', edges: true }, 'preview');
    expect(spec).toMatchObject({ text: '柯梵图片Pro', fontSize: 160, textColor: '#00ff7f', extrudeDepth: 250, viewElevation: 30, viewAzimuth: 45, lightDirection: '正上', showEdges: true, edgeWidth: 1.2, holeProtect: true, renderStyle: '标准' });
    for (const key of ['fontPath', 'figureWidth', 'figureHeight', 'renderQuality', 'rotationX', 'rotationY', 'rotationZ']) {
      expect(spec).not.toHaveProperty(key);
    }
    expect(Object.keys(spec)).toHaveLength(20);
  });
});

describe('renders', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a second preview press while busy sends nothing', async () => {
    const { backend, sent, drawn } = fakeBackend();
    const c = new Text3dController(backend);
    void c.preview();
    void c.preview();
    await flush();
    expect(sent).toHaveLength(1);
    expect(c.busy).toBe(true);
    sent[0].resolve(new ArrayBuffer(16));
    await flush();
    expect(drawn).toHaveLength(1);
    expect(c.message).toBe('渲染完成');
    expect(c.busy).toBe(false);
  });

  it('an export during a preview is sent and the late preview answer is dropped', async () => {
    const { backend, sent, drawn } = fakeBackend();
    const c = new Text3dController(backend);
    void c.preview();
    void c.exportPng();
    await flush();
    expect(sent).toHaveLength(2);
    expect(sent[1].savePath).toBe('/tmp/3D文字.png');
    sent[1].resolve(new ArrayBuffer(20));
    await flush();
    expect(c.message).toBe('已保存 → /tmp/3D文字.png');
    sent[0].resolve(new ArrayBuffer(16));
    await flush();
    expect(drawn.map((b) => b.byteLength)).toEqual([20]);
    expect(c.message).toBe('已保存 → /tmp/3D文字.png');
  });

  it('a cancelled save dialog sends nothing', async () => {
    const { backend, sent } = fakeBackend();
    backend.savePath = null;
    const c = new Text3dController(backend);
    await c.exportPng();
    expect(sent).toHaveLength(0);
    expect(c.busy).toBe(false);
  });

  it('a failure shows the backend message', async () => {
    const { backend, sent } = fakeBackend();
    const c = new Text3dController(backend);
    c.state.text = '\u{E000}';
    void c.preview();
    await flush();
    sent[0].reject('未生成3D数据');
    await flush();
    expect([c.message, c.kind]).toEqual(['未生成3D数据', 'failure']);
    expect(c.rendered).toBe(false);
  });

  it('an empty text asks for a text and sends nothing, for a preview and an export', async () => {
    const { backend, sent } = fakeBackend();
    const c = new Text3dController(backend);
    for (const text of ['', ' \n\t ']) {
      c.state.text = text;
      await c.preview();
      expect([c.message, c.kind, c.busy]).toEqual(['请输入文字', 'failure', false]);
      await c.exportPng();
      expect(c.message).toBe('请输入文字');
    }
    expect(sent).toEqual([]);
  });

  it('changes re-render only once a picture exists, 400 ms after the last change, held while busy', async () => {
    const { backend, sent } = fakeBackend();
    const c = new Text3dController(backend);
    c.changed();
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY * 3);
    expect(sent).toHaveLength(0);

    void c.preview();
    await flush();
    sent[0].resolve(new ArrayBuffer(16));
    await flush();
    expect(c.rendered).toBe(true);

    c.state.depth = 200;
    c.changed();
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY - 50);
    c.changed();
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY - 50);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60);
    expect(sent).toHaveLength(2);
    expect(sent[1].spec.extrudeDepth).toBe(200);

    // While that render runs, the next change waits for it.
    c.changed();
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY * 3);
    expect(sent).toHaveLength(2);
    sent[1].resolve(new ArrayBuffer(16));
    await flush();
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY);
    expect(sent).toHaveLength(3);
  });

  it('a failed save stays on the line over the automatic preview of a change made while it ran', async () => {
    const { sent, c } = await previewed();
    const saved = c.exportPng();
    await flush();
    c.state.depth = 200;
    c.changed();
    sent[1].reject('写入失败: Permission denied');
    await saved;
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY);
    expect(sent[2].spec.extrudeDepth).toBe(200);
    sent[2].resolve(new ArrayBuffer(16));
    await flush();
    expect([c.message, c.kind, c.busy]).toEqual(['写入失败: Permission denied', 'failure', false]);
    // The next change after it gives the line back to the previews.
    c.changed();
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY);
    sent[3].resolve(new ArrayBuffer(16));
    await flush();
    expect(c.message).toBe('渲染完成');
  });

  it('a change while another module is on screen does not render', async () => {
    const { backend, sent, c } = await previewed();
    backend.isCurrent = false;
    c.changed();
    await vi.advanceTimersByTimeAsync(AUTO_PREVIEW_DELAY * 2);
    expect(sent).toHaveLength(1);
  });
});
