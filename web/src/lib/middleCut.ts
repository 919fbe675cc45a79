// A name too long for its line loses its middle: its start and its end stay (names of one series differ
// at their end, and the end holds the file's type), joined by an ellipsis.

export const ELLIPSIS = '…';

// The longest "start…end" no wider than `room` by `measure`; the name itself when it fits whole. The end
// grows while it holds at most twice the start's characters (it tells the names of a series apart and
// holds the file's type), else the start. Characters, not UTF-16 units.
export function middleEllipsis(name: string, room: number, measure: (text: string) => number): string {
  if (measure(name) <= room) return name;
  const chars = Array.from(name);
  const head = (h: number) => chars.slice(0, h).join('');
  const tail = (t: number) => chars.slice(chars.length - t).join('');
  let h = 0;
  let t = 0;
  while (h + t < chars.length - 1) {
    const endFirst = t <= 2 * h;
    const sides: [number, number][] = endFirst ? [[h, t + 1], [h + 1, t]] : [[h + 1, t], [h, t + 1]];
    const next = sides.find(([nh, nt]) => measure(head(nh) + ELLIPSIS + tail(nt)) <= room);
    if (!next) break;
    [h, t] = next;
  }
  return head(h) + ELLIPSIS + tail(t);
}

// Shows `name` in the element, cut in the middle to the element's width, again whenever that changes. The
// element's width must not follow its text (a flex item with a zero basis, or a fixed width).
export function middleCut(node: HTMLElement, name: string) {
  let text = name;
  const ruler = document.createElement('canvas').getContext('2d');
  const apply = () => {
    node.textContent = text;
    const room = node.clientWidth;
    if (!ruler || room <= 0 || node.scrollWidth <= room) return;
    const style = getComputedStyle(node);
    ruler.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const measure = (s: string) => ruler.measureText(s).width;
    // The ruler and the line may round apart by a pixel or so: narrower until the line holds it.
    for (let less = 0; less < 8; less++) {
      node.textContent = middleEllipsis(text, room - less, measure);
      if (node.scrollWidth <= room) return;
    }
  };
  const watcher = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(apply);
  watcher?.observe(node);
  apply();
  return {
    update(next: string) {
      text = next;
      apply();
    },
    destroy() {
      watcher?.disconnect();
    },
  };
}
