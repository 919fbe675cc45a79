"""Tiny segmentation models for the cut-out tests (written with python3-onnx) and the reference alpha of a
photograph cut out with the red-minus-blue model (numpy for the arithmetic, scipy.ndimage.label for the
connected components)."""
import json
import pathlib

import numpy as np
import onnx
from onnx import TensorProto, helper
from PIL import Image
from scipy import ndimage

OUT = pathlib.Path(__file__).parent / "fixtures" / "matting"
OUT.mkdir(parents=True, exist_ok=True)
F32 = np.float32


def save(graph, name):
    model = helper.make_model(graph, producer_name="korvane-tests", opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    (OUT / name).write_bytes(model.SerializeToString())


def image_input(side, name="input"):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 3, side, side])


def conv(name, out, weights, bias=0.0):
    w = helper.make_tensor(name + "_w", TensorProto.FLOAT, [1, 3, 1, 1], weights)
    b = helper.make_tensor(name + "_b", TensorProto.FLOAT, [1], [bias])
    return helper.make_node("Conv", ["input", name + "_w", name + "_b"], [out]), [w, b]


def mask_output(name, side, elem=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, elem, [1, 1, side, side])


RED_MINUS_BLUE = [1.0, 0.0, -1.0]

# Red minus blue: a red subject on a blue ground is the foreground.
for side, name in [(320, "red_minus_blue.onnx"), (1024, "red_minus_blue_isnet.onnx")]:
    node, inits = conv("rb", "output", RED_MINUS_BLUE)
    save(helper.make_graph([node], "rb", [image_input(side)], [mask_output("output", side)], inits), name)

node, inits = conv("flat", "output", [0.0, 0.0, 0.0], 0.25)
save(helper.make_graph([node], "constant", [image_input(320)], [mask_output("output", 320)], inits),
     "constant.onnx")

node, inits = conv("rb", "mask", RED_MINUS_BLUE)
shape = helper.make_tensor("shape", TensorProto.INT64, [3], [1, 320, 320])
reshape = helper.make_node("Reshape", ["mask", "shape"], ["output"])
save(helper.make_graph([node, reshape], "rank3", [image_input(320)],
                       [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 320, 320])],
                       inits + [shape]), "rank3_output.onnx")

# Several outputs: the first whose name holds "output" wins; without one, the last.
side_node, side_inits = conv("side", "side", [0.0, 0.0, 0.0], 0.5)
rb_node, rb_inits = conv("rb", "d0_output", RED_MINUS_BLUE)
tail_node, tail_inits = conv("tail", "tail", [0.0, 0.0, 0.0], 0.5)
save(helper.make_graph([side_node, rb_node, tail_node], "named", [image_input(320)],
                       [mask_output("side", 320), mask_output("d0_output", 320), mask_output("tail", 320)],
                       side_inits + rb_inits + tail_inits), "named_output.onnx")
rb_node, rb_inits = conv("rb", "mask", RED_MINUS_BLUE)
save(helper.make_graph([side_node, rb_node], "unnamed", [image_input(320)],
                       [mask_output("side", 320), mask_output("mask", 320)], side_inits + rb_inits),
     "unnamed_outputs.onnx")

node, inits = conv("rb", "output", RED_MINUS_BLUE)
save(helper.make_graph([node], "fixed", [image_input(100)], [mask_output("output", 100)], inits),
     "fixed_100.onnx")

node, inits = conv("rb", "mask", RED_MINUS_BLUE)
cast = helper.make_node("Cast", ["mask"], ["output"], to=TensorProto.INT64)
save(helper.make_graph([node, cast], "int64", [image_input(320)], [mask_output("output", 320, TensorProto.INT64)],
                       inits), "int64_output.onnx")

dims = helper.make_tensor("dims", TensorProto.INT64, [4], [1, 1, 320, 320])
fill = helper.make_node("ConstantOfShape", ["dims"], ["output"],
                        value=helper.make_tensor("v", TensorProto.FLOAT, [1], [0.5]))
save(helper.make_graph([fill], "no_input", [], [mask_output("output", 320)], [dims]), "no_input.onnx")

(OUT / "corrupt.onnx").write_bytes(b"this is not a model\n" * 8)

