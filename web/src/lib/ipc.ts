// The page's road to the backend: named commands over the app scheme, shell services, events and the
// window label. A command's binary answer is an ArrayBuffer whichever road carried it.

declare global {
  interface Window {
    __KORVANE_WINDOW_LABEL__?: string;
    __korvaneEvent?: (event: string, payload: unknown) => void;
  }
}

export type Body = Record<string, unknown> | ArrayBuffer | Uint8Array | undefined;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export class CommandError extends Error {}

function isRaw(body: Body): body is ArrayBuffer | Uint8Array {
  return body instanceof ArrayBuffer || body instanceof Uint8Array;
}

export async function invoke<T = unknown>(name: string, body?: Body, options: InvokeOptions = {}): Promise<T> {
  const raw = isRaw(body);
  const headers: Record<string, string> = {
    'Content-Type': raw ? 'application/octet-stream' : 'application/json',
    ...options.headers,
  };
  const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers,
    body: raw ? (body as BodyInit) : JSON.stringify(body ?? {}),
  });
  if (!response.ok) throw new CommandError(await response.text());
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
