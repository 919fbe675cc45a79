import { beforeEach, describe, expect, it, vi } from 'vitest';

// The backend and the shell's dialogs, answered by the test.
const backend = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  saveAnswer: null as string | null | Error,
  saves: 0,
}));

vi.mock('../../../web/src/lib/command', () => ({
  call: async (name: string, args: Record<string, unknown> = {}) => {
    backend.calls.push([name, args]);
    const answer = backend.answers[name];
    if (!answer) throw `no answer for ${name}`;
    return answer(args);
  },
  dialogs: {
    save: async () => {
      backend.saves++;
      if (backend.saveAnswer instanceof Error) throw backend.saveAnswer.message;
      return backend.saveAnswer;
    },
    open: async () => null,
  },
  errorText: (e: unknown) => String(e),
}));

(globalThis as Record<string, unknown>).requestAnimationFrame ??= (cb: () => void) => setTimeout(cb, 0);

const { TYPING_PAUSE_MS, WatermarkStore } = await import('../../../web/src/modules/watermark/store.svelte');

const DEFAULTS: Record<string, [number, number, number]> = {
  锯齿条纹: [10, 20, 30],
  网格: [40, 50, 60],
  条纹: [70, 80, 90],
};

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  backend.calls = [];
  backend.saveAnswer = null;
  backend.answers = {
    pattern_default_params: (a) => DEFAULTS[a.patternType as string] ?? [1, 2, 3],
    get_image_size: () => [3000, 2000],
    audit_text: (a) => (a.text === '稳赚计划' ? { blocked: true, reason: '包含诈骗欺诈相关内容' } : { blocked: false, reason: '' }),
    export_document: () => null,
  };
});

async function started() {
  const w = new WatermarkStore();
  w.start();
  await settle();
  return w;
}

describe('pattern switching', () => {
  it('starts with the start pattern at its default values', async () => {
    const w = await started();
    expect(backend.calls[0]).toEqual(['pattern_default_params', { patternType: '锯齿条纹' }]);
    const c = w.cfg;
    expect([c.pattern_density, c.pattern_intensity, c.pattern_size, c.pattern_thickness]).toEqual([10, 20, 30, 0.5]);
  });

  it('remembers the values left behind and restores them on return; reset forgets them', async () => {
    const w = await started();
    w.switchPattern('网格', true);
    await settle();
    w.cfg.pattern_density = 77;
    w.cfg.pattern_thickness = 0.8;
    w.switchPattern('条纹', true);
    await settle();
    w.switchPattern('网格', true);
    expect([w.cfg.pattern_density, w.cfg.pattern_thickness]).toEqual([77, 0.8]);
    expect(JSON.parse(localStorage.getItem('korvane.patternMemory.v1')!).网格).toEqual([77, 50, 60, 0.8]);
    expect(w.recent).toEqual(['网格', '条纹']);
    expect(JSON.parse(localStorage.getItem('korvane.recentPatterns.v1')!)).toEqual(['网格', '条纹']);
    w.reset();
    await settle();
    expect(w.cfg.pattern_type).toBe('锯齿条纹');
    expect(w.cfg.pattern_density).toBe(10);
    expect(localStorage.getItem('korvane.patternMemory.v1')).toBe('{}');
    expect(w.recent).toEqual(['网格', '条纹']);
  });

  it('drops a default answer that arrives after another switch, and keeps values on failure', async () => {
    const w = await started();
    w.switchPattern('网格', true);
    w.switchPattern('条纹', true); // before the answer for 网格
    await settle();
    expect(w.cfg.pattern_type).toBe('条纹');
    expect(w.cfg.pattern_density).toBe(70);
    backend.answers.pattern_default_params = () => {
      throw 'down';
    };
    w.switchPattern('六边形', true);
    await settle();
    expect([w.cfg.pattern_type, w.cfg.pattern_density]).toEqual(['六边形', 70]);
  });

  it('reads stored memory and recents at start', async () => {
    localStorage.setItem('korvane.patternMemory.v1', JSON.stringify({ 锯齿条纹: [1, 2, 3, 0.4] }));
    localStorage.setItem('korvane.recentPatterns.v1', JSON.stringify(['网格', 5, '迷宫']));
    const w = await started();
    expect([w.cfg.pattern_density, w.cfg.pattern_thickness]).toEqual([1, 0.4]);
    expect(backend.calls.filter((c) => c[0] === 'pattern_default_params')).toEqual([]);
    expect(w.recent).toEqual(['网格', '迷宫']);
    expect(w.recentInCatalogue).toEqual(['网格']);
  });
});

