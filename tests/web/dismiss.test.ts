import { describe, expect, it, vi } from 'vitest';

// The page's window, as far as keys and presses go.
const page = new EventTarget();
vi.stubGlobal('window', page);
const { dismissOnOutside } = await import('../../web/src/lib/dismiss');

// An element of the page: a press on it travels through the window's capture phase first.
class Node extends EventTarget {
  constructor(private readonly parent: Node | null = null) {
    super();
  }
  contains(other: Node): boolean {
    for (let n: Node | null = other; n; n = n.parent) if (n === this) return true;
    return false;
  }
}

function pressOn(target: Node): boolean {
  const e = new Event('pointerdown', { cancelable: true });
  Object.defineProperty(e, 'target', { value: target });
  page.dispatchEvent(e);
  // What the press does where it lands, unless something took it.
  return !e.defaultPrevented;
}

describe('a popup without a backdrop', () => {
  it('closes on a press outside, which still acts; a press inside keeps it; Esc closes it', () => {
    const menu = new Node();
    const item = new Node(menu);
    const stage = new Node();
    let open = true;
    const stop = dismissOnOutside(() => menu, () => (open = false));
    expect(pressOn(item)).toBe(true);
    expect(open).toBe(true);
    expect(pressOn(stage)).toBe(true);
    expect(open).toBe(false);
    stop();

    open = true;
    const stopAgain = dismissOnOutside(() => menu, () => (open = false));
    const esc = Object.assign(new Event('keydown', { cancelable: true }), { key: 'Escape', isComposing: false });
    page.dispatchEvent(esc);
    expect([open, esc.defaultPrevented]).toEqual([false, true]);
    stopAgain();
    // Once it is gone, neither key nor press is its business.
    open = true;
    const later = Object.assign(new Event('keydown', { cancelable: true }), { key: 'Escape', isComposing: false });
    page.dispatchEvent(later);
    pressOn(stage);
    expect([open, later.defaultPrevented]).toEqual([true, false]);
  });
});
