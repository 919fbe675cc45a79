// Moving a frameless window by a press on one of its drag regions: the move is handed to the window
// manager only once the pointer has travelled a few pixels with the button held. A click (press and
// release in place) never starts one; handed over at the press, a move whose button is already up
// would follow the pointer until the next click.

export const DRAG_DISTANCE = 4;

export interface PointerSample {
  screenX: number;
  screenY: number;
  buttons: number;
}

// What a pointer move during a press means: keep waiting, start the move, or the press is over.
export function pressStep(start: { x: number; y: number }, e: PointerSample): 'wait' | 'drag' | 'end' {
  if ((e.buttons & 1) === 0) return 'end';
  return Math.hypot(e.screenX - start.x, e.screenY - start.y) < DRAG_DISTANCE ? 'wait' : 'drag';
}

// Watches the press that `down` began and calls `begin` once it becomes a drag. Returns the function
// that forgets the press.
export function dragAfterMove(
  down: { screenX: number; screenY: number },
  begin: () => void,
  target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window,
): () => void {
  const start = { x: down.screenX, y: down.screenY };
  const end = () => {
    target.removeEventListener('mousemove', moved);
    target.removeEventListener('mouseup', end);
  };
  const moved = (e: MouseEvent) => {
    const step = pressStep(start, e);
    if (step === 'wait') return;
    end();
    if (step === 'drag') begin();
  };
  target.addEventListener('mousemove', moved);
  target.addEventListener('mouseup', end);
  return end;
}
