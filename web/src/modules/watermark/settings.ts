// The watermark document as the page holds it: all 64 keys of the backend's settings record, in the
// record's order, with the page's own start values. The whole object travels as "cfg".

export type Point = [number, number];

export interface Settings {
  pattern_type: string;
  pattern_density: number;
  pattern_intensity: number;
  pattern_size: number;
  pattern_thickness: number;
  pattern_enabled: boolean;
  random_seed: number;
  zigzag_density: number;
  zigzag_height: number;
  zigzag_width: number;
  zigzag_gap: number;
  text: string;
  text_size: number;
  font_path: string;
  text_bg_enabled: boolean;
  text_bg_color: string;
  multi_line_sizes: boolean;
  line1_size: number;
  line2_size: number;
  line3_size: number;
  pattern_color: string;
  bg_color: string;
  text_color: string;
  bg_enabled: boolean;
  canvas_width: number;
  canvas_height: number;
  line_embed_enabled: boolean;
  line_embed_strength: number;
  line_embed_darken: number;
  blend_mode: string;
  hide_strength: number;
  corner_radius: number;
  edge_fade_radius: number;
  outline_enabled: boolean;
  outline_width: number;
  outline_color: string;
  embedded_mode: boolean;
  pattern_rect: [number, number, number, number];
  perspective_points: Point[];
  overlay_blend_mode: string;
  blend_strength: number;
  concave_convex_enabled: boolean;
  concave_convex_strength: number;
  cylindrical_enabled: boolean;
  cylindrical_strength: number;
  arc_enabled: boolean;
  arc_strength: number[];
  arc_control_points: Point[];
  bg_texture_embed_enabled: boolean;
  bg_cut_brightness: number;
  background_image_path: string;
  preview_scale: number;
  text_deformation_enabled: boolean;
  deformation_type: string;
  deformation_strength: number;
  deformation_direction: string;
  wave_frequency: number;
  rotation_angle: number;
  text_fragmentation_enabled: boolean;
  fragmentation_type: string;
  fragment_size: number;
  fragment_spacing: number;
  fragment_rotation: number;
  fragment_scatter: number;
}

export const START_PATTERN = '锯齿条纹';
export const START_TEXT = '柯梵图片';
export const START_RECT: [number, number, number, number] = [300, 200, 600, 400];
export const START_HIDE_STRENGTH = 0.55;

// A fresh copy of the start values (nothing shared with an earlier copy).
export function startSettings(): Settings {
  return {
    pattern_type: START_PATTERN,
    pattern_density: 25,
    pattern_intensity: 100,
    pattern_size: 50,
    pattern_thickness: 0.5,
    pattern_enabled: true,
    random_seed: 42,
    zigzag_density: 0.5,
    zigzag_height: 60,
    zigzag_width: 8.9,
    zigzag_gap: 6.4,
    text: START_TEXT,
    text_size: 260,
    font_path: '',
    text_bg_enabled: true,
    text_bg_color: '#FFFFFF',
    multi_line_sizes: false,
    line1_size: 260,
    line2_size: 260,
    line3_size: 260,
    pattern_color: '#000000',
    bg_color: '#F7F7F7',
    text_color: '#000000',
    bg_enabled: false,
    canvas_width: 1200,
    canvas_height: 800,
    line_embed_enabled: true,
    line_embed_strength: 1.0,
    line_embed_darken: 0.56,
    blend_mode: '对比度调制',
    hide_strength: START_HIDE_STRENGTH,
    corner_radius: 1.0,
    edge_fade_radius: 0,
    outline_enabled: false,
    outline_width: 3,
    outline_color: '#FFFFFF',
    embedded_mode: false,
    pattern_rect: [...START_RECT],
    perspective_points: [],
    overlay_blend_mode: '正常',
    blend_strength: 1.0,
    concave_convex_enabled: false,
    concave_convex_strength: 0.4,
    cylindrical_enabled: false,
    cylindrical_strength: 0.5,
    arc_enabled: false,
    arc_strength: [0, 0, 0, 0],
    arc_control_points: [],
    bg_texture_embed_enabled: false,
    bg_cut_brightness: 100,
    background_image_path: '',
    preview_scale: 1.0,
    text_deformation_enabled: false,
    deformation_type: '拱形',
    deformation_strength: 0.3,
    deformation_direction: '向上',
    wave_frequency: 2.0,
    rotation_angle: 15,
    text_fragmentation_enabled: false,
    fragmentation_type: '随机碎片',
    fragment_size: 12,
    fragment_spacing: 2.0,
    fragment_rotation: 25,
    fragment_scatter: 0.45,
  };
}

export type TextMode = 'line' | 'outline' | 'normal';

export function textMode(cfg: Settings): TextMode {
  if (cfg.line_embed_enabled) return 'line';
  if (cfg.outline_enabled) return 'outline';
  return 'normal';
}

export type Size = [number, number];

// The picture that pointer positions, handle limits and the stage's aspect ratio refer to.
export function frameSize(cfg: Settings, bgSize: Size | null): Size {
  if (cfg.embedded_mode && bgSize) return bgSize;
  return [cfg.canvas_width, cfg.canvas_height];
}

// The text settings that loading a photo changes and clearing it gives back.
export interface TextSnapshot {
  text_size: number;
  line1_size: number;
  line2_size: number;
  line3_size: number;
  multi_line_sizes: boolean;
  text_bg_enabled: boolean;
}

export function takeTextSnapshot(cfg: Settings): TextSnapshot {
  return {
    text_size: cfg.text_size,
    line1_size: cfg.line1_size,
    line2_size: cfg.line2_size,
    line3_size: cfg.line3_size,
    multi_line_sizes: cfg.multi_line_sizes,
    text_bg_enabled: cfg.text_bg_enabled,
  };
}
