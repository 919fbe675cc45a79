// The pattern library: categories as offered, recent choices and remembered values per pattern.

export interface Category {
  title: string;
  names: string[];
}

export const CATEGORIES: Category[] = [
  { title: '条纹', names: ['条纹', '横条纹', '斜条纹', '锯齿条纹'] },
  { title: '网格', names: ['网格', '六边形', '扭曲网格', '旋转网格', '鱼眼网格', '透视网格'] },
  { title: '摩尔纹', names: ['摩尔纹方格', '摩尔纹圆形', '摩尔纹六边形', '摩尔纹斜线', '摩尔纹交叉', '莫尔条纹', '干涉环'] },
  { title: '波形', names: ['三角波', '锯齿波', '剪切波', '双螺旋', '斜网点屏'] },
  { title: '高级', names: ['棋盘格', '龟裂纹', '同心圆', '咖啡墙错觉', '圆点阵', '旋涡扭曲', '李萨如波纹'] },
  { title: '纹理', names: ['织物', '扫描线', '像素化', '条码', '故障效果', '随机点', '抖动'] },
  { title: '几何', names: ['人字纹', '鱼骨纹', '菱形纹', '交叉线', '砖块纹'] },
  {
    title: '商业安全',
    names: ['奢侈品防伪纹', '钞票雕刻纹', '微缩文字纹', '票券安全纹', '海报颗粒半调', '等高线纹', '编织网纹', '电路板纹', '细密格纹', '玫瑰网纹', '波点渐变'],
  },
  { title: '新·波形', names: ['螺旋防伪纹', '星爆纹', '放射波纹', '声波纹', '菱形干涉', '鱼鳞纹'] },
  { title: '新·结构', names: ['蜂窝纹', '编织篮纹', '千鸟格', '链环纹', '指纹纹'] },
  { title: '新·错觉', names: ['赫尔曼网格', '佐尔纳错觉', '麦凯射线', '颤动波纹'] },
];

const ALL = new Set(CATEGORIES.flatMap((c) => c.names));

export function inCatalogue(name: string): boolean {
  return ALL.has(name);
}

// Categories whose names contain the trimmed search text; empty categories go.
export function filterCategories(search: string): Category[] {
  const q = search.trim();
  if (q === '') return CATEGORIES;
  return CATEGORIES.map((c) => ({ title: c.title, names: c.names.filter((n) => n.includes(q)) })).filter(
    (c) => c.names.length > 0,
  );
}

export const RECENT_LIMIT = 6;

export function pushRecent(recent: string[], name: string): string[] {
  return [name, ...recent.filter((n) => n !== name)].slice(0, RECENT_LIMIT);
}

// Pattern values kept per pattern name: [density, intensity, size, thickness].
export type Remembered = [number, number, number, number];
export type PatternMemory = Record<string, Remembered>;

export const RECENT_KEY = 'korvane.recentPatterns.v1';
export const MEMORY_KEY = 'korvane.patternMemory.v1';

// Stored values are read leniently: whatever does not have the expected shape is skipped.
export function readRecent(stored: unknown): string[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((n): n is string => typeof n === 'string').slice(0, RECENT_LIMIT);
}

export function readMemory(stored: unknown): PatternMemory {
  const memory: PatternMemory = {};
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    for (const [name, v] of Object.entries(stored as Record<string, unknown>)) {
      if (Array.isArray(v) && v.length === 4 && v.every((x) => typeof x === 'number')) memory[name] = v as Remembered;
    }
  }
  return memory;
}

// Guarded local storage: an unavailable storage or a value that does not parse is no error.
export function loadJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

export function saveJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* storage full or unavailable: the values in memory stay valid */
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* as above */
  }
}
