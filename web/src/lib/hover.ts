// WebKit looks again at what lies under a resting pointer (and so at its tooltip) only when the pointer
// moves or something scrolls. A control that changes its own tooltip while the pointer rests on it (its
// click did not come from the pointer: the keyboard, an assistive tool) would keep showing the old one;
// a one-pixel scroll of a clipping box around it, undone on the next frame, makes the view read it anew.
export function refreshHover(box: HTMLElement): void {
  const padding = box.style.paddingBottom;
  box.style.paddingBottom = `${box.clientHeight + 1}px`;
  box.scrollTop = 1;
  requestAnimationFrame(() => {
    box.scrollTop = 0;
    box.style.paddingBottom = padding;
  });
}
