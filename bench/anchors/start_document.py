"""The settings the page starts with, and exporting them through korvane-cmd."""
import copy
import json
import subprocess

# The 64 keys as the page sends them.
START = {
    "pattern_type": "锯齿条纹", "pattern_density": 25, "pattern_intensity": 100, "pattern_size": 50,
    "pattern_thickness": 0.5, "pattern_enabled": True, "random_seed": 42, "zigzag_density": 0.5,
    "zigzag_height": 60, "zigzag_width": 8.9, "zigzag_gap": 6.4, "text": "柯梵图片", "text_size": 260,
    "font_path": "", "text_bg_enabled": True, "text_bg_color": "#FFFFFF", "multi_line_sizes": False,
    "line1_size": 260, "line2_size": 260, "line3_size": 260, "pattern_color": "#000000",
    "bg_color": "#F7F7F7", "text_color": "#000000", "bg_enabled": False, "canvas_width": 1200,
    "canvas_height": 800, "line_embed_enabled": True, "line_embed_strength": 1.0,
    "line_embed_darken": 0.56, "blend_mode": "对比度调制", "hide_strength": 0.55, "corner_radius": 1.0,
    "edge_fade_radius": 0, "outline_enabled": False, "outline_width": 3, "outline_color": "#FFFFFF",
    "embedded_mode": False, "pattern_rect": [300, 200, 600, 400], "perspective_points": [],
    "overlay_blend_mode": "正常", "blend_strength": 1.0, "concave_convex_enabled": False,
    "concave_convex_strength": 0.4, "cylindrical_enabled": False, "cylindrical_strength": 0.5,
    "arc_enabled": False, "arc_strength": [0, 0, 0, 0], "arc_control_points": [],
    "bg_texture_embed_enabled": False, "bg_cut_brightness": 100, "background_image_path": "",
    "preview_scale": 1.0, "text_deformation_enabled": False, "deformation_type": "拱形",
    "deformation_strength": 0.3, "deformation_direction": "向上", "wave_frequency": 2.0,
    "rotation_angle": 15, "text_fragmentation_enabled": False, "fragmentation_type": "随机碎片",
    "fragment_size": 12, "fragment_spacing": 2.0, "fragment_rotation": 25, "fragment_scatter": 0.45,
}


def config(width, height):
    cfg = copy.deepcopy(START)
    cfg["canvas_width"], cfg["canvas_height"] = width, height
    return cfg


def export_args(cmd, path, width, height, fmt="png"):
    body = {"cfg": config(width, height), "format": fmt, "path": path}
    return [cmd, "export_document", json.dumps(body, ensure_ascii=False)]


def export(cmd, path, width, height, fmt="png"):
    subprocess.run(export_args(cmd, path, width, height, fmt), check=True, capture_output=True)