describe('text modes and the background photo', () => {
  it('remember the normal hide strength across the other modes', async () => {
    const w = await started();
    w.setTextMode('normal');
    w.cfg.hide_strength = 0.3;
    w.setTextMode('line');
    expect([w.cfg.line_embed_enabled, w.cfg.outline_enabled, w.cfg.hide_strength]).toEqual([true, false, 1]);
    w.setTextMode('outline');
    expect([w.cfg.line_embed_enabled, w.cfg.outline_enabled, w.cfg.hide_strength]).toEqual([false, true, 0.8]);
    w.setTextMode('normal');
    expect([w.textMode, w.cfg.hide_strength]).toEqual(['normal', 0.3]);
  });

  it('loading a 3000 × 2000 photo sets region, points and modes; clearing gives the text settings back', async () => {
    const w = await started();
    w.cfg.text_size = 150;
    w.cfg.line2_size = 99;
    await w.setPhoto('/p/photo.jpg');
    const c = w.cfg;
    expect(c.pattern_rect[0]).toBe(500);
    expect(c.pattern_rect[1]).toBeCloseTo(333.3333, 3);
    expect(c.pattern_rect[2]).toBe(2000);
    expect(c.perspective_points[2][0]).toBe(2500);
    expect([c.embedded_mode, c.background_image_path, w.textMode, c.hide_strength, c.text_bg_enabled]).toEqual([
      true,
      '/p/photo.jpg',
      'outline',
      0.8,
      false,
    ]);
    expect([c.text_size, c.line2_size]).toEqual([260, 260]);
    expect(w.frame).toEqual([3000, 2000]);
    w.clearPhoto();
    expect([c.embedded_mode, c.background_image_path, c.pattern_rect, c.perspective_points]).toEqual([
      false,
      '',
      [300, 200, 600, 400],
      [],
    ]);
    expect([c.text_size, c.line2_size, c.text_bg_enabled, w.textMode, c.hide_strength]).toEqual([150, 99, true, 'normal', 0.55]);
    expect(w.bgSize).toBeNull();
  });

  it('keeps the photo without its size when the size cannot be read', async () => {
    backend.answers.get_image_size = () => {
      throw '读取图片失败: bad';
    };
    const w = await started();
    await w.setPhoto('/p/broken.png');
    expect([w.cfg.embedded_mode, w.cfg.pattern_rect, w.cfg.perspective_points, w.bgSize]).toEqual([
      true,
      [300, 200, 600, 400],
      [],
      null,
    ]);
  });

  it('the texture cut turns the text switches off; the embed switch puts the points at the region', async () => {
    const w = await started();
    w.setTextureCut(true);
    expect([w.cfg.line_embed_enabled, w.cfg.outline_enabled, w.cfg.hide_strength]).toEqual([false, false, 0.2]);
    w.setEmbedded(true);
    expect(w.cfg.perspective_points).toEqual([
      [300, 200],
      [900, 200],
      [900, 600],
      [300, 600],
    ]);
  });

  it('skips the automatic size once a size slider moved, unless forced', async () => {
    const w = await started();
    w.cfg.canvas_width = 600;
    w.cfg.canvas_height = 400;
    w.sizeTouched = true;
    w.autoTextSize(false);
    expect(w.cfg.text_size).toBe(260);
    w.autoTextSize(true);
    expect(w.cfg.text_size).toBeCloseTo(260 * Math.sqrt(0.5));
  });
});

