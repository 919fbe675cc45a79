import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  RAIL_OPEN_KEY,
  SECTIONS_KEY,
  defaultSections,
  loadRailOpen,
  loadSections,
  readJson,
  saveRailOpen,
  saveSections,
  writeJson,
} from '../../web/src/lib/storage';

beforeEach(() => localStorage.clear());

describe('rail state', () => {
  it('opens only for the stored text "1" and is stored as "1" or "0"', () => {
    expect(loadRailOpen()).toBe(false);
    for (const [stored, open] of [['1', true], ['0', false], ['true', false], [' 1', false]] as const) {
      localStorage.setItem(RAIL_OPEN_KEY, stored);
      expect(loadRailOpen(), stored).toBe(open);
    }
    saveRailOpen(true);
    expect(localStorage.getItem(RAIL_OPEN_KEY)).toBe('1');
    saveRailOpen(false);
    expect(localStorage.getItem(RAIL_OPEN_KEY)).toBe('0');
  });
});

describe('section states', () => {
  it('default to patterns, size and text open', () => {
    expect(loadSections()).toEqual({ patterns: true, size: true, text: true, effect: false, embed: false, adv: false });
  });

  it('take each stored boolean member and ignore everything else', () => {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify({ adv: true, text: '否', size: false, extra: true }));
    expect(loadSections()).toEqual({ ...defaultSections(), adv: true, size: false });
    for (const broken of ['{not json', '[true]', 'null', '7', '"x"']) {
      localStorage.setItem(SECTIONS_KEY, broken);
      expect(loadSections(), broken).toEqual(defaultSections());
    }
  });

  it('round-trip as a JSON object of the six members', () => {
    const states = { ...defaultSections(), patterns: false, embed: true };
    saveSections(states);
    expect(JSON.parse(localStorage.getItem(SECTIONS_KEY)!)).toEqual(states);
    expect(loadSections()).toEqual(states);
  });
});

describe('guarded storage', () => {
  it('keeps the defaults when storage throws', () => {
    const getItem = vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(loadRailOpen()).toBe(false);
    expect(loadSections()).toEqual(defaultSections());
    expect(() => saveRailOpen(true)).not.toThrow();
    expect(() => writeJson('k', { a: 1 })).not.toThrow();
    getItem.mockRestore();
    setItem.mockRestore();
  });

  it('reads JSON back and a value that does not parse as absent', () => {
    writeJson('korvane.patternMemory.v1', { 锯齿条纹: { density: 25 } });
    expect(readJson('korvane.patternMemory.v1')).toEqual({ 锯齿条纹: { density: 25 } });
    localStorage.setItem('x', '{');
    expect(readJson('x')).toBeUndefined();
    expect(readJson('missing')).toBeUndefined();
  });
});