# Hostile models: one that never ends (a Loop without a count whose condition stays true) and one that asks
# for 3.1 GB from a couple of hundred bytes (the photograph expanded 2600 times, then averaged back).
node, inits = conv("rb", "mask", RED_MINUS_BLUE)
keep = helper.make_tensor("keep", TensorProto.BOOL, [], [True])
body = helper.make_graph(
    [helper.make_node("Identity", ["cond_in"], ["cond_out"]), helper.make_node("Identity", ["x_in"], ["x_out"])],
    "forever",
    [helper.make_tensor_value_info("iter", TensorProto.INT64, []),
     helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []), mask_output("x_in", 320)],
    [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []), mask_output("x_out", 320)])
loop = helper.make_node("Loop", ["", "keep", "mask"], ["output"], body=body)
save(helper.make_graph([node, loop], "endless", [image_input(320)], [mask_output("output", 320)], inits + [keep]),
     "endless_loop.onnx")

big = helper.make_tensor("big", TensorProto.INT64, [4], [2600, 3, 320, 320])
expand = helper.make_node("Expand", ["input", "big"], ["wide"])
mean = helper.make_node("ReduceMean", ["wide"], ["output"], axes=[0, 1], keepdims=1)
save(helper.make_graph([expand, mean], "bomb", [image_input(320)], [mask_output("output", 320)], [big]),
     "memory_bomb.onnx")


# ---- The reference cut-out ----

def catmull_rom(x):
    b, c = F32(0.0), F32(0.5)
    ax = np.abs(x)
    if ax < F32(1):
        return ((F32(12) - F32(9) * b - F32(6) * c) * ax * ax * ax + (F32(-18) + F32(12) * b + F32(6) * c) * ax * ax
                + (F32(6) - F32(2) * b)) / F32(6)
    if ax < F32(2):
        return ((-b - F32(6) * c) * ax * ax * ax + (F32(6) * b + F32(30) * c) * ax * ax
                + (F32(-12) * b - F32(48) * c) * ax + (F32(8) * b + F32(24) * c)) / F32(6)
    return F32(0)


def taps(n_in, n_out):
    ratio = F32(n_in) / F32(n_out)
    sratio = F32(1) if ratio < 1 else ratio
    support = F32(2) * sratio
    out = []
    for o in range(n_out):
        center = (F32(o) + F32(0.5)) * ratio
        left = min(max(int(np.floor(center - support)), 0), n_in - 1)
        right = min(max(int(np.ceil(center + support)), left + 1), n_in)
        center = center - F32(0.5)
        ws = [catmull_rom((F32(i) - center) / sratio) for i in range(left, right)]
        total = F32(0)
        for w in ws:
            total = F32(total + w)
        if total != 0:
            ws = [F32(w / total) for w in ws]
        out.append((left, ws))
    return out


def resize_catmull_rom(img, w, h):
    """The engine's separable resampler: vertical float pass, then horizontal, rounded half away from 0."""
    src = img.astype(F32)
    mid = np.zeros((h, img.shape[1], 3), F32)
    for y, (s0, ws) in enumerate(taps(img.shape[0], h)):
        for k, wt in enumerate(ws):
            mid[y] = mid[y] + src[s0 + k] * wt
    out = np.zeros((h, w, 3), F32)
    for x, (s0, ws) in enumerate(taps(img.shape[1], w)):
        for k, wt in enumerate(ws):
            out[:, x] = out[:, x] + mid[:, s0 + k] * wt
    out = np.clip(out, 0, 255).astype(np.float64)
    return np.floor(out + 0.5).astype(np.uint8)  # values are ≥ 0: half away from zero, exactly in double


def upsample(v, dw, dh):
    sh, sw = v.shape
    out = np.zeros((dh, dw), F32)
    for j in range(dh):
        sy = F32(0) if sh < 2 or dh == 1 else F32(F32(sh - 1) * F32(j)) / F32(dh - 1)
        y0 = min(max(int(np.floor(sy)), 0), sh - 1)
        y1 = min(max(int(np.floor(sy)) + 1, 0), sh - 1)
        fy = F32(sy - np.floor(sy))
        i = np.arange(dw)
        if sw == 1 or dw == 1:
            sx = np.zeros(dw, F32)
        else:
            sx = (F32(sw - 1) * i.astype(F32)).astype(F32) / F32(dw - 1)
        fl = np.floor(sx)
        x0 = np.clip(fl.astype(np.int64), 0, sw - 1)
        x1 = np.clip(fl.astype(np.int64) + 1, 0, sw - 1)
        fx = (sx - fl).astype(F32)
        one = F32(1)
        top = (one - fx) * v[y0, x0] + fx * v[y0, x1]
        bottom = (one - fx) * v[y1, x0] + fx * v[y1, x1]
        out[j] = (one - fy) * top + fy * bottom
    return out


