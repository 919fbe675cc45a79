// State of the main window's frame that the modules share with it: the current module, the rail, the
// watermark module's section states, the version text, the diagnostic text shown by the error banner,
// and what the status bar shows of the watermark module.

import { loadRailOpen, loadSections, saveRailOpen, saveSections, type SectionStates } from './storage';

export type ModuleKey = 'watermark' | 'matting' | '3d' | 'puzzle' | 'dual' | 'mosaic' | 'gif';

export interface ModuleEntry {
  key: ModuleKey;
  label: string;
  icon: string;
}

// In rail order.
export const MODULES: readonly ModuleEntry[] = [
  { key: 'watermark', label: '视觉水印', icon: 'image' },
  { key: 'matting', label: '智能抠图', icon: 'wand' },
  { key: '3d', label: '3D 文字', icon: 'cube3d' },
  { key: 'puzzle', label: '自由拼图', icon: 'puzzle' },
  { key: 'dual', label: '双层视觉', icon: 'dual' },
  { key: 'mosaic', label: '文字拼接', icon: 'mosaic' },
  { key: 'gif', label: 'GIF 录制', icon: 'video' },
];

export function moduleEntry(key: ModuleKey): ModuleEntry {
  return MODULES.find((m) => m.key === key) ?? MODULES[0];
}

export type DialogKey = 'help' | 'feedback' | 'contact' | 'partner' | 'agreement' | 'about';

export const DEFAULT_VERSION = 'v0.1.0';

export const frame = $state({
  module: 'watermark' as ModuleKey,
  railOpen: false,
  sections: { patterns: true, size: true, text: true, effect: false, embed: false, adv: false } as SectionStates,
  maximised: false,
  dialogs: { help: false, feedback: false, contact: false, partner: false, agreement: false, about: false } as Record<
    DialogKey,
    boolean
  >,
  version: DEFAULT_VERSION,
  // While not empty, the error banner shows it.
  diagnostic: '',
});

// Reads the rail and section states kept from the last run.
export function restoreFrameSettings(): void {
  frame.railOpen = loadRailOpen();
  frame.sections = loadSections();
}

export function toggleRail(): void {
  frame.railOpen = !frame.railOpen;
  saveRailOpen(frame.railOpen);
}

// Opens or closes one of the watermark module's parameter sections and keeps the states.
export function setSection(key: keyof SectionStates, open: boolean): void {
  if (frame.sections[key] === open) return;
  frame.sections[key] = open;
  saveSections(frame.sections);
}

export function showDiagnostic(text: string): void {
  frame.diagnostic = text;
}

// What the status bar shows of the watermark module while it is current; the module keeps it up to
// date: the settings' canvas size and pattern, the last render time in ms, the stage zoom factor.
export const watermarkStatus = $state({
  canvasWidth: 0,
  canvasHeight: 0,
  pattern: '',
  renderMs: 0,
  zoom: 1,
});

// Stage resizes: the frame watches every module preview area and tells the modules.
type StageListener = () => void;
const stageListeners = new Set<StageListener>();

export function onStageResize(listener: StageListener): () => void {
  stageListeners.add(listener);
  return () => stageListeners.delete(listener);
}

export function notifyStageResize(): void {
  for (const listener of stageListeners) listener();
}

// Module changes, for the modules that react to being switched to.
type ModuleListener = (module: ModuleKey) => void;
const moduleListeners = new Set<ModuleListener>();

export function onModuleChange(listener: ModuleListener): () => void {
  moduleListeners.add(listener);
  return () => moduleListeners.delete(listener);
}

export function selectModule(key: ModuleKey): void {
  if (key === 'gif' || key === frame.module) return;
  frame.module = key;
  for (const listener of moduleListeners) listener(key);
}
