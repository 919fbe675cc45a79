// The coverage mask of "奢侈品防伪纹", drawn on the graphics processor with one full-viewport
// triangle. The backend's generator draws the same two line families; the page's copy spares it
// that work during previews.

export interface MaskParams {
  maskW: number;
  maskH: number;
  spacing: number;
  crossSpacing: number;
  lineWidth: number;
  lineW58: number;
  amplitude: number;
  amp38: number;
  amp45: number;
  petals: number;
  radialFreq: number;
  k_warp: number;
  k_cross: number;
  value: number;
}

export const GPU_PATTERN = '奢侈品防伪纹';

const VERTEX = `#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
`;

const FRAGMENT = `#version 300 es
precision highp float;
uniform vec2 uCanvas;
uniform float uSpacing;
uniform float uCrossSpacing;
uniform float uLineWidth;
uniform float uLineW58;
uniform float uAmplitude;
uniform float uAmp38;
uniform float uAmp45;
uniform float uPetals;
uniform float uRadialFreq;
uniform float uKWarp;
uniform float uKCross;
uniform float uValue;
out vec4 outColor;

float pmod32(float a, float b) { return a - b * floor(a / b); }

void main() {
  float W = uCanvas.x;
  float H = uCanvas.y;
  float cx = W / 2.0;
  float cy = H / 2.0;
  float wf = max(W, 1.0);
  float hf = max(H, 1.0);
  float x = gl_FragCoord.x;
  float y = H - 1.0 - gl_FragCoord.y;
  float dx = (x - cx) / wf;
  float dy = (y - cy) / hf;
  float r = length(vec2(dx, dy));
  float theta = atan(dy, dx);
  float warp = uAmplitude * sin((x * 0.62 + y * 0.12) * uKWarp) + uAmp38 * sin(theta * uPetals + r * uRadialFreq);
  float phase = pmod32(y + warp, uSpacing);
  bool primary = min(phase, uSpacing - phase) < uLineWidth;
  float crossWarp = uAmp45 * sin((x * 0.16 - y * 0.36) * uKCross);
  float crossPhase = pmod32(x * 0.42 + y * 0.91 + crossWarp, uCrossSpacing);
  bool secondary = min(crossPhase, uCrossSpacing - crossPhase) < uLineW58 && sin(x * 0.019 + y * 0.023) > 0.38;
  float v = (primary || secondary) ? uValue : 0.0;
  outColor = vec4(v, v, v, 255.0) / 255.0;
}
`;

const UNIFORMS: [string, keyof MaskParams][] = [
  ['uSpacing', 'spacing'],
  ['uCrossSpacing', 'crossSpacing'],
  ['uLineWidth', 'lineWidth'],
  ['uLineW58', 'lineW58'],
  ['uAmplitude', 'amplitude'],
  ['uAmp38', 'amp38'],
  ['uAmp45', 'amp45'],
  ['uPetals', 'petals'],
  ['uRadialFreq', 'radialFreq'],
  ['uKWarp', 'k_warp'],
  ['uKCross', 'k_cross'],
  ['uValue', 'value'],
];

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    console.error('[gpu] shader compile:', gl.getShaderInfoLog(shader));
    return null;
  }
  return shader;
}

// The mask bytes (rows from the top), or null when the graphics processor cannot draw it.
export function drawGpuMask(p: MaskParams): Uint8Array | null {
  let gl: WebGL2RenderingContext | null = null;
  try {
    const w = p.maskW;
    const h = p.maskH;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    gl = canvas.getContext('webgl2', { antialias: false, depth: false, stencil: false, premultipliedAlpha: false, preserveDrawingBuffer: true });
    if (!gl) return null;
    const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
    const fs = vs && compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
    if (!vs || !fs) return null;
    const program = gl.createProgram();
    if (!program) return null;
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      console.error('[gpu] link:', gl.getProgramInfoLog(program));
      return null;
    }
    gl.useProgram(program);
    gl.uniform2f(gl.getUniformLocation(program, 'uCanvas'), w, h);
    for (const [name, field] of UNIFORMS) gl.uniform1f(gl.getUniformLocation(program, name), p[field]);
    gl.viewport(0, 0, w, h);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    const rgba = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    const mask = new Uint8Array(w * h);
    for (let j = 0; j < h; j++) {
      const src = (h - 1 - j) * w * 4;
      const dst = j * w;
      for (let c = 0; c < w; c++) mask[dst + c] = rgba[src + c * 4];
    }
    return mask;
  } catch (e) {
    console.error('[gpu] failed:', e);
    return null;
  } finally {
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
  }
}
