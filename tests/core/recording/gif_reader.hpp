// Reads back a GIF written by the recorder with giflib: size, frames, delays, disposal, palettes, loops.
#pragma once

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace korvane::test {

struct GifInfo {
    bool ok = false;
    int width = 0;
    int height = 0;
    bool global_map = false;
    std::optional<int> loops;  // NETSCAPE2.0 loop count
    std::vector<int> delays;
    std::vector<int> disposal;
    std::vector<int> local_map_sizes;
    std::vector<std::vector<uint8_t>> indices;
    std::vector<std::vector<uint8_t>> palettes;  // R, G, B of the table each image uses
    std::vector<std::array<int, 4>> rects;       // x, y, width, height of each image
    std::vector<int> transparent;                // transparent index of each image, -1 for none
    // What a viewer shows after each image: RGB of the whole logical screen (images drawn over the
    // ones before, transparent pixels leaving them; every image here keeps what it drew).
    std::vector<std::vector<uint8_t>> shown;
};

inline GifInfo read_gif(const std::vector<uint8_t>& bytes) {
    struct Cursor {
        const std::vector<uint8_t>* bytes;
        size_t pos;
    } cur{&bytes, 0};
    auto reader = [](GifFileType* g, GifByteType* out, int n) -> int {
        auto* c = static_cast<Cursor*>(g->UserData);
        const size_t take = std::min<size_t>(static_cast<size_t>(n), c->bytes->size() - c->pos);
        std::memcpy(out, c->bytes->data() + c->pos, take);
        c->pos += take;
        return static_cast<int>(take);
    };
    GifInfo info;
    int err = 0;
    GifFileType* gif = DGifOpen(&cur, reader, &err);
    if (gif == nullptr) return info;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &err);
        return info;
    }
    info.ok = true;
    info.width = gif->SWidth;
    info.height = gif->SHeight;
    info.global_map = gif->SColorMap != nullptr;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        info.delays.push_back(gcb.DelayTime);
        info.disposal.push_back(gcb.DisposalMode);
        info.local_map_sizes.push_back(im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap->ColorCount : 0);
        info.indices.emplace_back(im.RasterBits, im.RasterBits + im.ImageDesc.Width * im.ImageDesc.Height);
        std::vector<uint8_t> pal;
        // The image's own table, else the file's global one.
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        if (map) {
            for (int k = 0; k < map->ColorCount; ++k) {
                pal.push_back(map->Colors[k].Red);
                pal.push_back(map->Colors[k].Green);
                pal.push_back(map->Colors[k].Blue);
            }
        }
        info.rects.push_back({im.ImageDesc.Left, im.ImageDesc.Top, im.ImageDesc.Width, im.ImageDesc.Height});
        info.transparent.push_back(gcb.TransparentColor);
        std::vector<uint8_t> canvas = info.shown.empty()
                                          ? std::vector<uint8_t>(size_t(info.width) * info.height * 3, 0)
                                          : info.shown.back();
        for (int y = 0; y < im.ImageDesc.Height; ++y)
            for (int x = 0; x < im.ImageDesc.Width; ++x) {
                const int index = im.RasterBits[y * im.ImageDesc.Width + x];
                const int cx = im.ImageDesc.Left + x, cy = im.ImageDesc.Top + y;
                if (index == gcb.TransparentColor || cx >= info.width || cy >= info.height ||
                    size_t(index) * 3 + 3 > pal.size())
                    continue;
                std::memcpy(&canvas[(size_t(cy) * info.width + cx) * 3], &pal[size_t(index) * 3], 3);
            }
        info.shown.push_back(std::move(canvas));
        info.palettes.push_back(pal);
        for (int e = 0; e + 1 < im.ExtensionBlockCount; ++e) {
            const ExtensionBlock& a = im.ExtensionBlocks[e];
            const ExtensionBlock& b = im.ExtensionBlocks[e + 1];
            if (a.Function == APPLICATION_EXT_FUNC_CODE && a.ByteCount == 11 &&
                std::memcmp(a.Bytes, "NETSCAPE2.0", 11) == 0 && b.ByteCount == 3)
                info.loops = b.Bytes[1] | (b.Bytes[2] << 8);
        }
    }
    DGifCloseFile(gif, &err);
    return info;
}

}  // namespace korvane::test
