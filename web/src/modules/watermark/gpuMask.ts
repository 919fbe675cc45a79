// The coverage mask of "奢侈品防伪纹", drawn on the graphics processor with one full-viewport
// triangle. The backend's generator draws the same two line families; the page's copy spares it
// that work during previews.

import { jsonBytes } from '../../lib/command';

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

// The context and the linked program are made once and kept: making them, and translating the shader
// at its first draw, cost more than a hundred milliseconds, which every new mask paid before. The mask is
// drawn into a one-channel target (the same byte per pixel as the red channel of a colour one) and read
// back a byte per pixel where the implementation allows.
interface Painter {
  gl: WebGL2RenderingContext;
  canvasSize: WebGLUniformLocation | null;
  uniforms: (WebGLUniformLocation | null)[];
  target: WebGLFramebuffer;
  store: WebGLRenderbuffer;
  w: number;
  h: number;
}

let painter: Painter | null = null;

function makePainter(): Painter | null {
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const gl = canvas.getContext('webgl2', { antialias: false, depth: false, stencil: false, premultipliedAlpha: false, preserveDrawingBuffer: true });
  if (!gl) return null;
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
  const fs = vs && compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
  if (!vs || !fs) return null;
  const program = gl.createProgram();
  const target = gl.createFramebuffer();
  const store = gl.createRenderbuffer();
  if (!program || !target || !store) return null;
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    console.error('[gpu] link:', gl.getProgramInfoLog(program));
    return null;
  }
  gl.useProgram(program);
  gl.bindFramebuffer(gl.FRAMEBUFFER, target);
  gl.bindRenderbuffer(gl.RENDERBUFFER, store);
  gl.pixelStorei(gl.PACK_ALIGNMENT, 1);
  return {
    gl,
    canvasSize: gl.getUniformLocation(program, 'uCanvas'),
    uniforms: UNIFORMS.map(([name]) => gl.getUniformLocation(program, name)),
    target,
    store,
    w: 0,
    h: 0,
  };
}

// The kept painter, made again after a lost context.
function currentPainter(): Painter | null {
  if (painter && !painter.gl.isContextLost()) return painter;
  painter = makePainter();
  return painter;
}

// Draws the mask and reads it back: rows from the bottom, `stride` bytes per pixel (1 or 4, the value in
// the first).
function paint(pt: Painter, p: MaskParams, w: number, h: number): { pixels: Uint8Array; stride: number } {
  const gl = pt.gl;
  if (pt.w !== w || pt.h !== h) {
    gl.renderbufferStorage(gl.RENDERBUFFER, gl.R8, w, h);
    gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.RENDERBUFFER, pt.store);
    pt.w = w;
    pt.h = h;
  }
  gl.uniform2f(pt.canvasSize, w, h);
  UNIFORMS.forEach(([, field], k) => gl.uniform1f(pt.uniforms[k], p[field]));
  gl.viewport(0, 0, w, h);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  const red =
    gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_FORMAT) === gl.RED &&
    gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_TYPE) === gl.UNSIGNED_BYTE;
  const stride = red ? 1 : 4;
  const pixels = new Uint8Array(w * h * stride);
  gl.readPixels(0, 0, w, h, red ? gl.RED : gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return { pixels, stride };
}

// Makes the context and the program and draws one pixel, so that the first mask does not wait for them;
// and writes a mask's worth of numbers once, so that the first mask sent finds that code compiled.
export function prepareGpuMask(): void {
  try {
    const pt = currentPainter();
    if (pt) paint(pt, { value: 0 } as MaskParams, 1, 1);
    jsonBytes({ warm: new Uint8Array(1 << 18) });
  } catch (e) {
    console.error('[gpu] failed:', e);
    painter = null;
  }
}

// The mask bytes (rows from the top), or null when the graphics processor cannot draw it.
export function drawGpuMask(p: MaskParams): Uint8Array | null {
  try {
    const pt = currentPainter();
    if (!pt) return null;
    const w = p.maskW;
    const h = p.maskH;
    const { pixels, stride } = paint(pt, p, w, h);
    const mask = new Uint8Array(w * h);
    for (let j = 0; j < h; j++) {
      const src = (h - 1 - j) * w * stride;
      if (stride === 1) {
        mask.set(pixels.subarray(src, src + w), j * w);
      } else {
        const dst = j * w;
        for (let c = 0; c < w; c++) mask[dst + c] = pixels[src + c * 4];
      }
    }
    return mask;
  } catch (e) {
    console.error('[gpu] failed:', e);
    painter = null;
    return null;
  }
}
