import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  frame,
  onModuleChange,
  restoreFrameSettings,
  selectModule,
  setSection,
  toggleRail,
} from '../../web/src/lib/frame.svelte';
import { fontChooserFocused, fonts, scheduleFontLoad } from '../../web/src/lib/fonts.svelte';

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('frame settings', () => {
  it('restore the rail and the sections, then store each change', () => {
    localStorage.setItem('korvane.railOpen.v1', '1');
    localStorage.setItem('korvane.accState.v1', '{"adv":true,"text":"x"}');
    restoreFrameSettings();
    expect(frame.railOpen).toBe(true);
    expect(frame.sections).toEqual({ patterns: true, size: true, text: true, effect: false, embed: false, adv: true });
    // Reading never writes.
    expect(localStorage.getItem('korvane.accState.v1')).toBe('{"adv":true,"text":"x"}');
    toggleRail();
    expect([frame.railOpen, localStorage.getItem('korvane.railOpen.v1')]).toEqual([false, '0']);
    setSection('text', false);
    expect(JSON.parse(localStorage.getItem('korvane.accState.v1')!)).toEqual({
      patterns: true, size: true, text: false, effect: false, embed: false, adv: true,
    });
  });

  it('switch modules, never to the recording entry', () => {
    const seen: string[] = [];
    const stop = onModuleChange((m) => seen.push(m));
    selectModule('mosaic');
    selectModule('gif');
    selectModule('mosaic');
    selectModule('watermark');
    stop();
    selectModule('dual');
    expect(seen).toEqual(['mosaic', 'watermark']);
    expect(frame.module).toBe('dual');
  });
});

describe('font list', () => {
  it('loads 1500 ms after start, or at once on the first focus of the chooser', async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => new Response('[{"name":"黑体","path":"/f.ttf"}]', {
      headers: { 'Content-Type': 'application/json' },
    }));
    vi.stubGlobal('fetch', fetch);
    scheduleFontLoad();
    vi.advanceTimersByTime(1000);
    fontChooserFocused();
    expect(fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(fetch).toHaveBeenCalledTimes(1); // the timer was cancelled
    vi.useRealTimers();
    await vi.waitFor(() => expect(fonts.list).toEqual([{ name: '黑体', path: '/f.ttf' }]));
  });
});