describe('text check and export', () => {
  it('warns about a refused text', async () => {
    const w = await started();
    w.cfg.text = '稳赚计划';
    await w.checkText();
    expect(w.textWarning).toBe('⚠ 内容审核：包含诈骗欺诈相关内容');
    w.cfg.text = '你好';
    await w.checkText();
    expect(w.textWarning).toBe('');
  });

  it('exports to the chosen path, sends nothing when cancelled and shows failures', async () => {
    const w = await started();
    await w.exportAs('png');
    expect(backend.calls.some((c) => c[0] === 'export_document')).toBe(false);
    expect(w.exportMessage).toBe('');
    backend.saveAnswer = '/out/a.jpg';
    await w.exportAs('jpeg');
    const sent = backend.calls.find((c) => c[0] === 'export_document')![1];
    expect([sent.format, sent.path, 'quality' in sent]).toEqual(['jpeg', '/out/a.jpg', false]);
    expect(Object.keys(sent.cfg as object)).toHaveLength(64);
    expect(w.exportMessage).toBe('已导出 → /out/a.jpg');
    backend.answers.export_document = () => {
      throw '写入失败: Permission denied';
    };
    await w.exportAs('png');
    expect(w.exportMessage).toBe('写入失败: Permission denied');
  });

  it('is busy while an export waits for its answer, and sends no second one meanwhile', async () => {
    const w = await started();
    backend.saveAnswer = '/out/a.png';
    let fail!: (message: string) => void;
    backend.answers.export_document = () => new Promise((_, reject) => (fail = reject));
    const exported = w.exportAs('png');
    for (let i = 0; i < 100 && !w.exporting; i++) await settle();
    expect([w.exporting, w.busy]).toEqual([true, true]);
    await w.exportAs('jpeg');
    expect(backend.calls.filter((c) => c[0] === 'export_document')).toHaveLength(1);
    fail('写入失败: 文件正被其他程序或保存占用，请稍后再试');
    await exported;
    expect([w.exporting, w.busy, w.exportMessage, w.exportKind]).toEqual([
      false,
      false,
      '写入失败: 文件正被其他程序或保存占用，请稍后再试',
      'failure',
    ]);
  });

  it('a new photo, its removal or a reset clears what was said about the last export', async () => {
    const w = await started();
    backend.saveAnswer = '/out/a.png';
    const exported = async () => {
      await w.exportAs('png');
      expect(w.exportMessage).not.toBe('');
    };
    await exported();
    await w.setPhoto('/p/new.png');
    expect(w.exportMessage).toBe('');
    backend.answers.export_document = () => {
      throw '写入失败: Permission denied';
    };
    await exported();
    w.clearPhoto();
    expect(w.exportMessage).toBe('');
    await exported();
    w.reset();
    expect(w.exportMessage).toBe('');
  });

  it('keeps the line under the stage while a render runs, so its height does not ask for the next', async () => {
    const w = await started();
    w.canvas = { parentElement: { clientWidth: 600, clientHeight: 400 }, width: 0, height: 0, style: {} } as never;
    const refusal = '内容审核未通过：包含诈骗欺诈相关内容';
    let answer = (): Promise<unknown> => Promise.reject(refusal);
    backend.answers.generate_preview = () => answer();
    const until = async (ok: () => boolean) => {
      for (let i = 0; i < 200 && !ok(); i++) await new Promise((r) => setTimeout(r, 10));
      return ok();
    };
    w.setActive(true);
    w.schedule();
    expect(await until(() => w.settledError === refusal && !w.busy)).toBe(true);
    let release!: () => void;
    answer = () => new Promise((_, reject) => (release = () => reject(refusal)));
    w.schedule();
    expect(await until(() => w.busy)).toBe(true);
    // The heading's error is cleared while the render runs; the line under the stage stays as it was.
    expect([w.error, w.settledError, w.refused]).toEqual(['', refusal, true]);
    release();
    expect(await until(() => !w.busy)).toBe(true);
    expect([w.error, w.settledError]).toEqual([refusal, refusal]);
    w.setActive(false);
  });

  it('refuses a refused text before the save dialog, and says so once', async () => {
    const w = await started();
    backend.saveAnswer = '/out/稳赚计划.png';
    backend.saves = 0;
    w.cfg.text = '稳赚计划';
    await w.exportAs('png');
    expect(backend.saves).toBe(0);
    expect(backend.calls.some((c) => c[0] === 'export_document')).toBe(false);
    // Said once, where the preview says it.
    expect([w.exportMessage, w.error, w.refused]).toEqual(['', '内容审核未通过：包含诈骗欺诈相关内容', true]);
  });
});

