// The light rig, presets and materials, brightness, occlusion, face colours and face extraction.
#include <gtest/gtest.h>

#include <cmath>

#include "text3d/faces.hpp"
#include "text3d/lighting.hpp"

using namespace korvane::text3d;

namespace {

// Gives an empty grid whose cells are already sized, so tests can set voxels through index() at
// once.
VoxelGrid grid(int64_t nx, int64_t ny, int64_t nz) {
    VoxelGrid g;
    g.nx = nx, g.ny = ny, g.nz = nz;
    g.cells.assign(static_cast<size_t>(nx * ny * nz), 0);
    return g;
}

TEST(Text3dLighting, ElevationNinetyKeepsTheUnnormalisedRightVector) {
    Text3dConfig cfg;
    cfg.viewElevation = 90;
    const LightRig rig = compute_lights(cfg);
    EXPECT_FLOAT_EQ(rig.view[2], 1.0f);
    // The cosine of 90 degrees in floating point is tiny but not zero, so view[0] is bounded and
    // not compared with 0.
    EXPECT_LT(std::fabs(rig.view[0]), 1e-15f);
    // R is far shorter than 1e-6, so it is divided by 1: exactly the cross product.
    EXPECT_EQ(rig.right[0], rig.view[1] - 0.0f * rig.view[2]);
    // Together the three components spell out view × (0, 0, 1), with the zero products left in.
    EXPECT_EQ(rig.right[1], 0.0f * rig.view[2] - rig.view[0]);
    EXPECT_EQ(rig.right[2], 0.0f);
}

TEST(Text3dLighting, FixedDirections) {
    Text3dConfig cfg;
    cfg.lightFollowView = false;
    cfg.lightDirection = "正上";
    const LightRig up = compute_lights(cfg);
    // The direction is (0, 0.3, 1.2) before normalising: 0.3² + 1.2² = 0.09 + 1.44 = 1.53.
    const double len = std::sqrt(1.53);
    EXPECT_NEAR(up.key[0], 0.0, 1e-7);
    EXPECT_NEAR(up.key[1], 0.3 / len, 1e-7);
    EXPECT_NEAR(up.key[2], 1.2 / len, 1e-7);
    // The eye is the reverse of the key light, so the key half vector vanishes.
    EXPECT_NEAR(
        up.key_half[0] * up.key_half[0] + up.key_half[1] * up.key_half[1] + up.key_half[2] * up.key_half[2],
        0.0, 1e-12);

    cfg.lightDirection = "右下";
    const LightRig fallback = compute_lights(cfg);
    // Names are matched whole, so a part of a known name, a longer one and an empty one all end at
    // the same light as "右下".
    for (const char* other : {"上", "右下方", "", "down"}) {
        cfg.lightDirection = other;
        EXPECT_EQ(compute_lights(cfg).key, fallback.key) << other;
    }
}

TEST(Text3dLighting, PresetAndMaterialTables) {
    Text3dConfig cfg;
    cfg.lightingPreset = "平面";
    cfg.material = "哑光";
    const LightingParams flat_matte = lighting_params(cfg);
    EXPECT_DOUBLE_EQ(flat_matte.key_highlight, 0.0125);
    EXPECT_DOUBLE_EQ(flat_matte.shininess, 4.8);
    EXPECT_DOUBLE_EQ(flat_matte.ambient, 0.1);
    // An unknown preset is no error: it yields usable values, with a key of 0.95.
    cfg.lightingPreset = "未知";
    cfg.material = "塑料";
    const LightingParams plain = lighting_params(cfg);
    EXPECT_DOUBLE_EQ(plain.key, 0.95);
    EXPECT_DOUBLE_EQ(plain.shininess, 48);
    cfg.material = "金属";
    // The unknown preset is still set here, so only the material differs from the plastic case;
    // the result is 0.45 × 1.8 = 0.81.
    EXPECT_DOUBLE_EQ(lighting_params(cfg).rim_highlight, 0.45 * 1.8);
}

TEST(Text3dLighting, BrightnessIsCappedBeforeGamma) {
    Text3dConfig cfg;
    const LightRig rig = compute_lights(cfg);
    LightingParams p = lighting_params(cfg);
    // Large enough to pass the cap whatever the lights add. With gamma 0.92 the result is about
    // 1.318; applying gamma before the cap would give 1.35 again.
    p.ambient = 5;
    EXPECT_DOUBLE_EQ(brightness(rig, p, {0, 0, 1}), 1.35);
    p.gamma = 0.92;
    EXPECT_DOUBLE_EQ(brightness(rig, p, {0, 0, 1}), std::pow(1.35, 0.92));
    // The sum goes far below zero and must be raised to 0 before gamma, since a negative number to
    // the power 0.92 is NaN.
    p.ambient = -9;
    EXPECT_DOUBLE_EQ(brightness(rig, p, {0, 0, -1}), 0.0);
}

TEST(Text3dLighting, OcclusionCountsSetFaceNeighbours) {
    VoxelGrid g = grid(3, 3, 3);
    g.cells.assign(27, 1);
    const auto full = ao_map_grid(g);
    EXPECT_EQ(full[g.index(1, 1, 1)], 1.0f);
    // A corner has three neighbours inside the grid; those outside count as empty.
    EXPECT_EQ(full[g.index(0, 0, 0)], 3.0f / 6.0f);
    VoxelGrid lone = grid(3, 3, 3);
    lone.cells[lone.index(1, 1, 1)] = 1;
    const auto one = ao_map_grid(lone);
    EXPECT_EQ(one[lone.index(1, 1, 1)], 0.0f);
    // Empty cells get a value as well: this one touches only the lone voxel above it.
    EXPECT_EQ(one[lone.index(1, 1, 0)], 1.0f / 6.0f);
}

TEST(Text3dFaces, HexColours) {
    // The fallback's green and blue are 69 / 255, one step from the 68 / 255 of "#FF4444", so the
    // two results cannot be confused.
    const Vec3f fallback{1.0f, 0.27058825f, 0.27058825f};
    EXPECT_EQ(hex_to_rgb01("#FF4444"), (Vec3f{1.0f, 0.26666668f, 0.26666668f}));
    EXPECT_EQ(hex_to_rgb01("F44"), hex_to_rgb01("#FF4444"));
    EXPECT_EQ(hex_to_rgb01("##ff4444"), hex_to_rgb01("#FF4444"));
    EXPECT_EQ(hex_to_rgb01("blue"), fallback);
    // Three characters are doubled to "rreedd": "rr" is not hexadecimal and gives 1.0, while "ee"
    // and "dd" give 238 / 255 and 221 / 255.
    EXPECT_EQ(hex_to_rgb01("red"), (Vec3f{1.0f, 0.93333334f, 0.8666667f}));
    EXPECT_EQ(hex_to_rgb01("GG4444"), (Vec3f{1.0f, 0.26666668f, 0.26666668f}));
    // A plus sign is accepted in a pair, so "+F" reads as 15.
    EXPECT_EQ(hex_to_rgb01("+F0000"), (Vec3f{15.0f / 255.0f, 0.0f, 0.0f}));
    // Five characters but six bytes in UTF-8 after the hash: length is counted in characters, so
    // this is not taken for a six-digit colour.
    EXPECT_EQ(hex_to_rgb01("#ff44é"), fallback);
    EXPECT_EQ(hex_to_rgb01(""), fallback);
}

TEST(Text3dFaces, OneVoxelHasFiveSidesAndOneTop) {
    VoxelGrid g = grid(3, 3, 3);
    g.cells[g.index(1, 1, 1)] = 1;
    Text3dConfig cfg;
    const Faces f = extract_faces(g, ao_map_grid(g), cfg);
    ASSERT_EQ(f.side_quads.size(), 5u);
    // right, front, back, left, bottom in this order
    EXPECT_EQ(f.side_quads[0], (SideQuad{2, 1, 1, 2, 2, 1, 2, 2, 2, 2, 1, 2}));
    EXPECT_EQ(f.side_quads[1], (SideQuad{1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 1}));
    EXPECT_EQ(f.side_quads[2], (SideQuad{1, 1, 1, 2, 1, 1, 2, 1, 2, 1, 1, 2}));
    EXPECT_EQ(f.side_quads[3], (SideQuad{1, 1, 1, 1, 1, 2, 1, 2, 2, 1, 2, 1}));
    EXPECT_EQ(f.side_quads[4], (SideQuad{1, 1, 1, 2, 1, 1, 2, 2, 1, 1, 2, 1}));
    ASSERT_EQ(f.top_quads.size(), 1u);
    // The top lies at z = 2, the voxel's upper side, and is raised by 0.02; side quads keep whole
    // coordinates.
    EXPECT_EQ(f.top_quads[0], (TopQuad{{{1, 1, 2.02}, {1, 2, 2.02}, {2, 2, 2.02}, {2, 1, 2.02}}}));
    // A column's height is the z of its highest voxel plus one, here 1 + 1.
    EXPECT_EQ(f.column_heights[1 * 3 + 1], 2u);
    // A lone voxel has no neighbours: no darkening, so colours are base × brightness.
    EXPECT_EQ(f.side_colours[0][1], f.base[1] * static_cast<float>(f.brightness[2]));
}

TEST(Text3dFaces, EqualHeightColumnsMergeIntoOneTop) {
    VoxelGrid g = grid(4, 3, 3);
    for (int64_t z = 0; z < 3; ++z) {
        g.cells[g.index(1, 1, z)] = 1;
        g.cells[g.index(2, 1, z)] = 1;
    }
    Text3dConfig cfg;
    Faces f = extract_faces(g, ao_map_grid(g), cfg);
    ASSERT_EQ(f.top_quads.size(), 1u);
    // One rectangle spans x from 1 to 3 over both columns; without merging there would be two
    // quads meeting at x = 2.
    EXPECT_EQ(f.top_quads[0], (TopQuad{{{1, 1, 3.02}, {1, 2, 3.02}, {3, 2, 3.02}, {3, 1, 3.02}}}));
    // Both top cells have two set neighbours: mean occlusion 2/6.
    EXPECT_DOUBLE_EQ(f.top_occlusion[0], static_cast<double>(2.0f / 6.0f));

    // The columns are now 3 and 2 high, so their tops lie in different planes and cannot merge.
    g.cells[g.index(2, 1, 2)] = 0;
    f = extract_faces(g, ao_map_grid(g), cfg);
    EXPECT_EQ(f.top_quads.size(), 2u);

    // The occlusion map is still passed in, but the switch makes it count as zero, leaving base ×
    // brightness capped at 1.
    cfg.aoEnabled = false;
    f = extract_faces(g, ao_map_grid(g), cfg);
    for (double m : f.top_occlusion) EXPECT_EQ(m, 0.0);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.top_colours[0][i], std::min(1.0f, f.base[i] * static_cast<float>(f.brightness[0])));
    }
}

