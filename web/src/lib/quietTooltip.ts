// A control that opens something (a dialog, a panel, a file in another program) takes its tooltip down
// once clicked, until the pointer has left it: with the pointer still resting there the toolkit brought the
// tooltip back, over what the control had just opened.
export function quietTooltip(node: HTMLElement): { destroy: () => void } {
  let kept: string | null = null;
  const click = () => {
    const title = node.getAttribute('title');
    if (title === null) return;
    kept = title;
    node.removeAttribute('title');
  };
  const leave = () => {
    if (kept !== null && !node.hasAttribute('title')) node.setAttribute('title', kept);
    kept = null;
  };
  node.addEventListener('click', click);
  node.addEventListener('pointerleave', leave);
  return {
    destroy() {
      node.removeEventListener('click', click);
      node.removeEventListener('pointerleave', leave);
    },
  };
}