describe('a background photo that cannot be used', () => {
  function frame(w: number, h: number): ArrayBuffer {
    const buf = new ArrayBuffer(16 + w * h * 4);
    const v = new DataView(buf);
    [w, h, w, h].forEach((n, i) => v.setUint32(i * 4, n, true));
    return buf;
  }

  // Previews answer as the backend does: a photo named "bad" cannot be decoded in photo mode.
  async function withPreviews() {
    backend.answers.generate_preview = (a) => {
      const cfg = a.cfg as { embedded_mode: boolean; background_image_path: string; text: string };
      if (cfg.text === '稳赚计划') throw '内容审核未通过：包含诈骗欺诈相关内容';
      if (cfg.embedded_mode && cfg.background_image_path.includes('bad')) throw '图片解码失败: PNG 数据损坏';
      return frame(2, 2);
    };
    const w = await started();
    w.canvas = {
      width: 0,
      height: 0,
      style: {},
      parentElement: { clientWidth: 600, clientHeight: 400 },
      getContext: () => null,
    } as unknown as HTMLCanvasElement;
    return w;
  }

  const previewsDone = async (w: InstanceType<typeof WatermarkStore>) => {
    await new Promise((r) => setTimeout(r, 350));
    await vi.waitFor(() => expect(w.scheduler.inFlight).toBe(false));
  };

  it('a photo the preview cannot decode is refused in the stage and not exported, until a good one is chosen', async () => {
    const w = await withPreviews();
    await w.setPhoto('/p/bad.png');
    await previewsDone(w);
    expect([w.photoRefused, w.error]).toEqual(['图片解码失败: PNG 数据损坏', '图片解码失败: PNG 数据损坏']);
    backend.saveAnswer = '/out/a.png';
    await w.exportAs('png');
    expect(backend.calls.some((c) => c[0] === 'export_document')).toBe(false);
    expect([w.exportMessage, w.exportKind]).toEqual(['图片解码失败: PNG 数据损坏', 'failure']);
    await w.setPhoto('/p/good.png');
    expect(w.photoRefused).toBe('');
    await previewsDone(w);
    expect(w.error).toBe('');
    await w.exportAs('png');
    expect(w.exportMessage).toBe('已导出 → /out/a.png');
  });

  it('a file that is not a picture is refused at once with the reader\'s message', async () => {
    backend.answers.get_image_size = () => {
      throw '读取图片失败: 不是有效的 PNG 文件头';
    };
    const w = await started();
    await w.setPhoto('/p/notes.png');
    expect([w.photoRefused, w.error]).toEqual(['读取图片失败: 不是有效的 PNG 文件头', '读取图片失败: 不是有效的 PNG 文件头']);
  });

  it('removing the photo, or leaving photo mode, lifts the refusal; another failure does not set it', async () => {
    const w = await withPreviews();
    await w.setPhoto('/p/bad.png');
    await previewsDone(w);
    w.setEmbedded(false);
    expect(w.photoRefused).toBe('');
    w.setEmbedded(true);
    expect(w.photoRefused).toBe('图片解码失败: PNG 数据损坏');
    w.clearPhoto();
    expect(w.photoRefused).toBe('');
    await previewsDone(w);
    w.cfg.text = '稳赚计划';
    await w.setPhoto('/p/good.png');
    await previewsDone(w);
    expect([w.error, w.photoRefused]).toEqual(['内容审核未通过：包含诈骗欺诈相关内容', '']);
  });

  it('a late refusal of the previous photo does not hold against the one chosen since', async () => {
    const w = await withPreviews();
    let refuse!: (e: unknown) => void;
    backend.answers.generate_preview = () => new Promise((_ok, fail) => (refuse = fail));
    await w.setPhoto('/p/bad.png');
    await vi.waitFor(() => expect(refuse).toBeDefined());
    await w.setPhoto('/p/good.png');
    refuse('图片解码失败: PNG 数据损坏');
    await new Promise((r) => setTimeout(r, 0));
    expect(w.photoRefused).toBe('');
  });
});

describe('typing', () => {
  it('renders the text typed in the box once the typing pauses, any other change at once and with it', async () => {
    const w = await started();
    const schedule = vi.spyOn(w.scheduler, 'schedule').mockImplementation(() => {});
    vi.useFakeTimers();
    try {
      for (const text of ['C', 'Co', 'Cop']) {
        w.typeText(text);
        vi.advanceTimersByTime(TYPING_PAUSE_MS - 1);
      }
      expect(schedule).not.toHaveBeenCalled();
      expect(w.cfg.text).toBe('Cop');
      vi.advanceTimersByTime(1);
      expect(schedule).toHaveBeenCalledTimes(1);

      // Another change while the typing has not paused renders the typed text along; nothing follows.
      w.typeText('Copy');
      w.setZoom(2);
      expect(schedule).toHaveBeenCalledTimes(2);
      vi.advanceTimersByTime(TYPING_PAUSE_MS * 2);
      expect(schedule).toHaveBeenCalledTimes(2);

      // Out of sight the module renders nothing.
      w.setActive(false);
      w.typeText('Copyr');
      vi.advanceTimersByTime(TYPING_PAUSE_MS * 2);
      expect(schedule).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
