// A popup over the page (the collage's context menu) closes on Esc and on a press anywhere outside it.
// It has no backdrop to catch that press: the press still does what it does where it lands (a drag on the
// stage starts with it, a button is pressed).
import { closeOnEscape } from './escape';

// Starts watching for the popup's end while it is open; the returned function stops watching.
export function dismissOnOutside(popup: () => Node | null | undefined, close: () => void): () => void {
  const forgetEscape = closeOnEscape(close);
  const press = (e: Event) => {
    const inside = popup();
    if (inside && e.target instanceof Object && inside.contains(e.target as Node)) return;
    close();
  };
  window.addEventListener('pointerdown', press, { capture: true });
  return () => {
    forgetEscape();
    window.removeEventListener('pointerdown', press, { capture: true });
  };
}