def cleanup(m):
    fg = m > F32(0.5)
    cross = ndimage.generate_binary_structure(2, 1)
    labels, n = ndimage.label(fg, structure=cross)
    h, w = m.shape
    if n == 0:
        z = np.zeros((h, w), bool)
        return z, z, {}
    sizes = np.bincount(labels.ravel())[1:]
    largest = int(sizes.max())
    keep_t = max(int(F32(largest) * F32(0.05)), 1)
    keep = np.isin(labels, 1 + np.nonzero(sizes >= keep_t)[0])
    bg_labels, bn = ndimage.label(~fg, structure=cross)
    hole_t = max(int(F32(largest) * F32(0.03)), 4)
    holes = np.zeros((h, w), bool)
    hole_sizes = []
    for k in range(1, bn + 1):
        region = bg_labels == k
        size = int(region.sum())
        border = region[0].any() or region[-1].any() or region[:, 0].any() or region[:, -1].any()
        if size < hole_t and not border:
            holes |= region
            hole_sizes.append(size)
    stats = {"components": sorted(int(s) for s in sizes), "keep_threshold": keep_t, "hole_threshold": hole_t,
             "holes": sorted(hole_sizes)}
    return keep | holes, holes, stats


def cut_out(photo, t=320, mean=(0.485, 0.456, 0.406), std=(0.229, 0.224, 0.225)):
    small = resize_catmull_rom(photo, t, t).astype(F32)
    planes = []
    for c in range(3):
        x = small[:, :, c] / F32(255)
        x = x + F32(-mean[c])
        x = x / F32(std[c])
        planes.append(x)
    m = (planes[0] * F32(1) + planes[1] * F32(0)) + planes[2] * F32(-1)
    lo, hi = F32(m.min()), F32(m.max())
    m = (m - lo) / F32(hi - lo) if lo < hi else np.zeros_like(m)
    keep, holes, stats = cleanup(m)
    p = m  # one working grid of t × t: the resampling is the identity
    refined = np.where(~keep, F32(0), np.where(holes, np.maximum(p, F32(0.65)), p)).astype(F32)
    a = upsample(refined, photo.shape[1], photo.shape[0])
    scaled = (np.clip(a, F32(0), F32(1)) * F32(255)).astype(np.float64)
    alpha = np.floor(scaled + 0.5).astype(np.uint8)
    return alpha, stats


# A red disc on blue with red islands of several sizes, a small blue hole inside it, a blue notch cut from its
# rim to the photograph's edge, and an island that holds a hole of its own.
W, H = 480, 360
yy, xx = np.mgrid[0:H, 0:W]
red = np.zeros((H, W), bool)
red |= (xx - 200) ** 2 + (yy - 180) ** 2 <= 120 ** 2
hole = (xx - 170) ** 2 + (yy - 150) ** 2 <= 9 ** 2
red &= ~hole
red &= ~((yy >= 176) & (yy <= 184) & (xx <= 200))          # a channel from the rim to the left edge
red |= (xx >= 380) & (xx < 440) & (yy >= 40) & (yy < 100)     # large island
red |= (xx >= 400) & (xx < 418) & (yy >= 250) & (yy < 268)     # small island, dropped
islet = (xx >= 380) & (xx < 396) & (yy >= 300) & (yy < 316)
islet &= ~((xx >= 387) & (xx < 390) & (yy >= 307) & (yy < 310))  # a hole inside the dropped island
red |= islet
photo = np.zeros((H, W, 3), np.uint8)
photo[..., 2] = 255
photo[red] = (255, 0, 0)
Image.fromarray(photo, "RGB").save(OUT / "disc.png")
alpha, stats = cut_out(photo)
Image.fromarray(alpha, "L").save(OUT / "disc_alpha.png")
(OUT.parent / "matting.json").write_text(json.dumps({"disc": stats}, indent=1) + "\n")
print(json.dumps(stats))
