// The 3D text settings: 28 values in the order the command record carries them, each with its default.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::text3d {

struct Text3dConfig {
    std::string text = "柯梵图片Pro";  // lines split at each line feed
    std::string fontPath;              // empty: the first usable system font
    int64_t fontSize = 160;            // clamped to 80..300 when sampling
    std::string textColor = "#FF4444";
    int64_t extrudeDepth = 120;
    double viewElevation = 30.0;
    double viewAzimuth = 45.0;
    double figureWidth = 14.0;  // canvas width = figureWidth × dpi
    double figureHeight = 11.0;
    int64_t dpi = 200;
    std::string renderQuality = "标准";  // "高清", "快速", anything else standard
    std::string renderStyle = "标准";    // "圆润光滑" snaps the per-voxel normals of the stage record
    bool showEdges = false;              // carried, never drawn
    double edgeWidth = 0.0;              // carried, never drawn
    std::string lightDirection = "右下";
    bool lightFollowView = true;
    std::string lightingPreset = "写实";
    std::string material = "塑料";
    bool aoEnabled = true;
    double aoStrength = 0.25;
    double heightBoost = 2.0;
    double textScale = 1.0;
    double ssaa = 1.0;        // output reduction, clamped to 1..4
    bool holeProtect = true;  // carried, never read
    bool previewFast = false;
    double rotationX = 0.0;
    double rotationY = 0.0;
    double rotationZ = 0.0;
};

}  // namespace korvane::text3d
