import { describe, expect, it } from 'vitest';
import {
  CATEGORIES,
  filterCategories,
  pushRecent,
  readMemory,
  readRecent,
} from '../../../web/src/modules/watermark/catalogue';

describe('library', () => {
  it('offers 67 distinct patterns in eleven categories', () => {
    const names = CATEGORIES.flatMap((c) => c.names);
    expect(CATEGORIES).toHaveLength(11);
    expect(new Set(names).size).toBe(67);
    for (const hidden of ['迷宫', '流动波', '准晶纹', '五向干涉']) expect(names).not.toContain(hidden);
  });

  it('filters by the trimmed search text and drops empty categories', () => {
    expect(filterCategories('  ')).toBe(CATEGORIES);
    const hits = filterCategories(' 摩尔纹 ');
    expect(hits.map((c) => c.title)).toEqual(['摩尔纹']);
    expect(hits[0].names).toHaveLength(5);
    expect(filterCategories('不存在')).toEqual([]);
  });

  it('keeps six recent names, a repeated one once at the front', () => {
    let recent: string[] = [];
    for (const n of ['a', 'b', 'c', 'd', 'e', 'f']) recent = pushRecent(recent, n);
    expect(pushRecent(recent, 'c')).toEqual(['c', 'f', 'e', 'd', 'b', 'a']);
    expect(pushRecent(pushRecent(recent, 'g'), 'g')).toEqual(['g', 'f', 'e', 'd', 'c', 'b']);
  });
});

describe('stored values', () => {
  it('take only the well-formed parts', () => {
    expect(readRecent(['a', 1, 'b', null, 'c', 'd', 'e', 'f', 'g'])).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect(readRecent('x')).toEqual([]);
    expect(readMemory({ 网格: [1, 2, 3, 0.5], 条纹: 'x', 圆: [1, 2] })).toEqual({ 网格: [1, 2, 3, 0.5] });
    expect(readMemory([1])).toEqual({});
  });
});
