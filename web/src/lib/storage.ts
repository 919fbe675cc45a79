// Settings kept in the web view's local storage. Every read and write is guarded: storage that is
// unavailable, a missing key or a value that does not parse leaves the defaults in force and never
// stops the page.

function store(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // Full or unavailable storage: the setting lasts as long as the page.
  }
}

// The parsed value, or undefined when missing or not JSON.
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(key, text);
}

// ---- the main window frame's two keys ----

export const RAIL_OPEN_KEY = 'korvane.railOpen.v1';
export const SECTIONS_KEY = 'korvane.accState.v1';

// The open rail is stored as "1", the closed one as "0"; only "1" opens it.
export function loadRailOpen(): boolean {
  return readText(RAIL_OPEN_KEY) === '1';
}

export function saveRailOpen(open: boolean): void {
  writeText(RAIL_OPEN_KEY, open ? '1' : '0');
}

// Open states of the watermark module's six parameter sections.
export interface SectionStates {
  patterns: boolean;
  size: boolean;
  text: boolean;
  effect: boolean;
  embed: boolean;
  adv: boolean;
}

export const SECTION_KEYS = ['patterns', 'size', 'text', 'effect', 'embed', 'adv'] as const;

export function defaultSections(): SectionStates {
  return { patterns: true, size: true, text: true, effect: false, embed: false, adv: false };
}

// Each stored member that is a boolean replaces its default; everything else is ignored.
export function loadSections(): SectionStates {
  const states = defaultSections();
  const stored = readJson(SECTIONS_KEY);
  if (stored !== null && typeof stored === 'object' && !Array.isArray(stored)) {
    for (const key of SECTION_KEYS) {
      const value = (stored as Record<string, unknown>)[key];
      if (typeof value === 'boolean') states[key] = value;
    }
  }
  return states;
}

export function saveSections(states: SectionStates): void {
  const out = {} as SectionStates;
  for (const key of SECTION_KEYS) out[key] = states[key];
  writeJson(SECTIONS_KEY, out);
}
