// Esc closes the topmost open dialog, as its cancel control does. Dialogs register their closing action
// when they open; one key listener on the window, in the capture phase, acts before any module's keys.

const open: (() => void)[] = [];
let listening = false;

function onKey(e: KeyboardEvent): void {
  // Esc while an input method is composing belongs to the composition.
  if (e.key !== 'Escape' || e.isComposing || open.length === 0) return;
  e.preventDefault();
  e.stopPropagation();
  open[open.length - 1]();
}

// Registers a dialog's closing action on top of the others; the returned function removes it.
export function closeOnEscape(close: () => void): () => void {
  if (!listening) {
    window.addEventListener('keydown', onKey, true);
    listening = true;
  }
  open.push(close);
  return () => {
    const at = open.lastIndexOf(close);
    if (at >= 0) open.splice(at, 1);
  };
}
