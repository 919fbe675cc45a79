// The 3D text module's settings, their choices, and the command record a render sends.

export type Quality = '快速' | '标准' | '高清';

export interface Text3dState {
  text: string;
  fontSize: number;
  color: string;
  depth: number;
  elevation: number;
  azimuth: number;
  style: string;
  material: string;
  lighting: string;
  lightDir: string;
  followView: boolean;
  ao: boolean;
  aoStrength: number;
  edges: boolean;
  edgeWidth: number;
  heightBoost: number;
  textScale: number;
  holeProtect: boolean;
  quality: Quality;
}

export function defaultState(): Text3dState {
  return {
    text: '柯梵图片Pro',
    fontSize: 160,
    color: '#FF4444',
    depth: 120,
    elevation: 30,
    azimuth: 45,
    style: '标准',
    material: '塑料',
    lighting: '写实',
    lightDir: '右下',
    followView: true,
    ao: true,
    aoStrength: 0.25,
    edges: false,
    edgeWidth: 1.2,
    heightBoost: 2,
    textScale: 1,
    holeProtect: true,
    quality: '标准',
  };
}

export const STYLES = ['标准', '圆润光滑'] as const;
export const MATERIALS = ['塑料', '金属', '哑光'] as const;
export const LIGHTINGS = ['写实', '柔和', '平面'] as const;
export const LIGHT_DIRECTIONS = ['右上', '左上', '右下', '左下', '正上', '正前', '正左', '正右'] as const;
export const QUALITIES: readonly Quality[] = ['快速', '标准', '高清'];

export type RenderKind = 'preview' | 'export';

// Pixels per figure unit of the "高清" export: twice the backend's 200, so that its reduction by two
// gives a picture as large as the standard export, with edges averaged over twice the samples.
export const HD_EXPORT_DPI = 400;

// The record `text3d_render` receives. The font, figure size, quality and rotation keys are left out so
// the backend's defaults apply; the "高清" export alone sends its dpi.
export function buildSpec(s: Text3dState, kind: RenderKind): Record<string, unknown> {
  const hd = kind === 'export' && s.quality === '高清';
  const spec: Record<string, unknown> = {
    text: s.text,
    fontSize: s.fontSize,
    textColor: s.color,
    extrudeDepth: s.depth,
    viewElevation: s.elevation,
    viewAzimuth: s.azimuth,
    renderStyle: s.style,
    material: s.material,
    lightingPreset: s.lighting,
    lightDirection: s.lightDir,
    lightFollowView: s.followView,
    aoEnabled: s.ao,
    aoStrength: s.aoStrength,
    showEdges: s.edges,
    edgeWidth: s.edgeWidth,
    heightBoost: s.heightBoost,
    textScale: s.textScale,
    holeProtect: s.holeProtect,
    previewFast: kind === 'preview' || s.quality === '快速',
    ssaa: hd ? 2 : 1,
  };
  if (hd) spec.dpi = HD_EXPORT_DPI;
  return spec;
}
