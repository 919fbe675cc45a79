// The texts the error banner shows for failures nothing else caught.

// An uncaught script error: its message, else the thrown value itself.
export function scriptErrorText(error: unknown): string {
  if (error instanceof Error) return `JS: ${error.message}`;
  if (error !== undefined && error !== null && error !== '') return `JS: ${String(error)}`;
  return 'JS: unknown error';
}

// An unhandled promise rejection: the reason as text (a command's message stays as written).
export function rejectionText(reason: unknown): string {
  return `Promise: ${reason === undefined || reason === null ? 'unhandled rejection' : String(reason)}`;
}
