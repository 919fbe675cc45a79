// How every part of the page calls the backend and the shell.
//
// A failed command rejects with the command's message as a plain string, so that the ordinary text
// conversion (`String(e)`, `errorText`) shows it exactly as the backend wrote it, while a failure
// raised by the page itself stays an Error and reads "Error: ...".

import { CommandError, invoke, listen, shell, windowLabel, WINDOW_CLOSE_REQUESTED, WINDOW_MOVED, WINDOW_RESIZED } from './ipc';

export type Args = Record<string, unknown>;

// Prepares an argument value for JSON: keys whose value is undefined are left out (the command then
// sees the argument as absent), null stays null, and typed arrays become plain arrays of numbers.
export function plainArgs(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (ArrayBuffer.isView(value)) {
    if (value instanceof DataView) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    return Array.from(value as unknown as ArrayLike<number>);
  }
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (Array.isArray(value)) return value.map((v) => (v === undefined ? null : plainArgs(v)));
  const out: Args = {};
  for (const [key, v] of Object.entries(value as Args)) {
    if (v !== undefined) out[key] = plainArgs(v);
  }
  return out;
}

// A JSON request body as bytes for arguments holding byte arrays: each array is written straight into
// the body as its list of numbers, with no list of numbers in between (a preview's page-drawn mask is a
// million of them; going through a plain array and JSON.stringify took about as long as the render).
// The text is the one JSON.stringify(plainArgs(args)) gives. Null when the arguments hold no byte array.
export function jsonBytes(args: Args): Uint8Array | null {
  const arrays: ArrayLike<number>[] = [];
  const marker = `\uE000${Math.random().toString(36).slice(2)}:`;
  const swap = (value: unknown): unknown => {
    if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) {
      arrays.push(value);
      return `${marker}${arrays.length - 1}`;
    }
    if (value === null || typeof value !== 'object' || ArrayBuffer.isView(value) || value instanceof ArrayBuffer) {
      return plainArgs(value);
    }
    if (Array.isArray(value)) return value.map((v) => (v === undefined ? null : swap(v)));
    const out: Args = {};
    for (const [key, v] of Object.entries(value as Args)) {
      if (v !== undefined) out[key] = swap(v);
    }
    return out;
  };
  const text = JSON.stringify(swap(args));
  if (arrays.length === 0) return null;
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  let at = 0;
  const quoted = `"${marker}`;
  for (;;) {
    const start = text.indexOf(quoted, at);
    if (start < 0) break;
    const end = text.indexOf('"', start + quoted.length);
    parts.push(encoder.encode(text.slice(at, start)));
    parts.push(numberList(arrays[Number(text.slice(start + quoted.length, end))]));
    at = end + 1;
  }
  parts.push(encoder.encode(text.slice(at)));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}

// Each byte's digits and a comma as one little-endian word, and their count.
const DIGIT_WORDS = new Uint32Array(256);
const DIGIT_COUNTS = new Uint8Array(256);
for (let v = 0; v < 256; v++) {
  const text = `${v},`;
  for (let k = 0; k < text.length; k++) DIGIT_WORDS[v] |= text.charCodeAt(k) << (8 * k);
  DIGIT_COUNTS[v] = text.length;
}

// "[b0,b1,…]" in ASCII: each byte's word written whole, the pointer moved past its digits and comma.
function numberList(bytes: ArrayLike<number>): Uint8Array {
  const view = new DataView(new ArrayBuffer(bytes.length * 4 + 8));
  view.setUint8(0, 0x5b);
  let o = 1;
  for (let i = 0; i < bytes.length; i++) {
    const v = bytes[i];
    view.setUint32(o, DIGIT_WORDS[v], true);
    o += DIGIT_COUNTS[v];
  }
  if (bytes.length === 0) o++;
  view.setUint8(o - 1, 0x5d);
  return new Uint8Array(view.buffer, 0, o);
}

async function settle<T>(pending: Promise<T>): Promise<T> {
  try {
    return await pending;
  } catch (e) {
    // Rejected with the bare message: the caller shows it unchanged.
    if (e instanceof CommandError) throw e.message;
    throw e;
  }
}

export interface CallOptions {
  // Large binary answers of calls sharing this key land in one reused buffer (see ipc.ts).
  reuse?: string;
}

