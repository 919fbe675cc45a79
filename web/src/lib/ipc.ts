// The page's road to the backend: named commands over the app scheme, shell services, events and the
// window label. A command's binary answer is an ArrayBuffer whichever road carried it.

export class CommandError extends Error {}

declare global {
  interface Window {
    __KORVANE_WINDOW_LABEL__?: string;
    __korvaneEvent?: (event: string, payload: unknown) => void;
    __korvaneFrameRoad?: boolean;
    __korvaneFrame?: (id: number, bytes: Uint8Array | null) => void;
  }
}

// Large binary answers may arrive beside the scheme: the answer then carries only a frame id, and the
// bytes come through the web-process extension, before or after the answer itself.
type FrameWaiter = { resolve: (b: ArrayBuffer) => void; reject: (e: Error) => void };
const waiting = new Map<number, FrameWaiter>();
const arrived = new Map<number, Uint8Array | null>();

window.__korvaneFrame = (id: number, bytes: Uint8Array | null) => {
  const waiter = waiting.get(id);
  if (!waiter) {
    arrived.set(id, bytes);
    return;
  }
  waiting.delete(id);
  settleFrame(waiter, bytes);
};

function settleFrame(waiter: FrameWaiter, bytes: Uint8Array | null) {
  if (bytes) waiter.resolve(bytes.buffer as ArrayBuffer);
  else waiter.reject(new CommandError('binary answer lost'));
}

function frame(id: number): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    if (arrived.has(id)) {
      const bytes = arrived.get(id)!;
      arrived.delete(id);
      settleFrame({ resolve, reject }, bytes);
    } else {
      waiting.set(id, { resolve, reject });
    }
  });
}

export type Body = Record<string, unknown> | ArrayBuffer | Uint8Array | undefined;

export interface InvokeOptions {
  headers?: Record<string, string>;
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
  if (window.__korvaneFrameRoad) headers['x-korvane-frames'] = '1';
  const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers,
    body: raw ? (body as BodyInit) : JSON.stringify(body ?? {}),
  });
  if (!response.ok) throw new CommandError(await response.text());
  const frameId = response.headers.get('x-korvane-frame');
  if (frameId !== null) return (await frame(Number(frameId))) as T;
  const type = response.headers.get('Content-Type') ?? '';
  if (type.startsWith('application/json')) return JSON.parse(await response.text()) as T;
  return (await response.arrayBuffer()) as T;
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

export function listen(event: string, listener: Listener): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(listener);
  return () => set.delete(listener);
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
