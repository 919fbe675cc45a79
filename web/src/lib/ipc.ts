// The page's road to the backend: named commands over the app scheme, shell services, events and the
// window label. A command's binary answer is an ArrayBuffer whichever road carried it.

export class CommandError extends Error {}

declare global {
  interface Window {
    __KORVANE_WINDOW_LABEL__?: string;
    __korvaneEvent?: (event: string, payload: unknown) => void;
    __korvaneFrameRoad?: boolean;
    __korvaneFrameTarget?: (token: number, size: number) => Uint8Array | null;
    __korvaneFrame?: (token: number, bytes: Uint8Array | null) => void;
  }
}

export type Body = Record<string, unknown> | ArrayBuffer | Uint8Array | undefined;

export interface InvokeOptions {
  headers?: Record<string, string>;
  // Calls that share a reuse key receive large binary answers in one buffer kept across calls (as long
  // as the size stays the same): the next answer with the same key overwrites the previous one. Fresh
  // memory costs page faults on every answer; a caller that consumes each answer at once (draws it)
  // and keeps one call in flight saves them.
  reuse?: string;
}

// Large binary answers may arrive beside the scheme: the answer then carries only the call's token,
// and the bytes come through the web-process extension, before or after the answer itself.
interface FrameCall {
  reuse?: string;
  bytes?: Uint8Array | null; // arrived before the answer
  waiter?: { resolve: (b: ArrayBuffer) => void; reject: (e: Error) => void };
}
const frameCalls = new Map<number, FrameCall>();
const reusable = new Map<string, Uint8Array>();
let nextToken = 0;

window.__korvaneFrameTarget = (token: number, size: number) => {
  const call = frameCalls.get(token);
  if (!call) return null;
  if (call.reuse === undefined) return new Uint8Array(size);
  let buffer = reusable.get(call.reuse);
  if (!buffer || buffer.length !== size) reusable.set(call.reuse, (buffer = new Uint8Array(size)));
  return buffer;
};

window.__korvaneFrame = (token: number, bytes: Uint8Array | null) => {
  const call = frameCalls.get(token);
  if (!call) return;
  if (!call.waiter) {
    call.bytes = bytes;
    return;
  }
  frameCalls.delete(token);
  settleFrame(call.waiter, bytes);
};

function settleFrame(waiter: NonNullable<FrameCall['waiter']>, bytes: Uint8Array | null) {
  if (bytes) waiter.resolve(bytes.buffer as ArrayBuffer);
  else waiter.reject(new CommandError('binary answer lost'));
}

function frame(token: number): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const call = frameCalls.get(token);
    if (call && call.bytes !== undefined) {
      frameCalls.delete(token);
      settleFrame({ resolve, reject }, call.bytes);
    } else if (call) {
      call.waiter = { resolve, reject };
    } else {
      reject(new CommandError('binary answer lost'));
    }
  });
}

function isRaw(body: Body): body is ArrayBuffer | Uint8Array {
  return body instanceof ArrayBuffer || body instanceof Uint8Array;
}

export async function invoke<T = unknown>(name: string, body?: Body, options: InvokeOptions = {}): Promise<T> {
  const raw = isRaw(body);
  const headers: Record<string, string> = {
    'Content-Type': raw ? 'application/octet-stream' : 'application/json',
    ...options.headers,
  };
  let token = 0;
  if (window.__korvaneFrameRoad) {
    token = ++nextToken;
    frameCalls.set(token, { reuse: options.reuse });
    headers['x-korvane-frames'] = String(token);
  }
  try {
    const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers,
      body: raw ? (body as BodyInit) : JSON.stringify(body ?? {}),
    });
    if (!response.ok) throw new CommandError(await response.text());
    if (token !== 0 && response.headers.get('x-korvane-frame') === String(token)) {
      return (await frame(token)) as T;
    }
    const type = response.headers.get('Content-Type') ?? '';
    if (type.startsWith('application/json')) return JSON.parse(await response.text()) as T;
    return (await response.arrayBuffer()) as T;
  } finally {
    if (token !== 0) frameCalls.delete(token);
  }
}

// The label of the window this page runs in: "main", "gif-control" or "gif-region".
export function windowLabel(): string {
  return window.__KORVANE_WINDOW_LABEL__ ?? 'main';
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

// The shell calls this one dispatcher for every event it sends to the page.
window.__korvaneEvent = (event: string, payload: unknown) => {
  for (const listener of listeners.get(event) ?? []) listener(payload);
};

// A page that listens to its window's close requests handles them itself: the shell then neither
// hides the window nor closes it (the main window still ends the program).
export const WINDOW_CLOSE_REQUESTED = 'korvane://close-requested';

export function listen(event: string, listener: Listener): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  if (event === WINDOW_CLOSE_REQUESTED && set.size === 0) void shell('event', 'listen', { event });
  set.add(listener);
  return () => {
    if (set.delete(listener) && event === WINDOW_CLOSE_REQUESTED && set.size === 0) {
      void shell('event', 'unlisten', { event });
    }
  };
}

// Sends an event to every window (or, with a target, to one window) through the shell.
export function emit(event: string, payload?: unknown, target?: string): Promise<void> {
  return target === undefined
    ? invoke('plugin:event|emit', { event, payload: payload ?? null })
    : invoke('plugin:event|emit_to', { event, payload: payload ?? null, target });
}

// A shell service: window control, application facts, dialogs and the opener.
export function shell<T = unknown>(service: string, operation: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(`plugin:${service}|${operation}`, args);
}

// Events the shell sends to the page of one window when that window changes, in physical pixels:
// { width, height } and { x, y }.
export const WINDOW_RESIZED = 'korvane://resize';
export const WINDOW_MOVED = 'korvane://move';
