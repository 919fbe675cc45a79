import { describe, expect, it } from 'vitest';
import { quietTooltip } from '../../web/src/lib/quietTooltip';

// A control as far as its title and pointer go.
class Control extends EventTarget {
  attributes = new Map<string, string>();
  getAttribute(name: string) {
    return this.attributes.get(name) ?? null;
  }
  setAttribute(name: string, value: string) {
    this.attributes.set(name, value);
  }
  removeAttribute(name: string) {
    this.attributes.delete(name);
  }
  hasAttribute(name: string) {
    return this.attributes.has(name);
  }
}

describe('a control that opens something', () => {
  it('drops its tooltip once clicked and takes it back when the pointer leaves', () => {
    const control = new Control();
    control.setAttribute('title', '录制设置');
    const action = quietTooltip(control as unknown as HTMLElement);
    control.dispatchEvent(new Event('click'));
    expect(control.getAttribute('title')).toBeNull();
    control.dispatchEvent(new Event('click'));
    expect(control.getAttribute('title')).toBeNull();
    control.dispatchEvent(new Event('pointerleave'));
    expect(control.getAttribute('title')).toBe('录制设置');
    // A title the control was given meanwhile stays.
    control.dispatchEvent(new Event('click'));
    control.setAttribute('title', '切换回顶部横条');
    control.dispatchEvent(new Event('pointerleave'));
    expect(control.getAttribute('title')).toBe('切换回顶部横条');
    action.destroy();
    control.dispatchEvent(new Event('click'));
    expect(control.getAttribute('title')).toBe('切换回顶部横条');
  });
});