TEST(Text3dFaces, InteriorNeighbourCountsAsExposed) {
    VoxelGrid g = grid(3, 3, 3);
    g.cells.assign(27, 1);
    VoxelGrid s = g;
    s.cells[s.index(1, 1, 1)] = 0;  // interior: cleared in the surface, set in the grid
    // The surface decides which voxels show sides, while occlusion is taken from the full grid.
    const Faces f = extract_faces(s, ao_map_grid(g), Text3dConfig{});
    // Each of the six face neighbours of the centre shows one inner side towards it.
    size_t inner = 0;
    for (const SideQuad& q : f.side_quads) {
        int on_centre = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int x = q[k * 3], y = q[k * 3 + 1], z = q[k * 3 + 2];
            on_centre += (x == 1 || x == 2) && (y == 1 || y == 2) && (z == 1 || z == 2);
        }
        // The centre voxel spans 1 to 2 on each axis, so a quad with its four corners in that
        // range is one of the centre's own faces, drawn by the neighbour beyond it.
        inner += on_centre == 4;
    }
    EXPECT_EQ(inner, 5u);  // the sixth (towards +z) is the column-height rule, not a side quad
}

}  // namespace

namespace {

TEST(Text3dLighting, VoxelNormalsPointOutOfTheSolidAndSnapForRoundedStyle) {
    VoxelGrid g = grid(5, 5, 5);
    // The solid leaves a border of one empty cell on each side of the grid, so its outer voxels
    // have empty space to point to.
    for (int64_t x = 1; x <= 3; ++x)
        for (int64_t y = 1; y <= 3; ++y)
            for (int64_t z = 1; z <= 3; ++z) g.cells[g.index(x, y, z)] = 1;
    const VoxelGrid s = compute_surface(g);
    const auto normals = estimate_normals(g, s, "标准");
    ASSERT_EQ(normals.size(), 26u);  // the 3 × 3 × 3 cube without its centre
    // Grid order: the first surface voxel is (1, 1, 1), a corner: its normal points to −x, −y, −z.
    EXPECT_LT(normals[0][0], 0.0f);
    EXPECT_LT(normals[0][1], 0.0f);
    EXPECT_LT(normals[0][2], 0.0f);
    // The fifth, (1, 2, 2), is the centre of the −x face.
    const Vec3f face = normals[4];
    EXPECT_LT(face[0], -0.99f);
    EXPECT_NEAR(face[1], 0.0f, 1e-6f);
    // In this style a normal keeps a single non-zero component, so even corner voxels face along
    // one axis.
    for (const Vec3f& n : estimate_normals(g, s, "圆润光滑")) {
        int axes = 0;
        for (float c : n) axes += c != 0.0f;
        EXPECT_EQ(axes, 1);
    }
    Text3dConfig cfg;
    // Gives one value per surface voxel, in the order of the normals, within the same 0 to 1.35
    // range that brightness keeps.
    const auto lit = lighting_and_ao(normals, s, ao_map_grid(g), cfg);
    ASSERT_EQ(lit.size(), normals.size());
    for (float b : lit) {
        EXPECT_GE(b, 0.0f);
        EXPECT_LE(b, 1.35f);
    }
}

}  // namespace
