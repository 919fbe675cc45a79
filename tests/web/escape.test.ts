import { describe, expect, it, vi } from 'vitest';

// The page's window, as far as keys go.
const target = new EventTarget();
vi.stubGlobal('window', target);
const { closeOnEscape } = await import('../../web/src/lib/escape');

function press(key: string, isComposing = false): Event {
  const e = Object.assign(new Event('keydown', { cancelable: true }), { key, isComposing });
  target.dispatchEvent(e);
  return e;
}

describe('Esc closes dialogs', () => {
  it('closes the topmost one only, one per press, as its cancel control does', () => {
    const closed: string[] = [];
    const forgetHelp = closeOnEscape(() => closed.push('help'));
    const forgetAbout = closeOnEscape(() => {
      closed.push('about');
      forgetAbout();
    });
    press('Enter');
    expect(closed).toEqual([]);
    // A key an input method is composing with is the composition's.
    press('Escape', true);
    expect(closed).toEqual([]);
    expect(press('Escape').defaultPrevented).toBe(true);
    expect(closed).toEqual(['about']);
    press('Escape');
    expect(closed).toEqual(['about', 'help']);
    forgetHelp();
    // With no dialog open Esc is left to the page.
    expect(press('Escape').defaultPrevented).toBe(false);
    expect(closed).toEqual(['about', 'help']);
  });
});
