// The mosaic module's pure rules: its defaults, the shape list, how typed numbers are taken, which
// message stops a render before anything is sent, and the request it sends.

export const SHAPES = [
  '随机碎片', '规则网格', '有机形状', '条状碎片', '三角碎片', '蜂窝碎片', '菱形碎片', '圆环碎片', '像素块', '放射碎片',
  '随机多边形', '星形碎片', '扇形碎片', '棋盘碎片', '波纹条带', '裂缝碎片', '四边碎片', '半调圆点', '之字条带', '同心圆段',
  '交叉条带', '梯形碎片', '低多边形', '斜向条带', '噪声阈值', '倒角碎片', '网格圆点', '扭曲条带',
] as const;

export type InputMode = 'text' | 'image';

export interface MosaicParams {
  path: string;
  dims: [number, number] | null;
  inputMode: InputMode;
  text: string;
  fontSize: number;
  color: string;
  canvasW: number;
  canvasH: number;
  type: string;
  size: number;
  spacing: number;
  randomness: number;
  seed: number;
  enhance: boolean;
  flow: number;
  rot: number;
  shadow: number;
  blur: number;
  dropout: number;
}

export function defaultParams(): MosaicParams {
  return {
    path: '',
    dims: null,
    inputMode: 'text',
    text: '柯梵图片',
    fontSize: 200,
    color: '#FFFFFF',
    canvasW: 1200,
    canvasH: 800,
    type: '随机碎片',
    size: 8,
    spacing: 2,
    randomness: 0.7,
    seed: 42,
    enhance: false,
    flow: 8,
    rot: 6,
    shadow: 40,
    blur: 2,
    dropout: 0,
  };
}

// The keys whose change asks for a new render.
export const RENDER_KEYS = [
  'type', 'size', 'spacing', 'randomness', 'seed', 'enhance', 'flow', 'rot', 'shadow', 'blur', 'dropout',
  'inputMode', 'text', 'fontSize', 'color', 'canvasW', 'canvasH', 'path',
] as const satisfies readonly (keyof MosaicParams)[];

export const SEED_MAX = 4294967295;

// A typed seed: rounded; negatives and non-numbers are 0, values past the largest seed the backend takes
// are that largest seed.
export function normaliseSeed(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim() === '' ? NaN : value);
  if (!Number.isFinite(n)) return n === Infinity ? SEED_MAX : 0;
  const r = Math.round(n);
  if (r < 0) return 0;
  return Math.min(r, SEED_MAX);
}

// A typed canvas side: rounded and kept within 200 … 4000; not a number is 200.
export function normaliseCanvas(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim() === '' ? NaN : value);
  if (Number.isNaN(n)) return 200;
  return Math.min(4000, Math.max(200, Math.round(n)));
}

// The message that stops a render before it is sent, or null.
export function blockingMessage(p: MosaicParams): string | null {
  if (p.inputMode === 'image' && !p.path) return '请先选择文字图';
  if (p.inputMode === 'text' && p.text.trim() === '') return '请输入文字';
  return null;
}

// The arguments of mosaic_generate; the five enhancement values always go along.
export function requestArgs(p: MosaicParams, savePath?: string): Record<string, unknown> {
  const args: Record<string, unknown> = {
    imagePath: p.path,
    textSpec:
      p.inputMode === 'text'
        ? { text: p.text, fontSize: p.fontSize, color: p.color, canvasW: p.canvasW, canvasH: p.canvasH }
        : null,
    fragmentType: p.type,
    size: p.size,
    spacing: p.spacing,
    randomness: p.randomness,
    seed: p.seed,
    enhanceEnabled: p.enhance,
    flowStrength: p.flow,
    rotJitter: p.rot,
    shadowIntensity: p.shadow,
    shadowBlur: p.blur,
    dropoutRate: p.dropout,
  };
  if (savePath !== undefined) args.savePath = savePath;
  return args;
}

// The input a mosaic is made from: the chosen picture in image mode, else the text.
export function source(p: MosaicParams): string {
  return p.inputMode === 'image' ? `image:${p.path}` : 'text';
}

// The stage card's meta line.
export function metaLine(dims: [number, number] | null, busy: boolean): string {
  let s = '文字图打散为碎片（28 种类型）';
  if (dims) s += ` · 源图 ${dims[0]}×${dims[1]}`;
  if (busy) s += ' · 渲染中…';
  return s;
}

export const IMAGE_DIALOG = {
  title: '选择文字图（PNG 带透明底，建议白字透明底）',
  multiple: false,
  filters: [{ name: '图片', extensions: ['png', 'bmp', 'webp'] }],
};

export const SAVE_DIALOG = {
  title: '保存文字拼接图',
  defaultPath: '文字拼接.png',
  filters: [{ name: 'PNG 图像', extensions: ['png'] }],
};
