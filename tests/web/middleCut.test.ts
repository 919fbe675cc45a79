import { describe, expect, it } from 'vitest';
import { middleEllipsis } from '../../web/src/lib/middleCut';

// Widths in units: a wide (CJK) character takes two, any other one.
const units = (text: string) => Array.from(text).reduce((w, ch) => w + (/[\u3000-\u9fff\uff00-\uffef]/.test(ch) ? 2 : 1), 0);

describe('a name too long for its line', () => {
  it.each([
    // Both ends stay, the end (which tells a series apart and holds the type) about twice the start's characters.
    ['照片 测试 一.jpg', 12, '照片 …一.jpg'],
    ['tiny_20x20.png', 9, 'tin…0.png'],
    ['phone_exif6.jpg', 11, 'pho…if6.jpg'],
    ['sticker_holiday_pack_001.png', 16, 'stick…ck_001.png'],
    // Fits whole: unchanged.
    ['short.png', 9, 'short.png'],
    // Characters, not UTF-16 units.
    ['贴纸_第😀二张.png', 12, '贴纸_…张.png'],
    // No room at all: the ellipsis alone.
    ['abc', 0, '…'],
  ])('%s in %i units reads %s', (name, room, shown) => {
    expect(middleEllipsis(name, room, units)).toBe(shown);
  });

  it('uses all the room it has', () => {
    const name = 'sticker_holiday_pack_001.png';
    for (let room = 1; room < name.length; room++) {
      const shown = middleEllipsis(name, room, units);
      expect(shown.length).toBe(room);
      expect(name.startsWith(shown.split('…')[0]) && name.endsWith(shown.split('…')[1])).toBe(true);
    }
  });
});
