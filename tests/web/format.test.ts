import { describe, expect, it } from 'vitest';
import { readable, stepDecimals } from '../../web/src/lib/format';

describe('numbers for reading', () => {
  it('rounds to a few decimals and drops trailing zeros', () => {
    const cases: [number, number, string][] = [
      [212.28911104120877, 1, '212.3'],
      [212.28911104120877, 0, '212'],
      [0.30000000000000004, 2, '0.3'],
      [0.25, 2, '0.25'],
      [260, 2, '260'],
      [-0.001, 2, '0'],
      [-1.5, 1, '-1.5'],
    ];
    for (const [v, d, text] of cases) expect(readable(v, d)).toBe(text);
  });

  it('shows as many decimals as a slider step has', () => {
    expect([1, 0.5, 0.1, 0.05, 0.01, 1e-7, 0].map(stepDecimals)).toEqual([0, 1, 1, 2, 2, 7, 0]);
  });
});
