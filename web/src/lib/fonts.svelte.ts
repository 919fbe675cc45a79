// The system font list for the font chooser: loaded a while after start, or at once the first time
// the chooser gets focus. A failed load leaves the list empty.

import { call } from './command';

export interface FontEntry {
  name: string;
  path: string;
}

export const fonts = $state({ list: [] as FontEntry[] });

let timer: ReturnType<typeof setTimeout> | undefined;
let loading: Promise<void> | undefined;

function load(): Promise<void> {
  loading ??= call<FontEntry[]>('system_fonts')
    .then((list) => {
      if (Array.isArray(list)) fonts.list = list;
    })
    .catch(() => {})
    .finally(() => {
      loading = undefined;
    });
  return loading;
}

export function scheduleFontLoad(delay = 1500): void {
  cancelFontLoad();
  timer = setTimeout(() => {
    timer = undefined;
    void load();
  }, delay);
}

export function cancelFontLoad(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
}

let chooserFocused = false;

// The first focus of the font chooser cancels the timer and loads the list now if it is still empty.
export function fontChooserFocused(): void {
  if (chooserFocused) return;
  chooserFocused = true;
  cancelFontLoad();
  if (fonts.list.length === 0) void load();
}