// Calls a named command with a JSON argument object; resolves with the JSON value or, for a binary
// answer, an ArrayBuffer.
export function call<T = unknown>(name: string, args: Args = {}, options: CallOptions = {}): Promise<T> {
  const bytes = jsonBytes(args);
  if (bytes !== null) {
    return settle(invoke<T>(name, bytes, { reuse: options.reuse, headers: { 'Content-Type': 'application/json' } }));
  }
  return settle(invoke<T>(name, plainArgs(args) as Args, { reuse: options.reuse }));
}

// Calls a command with a raw byte body and text headers.
export function callRaw<T = unknown>(name: string, body: Uint8Array | ArrayBuffer, headers: Record<string, string>): Promise<T> {
  return settle(invoke<T>(name, body, { headers }));
}

// A failure as the user sees it: a command's message as written, a page error as "Error: ...".
export function errorText(e: unknown): string {
  return String(e);
}

// The hexadecimal form of a text's UTF-8 bytes, two lowercase digits per byte ("/a" is "2f61").
export function pathHex(path: string): string {
  let out = '';
  for (const b of new TextEncoder().encode(path)) out += b.toString(16).padStart(2, '0');
  return out;
}

// Writes bytes to a file the user chose.
export function writeBytes(path: string, bytes: Uint8Array | ArrayBuffer): Promise<null> {
  return callRaw<null>('write_bytes', bytes, { 'x-path-hex': pathHex(path) });
}

function service<T = unknown>(name: string, operation: string, args?: Args): Promise<T> {
  return settle(shell<T>(name, operation, args === undefined ? undefined : (plainArgs(args) as Args)));
}

// The window this page runs in.
export const currentWindow = {
  // Read without waiting; a label that cannot be read is empty.
  label(): string {
    try {
      return windowLabel() ?? '';
    } catch {
      return '';
    }
  },
  isMaximized: () => service<boolean>('window', 'is_maximized'),
  minimize: () => service<null>('window', 'minimize'),
  toggleMaximize: () => service<null>('window', 'toggle_maximize'),
  close: () => service<null>('window', 'close'),
  show: () => service<null>('window', 'show'),
  hide: () => service<null>('window', 'hide'),
  setFocus: () => service<null>('window', 'set_focus'),
  startDragging: () => service<null>('window', 'start_dragging'),
  setPosition: (x: number, y: number, physical = false) =>
    service<null>('window', 'set_position', { position: { [physical ? 'Physical' : 'Logical']: { x, y } } }),
  setSize: (width: number, height: number) =>
    service<null>('window', 'set_size', { size: { Logical: { width, height } } }),
  // Calls back with the new position in physical pixels; returns the unsubscribe function.
  onMoved(listener: (position: { x: number; y: number }) => void): () => void {
    return listen(WINDOW_MOVED, (p) => listener(p as { x: number; y: number }));
  },
  // While subscribed, the page handles its window's close requests itself (the shell neither hides nor
  // closes the window).
  onCloseRequested(listener: () => void): () => void {
    return listen(WINDOW_CLOSE_REQUESTED, () => listener());
  },
  // Calls back with the new inner size in physical pixels; returns the unsubscribe function.
  onResized(listener: (size: { width: number; height: number }) => void): () => void {
    return listen(WINDOW_RESIZED, (p) => listener(p as { width: number; height: number }));
  },
};

// Another of the program's windows, read only: whether it shows and where it is (physical pixels).
export function windowNamed(label: string) {
  return {
    isVisible: () => service<boolean>('window', 'is_visible', { label }),
    outerPosition: () => service<{ x: number; y: number }>('window', 'outer_position', { label }),
    outerSize: () => service<{ width: number; height: number }>('window', 'outer_size', { label }),
  };
}

export const app = {
  version: () => service<string>('app', 'version'),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export const dialogs = {
  // null when cancelled, one path, or a list of paths when `multiple` is set.
  open: (options: { title?: string; multiple?: boolean; directory?: boolean; filters?: DialogFilter[] }) =>
    service<string | string[] | null>('dialog', 'open', { options }),
  // null when cancelled, else the chosen path.
  save: (options: { title?: string; defaultPath?: string; filters?: DialogFilter[] }) =>
    service<string | null>('dialog', 'save', options),
};

export const opener = {
  openUrl: (url: string) => service<null>('opener', 'open_url', { url }),
  revealItemInDir: (path: string) => service<null>('opener', 'reveal_item_in_dir', { path }),
  // Opens a file with its default application; the shell allows only files the recorder saved.
  openPath: (path: string) => service<null>('opener', 'open_path', { path }),
};

export { listen as onEvent } from './ipc';
