// Pixel frames from the backend onto module canvases, and fitting a canvas into its preview area.
//
// A frame is a 16-byte header of four little-endian u32 (width, height, source width, source height)
// followed by width × height × 4 bytes of straight RGBA, rows from the top.

export const FRAME_HEADER = 16;

export interface FrameHeader {
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
}

// The header, or null when the answer is too short to hold one.
export function readFrameHeader(buf: ArrayBuffer | Uint8Array): FrameHeader | null {
  const bytes = buf instanceof Uint8Array ? buf : new Uint8Array(buf);
  if (bytes.byteLength < FRAME_HEADER) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, FRAME_HEADER);
  return {
    width: view.getUint32(0, true),
    height: view.getUint32(4, true),
    sourceWidth: view.getUint32(8, true),
    sourceHeight: view.getUint32(12, true),
  };
}

// Bytes a frame of this size needs, header included.
export function frameLength(width: number, height: number): number {
  return FRAME_HEADER + width * height * 4;
}

// Bytes an answer needs to hold its whole frame: the header until the header is there, then the
// header and the pixels it announces.
export function frameNeeds(buf: ArrayBuffer | Uint8Array): number {
  const header = readFrameHeader(buf);
  return header ? frameLength(header.width, header.height) : FRAME_HEADER;
}

// An RGBA picture: its straight RGBA bytes, rows from the top, with its size.
export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

// A frame as read from an answer: the header and a view of its pixels (the answer's own bytes, no copy).
export interface Frame extends FrameHeader, Pixels {
  data: Uint8ClampedArray<ArrayBuffer>;
}

// The frame in an answer, or null when the answer is shorter than its header or than the pixels the
// header announces. Every module reads its pixel answers here; the caller decides what a short one means.
export function readFrame(buf: ArrayBuffer | Uint8Array): Frame | null {
  const bytes = buf instanceof Uint8Array ? buf : new Uint8Array(buf);
  const header = readFrameHeader(bytes);
  if (!header || bytes.byteLength < frameLength(header.width, header.height)) return null;
  // Answers arrive in plain (never shared) buffers.
  const buffer = bytes.buffer as ArrayBuffer;
  const data = new Uint8ClampedArray(buffer, bytes.byteOffset + FRAME_HEADER, header.width * header.height * 4);
  return { ...header, data };
}

// The stage's zoom and pan, shared by every module preview and kept when the module changes. Only the
// collage's gestures and its reset change them.
export const stageView = { zoom: 1, panX: 0, panY: 0 };

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 20;

export function setStageZoom(zoom: number): void {
  stageView.zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function setStagePan(x: number, y: number): void {
  stageView.panX = x;
  stageView.panY = y;
}

export function resetStageView(): void {
  stageView.zoom = 1;
  stageView.panX = 0;
  stageView.panY = 0;
}

// The class of a module's preview box; canvases are fitted into the nearest one around them.
export const PREVIEW_AREA = 'module-preview';
// The box keeps this much inner spacing on every side, and the fit leaves twice that free.
const AREA_SPACE = 24;

// The displayed size of a canvas in its area by the fit rule, or null when nothing is to change.
export function fitSize(
  areaWidth: number,
  areaHeight: number,
  canvasWidth: number,
  canvasHeight: number,
  zoom: number = stageView.zoom,
): { width: number; height: number } | null {
  const spaceW = areaWidth - AREA_SPACE;
  const spaceH = areaHeight - AREA_SPACE;
  if (!(spaceW > 0 && spaceH > 0 && canvasWidth > 0 && canvasHeight > 0)) return null;
  const scale = Math.min(1, spaceW / canvasWidth, spaceH / canvasHeight) * zoom;
  return { width: Math.round(canvasWidth * scale), height: Math.round(canvasHeight * scale) };
}

// Fits a canvas into the nearest enclosing preview area, shifted by the stage pan.
export function fitCanvas(canvas: HTMLCanvasElement): void {
  const area = canvas.closest<HTMLElement>(`.${PREVIEW_AREA}`);
  if (!area) return;
  const size = fitSize(area.clientWidth, area.clientHeight, canvas.width, canvas.height);
  if (!size) return;
  canvas.style.width = `${size.width}px`;
  canvas.style.height = `${size.height}px`;
  canvas.style.transform =
    stageView.panX !== 0 || stageView.panY !== 0 ? `translate(${stageView.panX}px, ${stageView.panY}px)` : '';
}

// Fits every drawn canvas inside the module preview areas of a part of the page; a canvas marked
// `data-own-size` keeps the size its module gives it (the cut-out's own zoom).
export function fitAllCanvases(root: ParentNode = document): void {
  for (const canvas of root.querySelectorAll<HTMLCanvasElement>(`.${PREVIEW_AREA} canvas`)) {
    if (canvas.width > 0 && canvas.height > 0 && !canvas.hasAttribute('data-own-size')) fitCanvas(canvas);
  }
}

// Draws a frame on a module canvas and fits it. Returns the frame's size, or null (drawing nothing)
// when there is no canvas or the answer is shorter than its header promises.
export function drawFrame(
  canvas: HTMLCanvasElement | null | undefined,
  buf: ArrayBuffer | Uint8Array,
): { width: number; height: number } | null {
  if (!canvas) return null;
  const frame = readFrame(buf);
  if (!frame) return null;
  const { width, height } = frame;
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  if (width > 0 && height > 0) {
    const ctx = canvas.getContext('2d');
    if (ctx) {
      const pixels = new Uint8ClampedArray(frame.data);
      ctx.putImageData(new ImageData(pixels, width, height), 0, 0);
    }
  }
  fitCanvas(canvas);
  return { width, height };
}

// Shows a file's bytes (as `load_image_bytes` answers them) as an image; the temporary address is
// released once the image has loaded or failed. A picture the page cannot decode rejects; each
// caller shows its own text for that.
export function loadImageFromBytes(bytes: ArrayBuffer | Uint8Array, type = ''): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], type ? { type } : {}));
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve(img);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('image could not be decoded'));
    };
    img.src = url;
  });
}
