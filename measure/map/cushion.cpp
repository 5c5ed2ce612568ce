#include "measure/map/cushion.h"

#include <algorithm>
#include <cmath>

#include "measure/map/palette.h"

namespace ombrel {
namespace {

// Towards the light: up and to the left of the viewer, screen y growing downwards.
constexpr float kLightX = -0.09759f, kLightY = -0.19518f, kLightZ = 0.9759f;

void AddRidge(float& c2, float& c1, float from, float to, float h) {
    if (!(to > from)) return;
    c1 += 4 * h * (to + from) / (to - from);
    c2 -= 4 * h / (to - from);
}

}  // namespace

std::vector<int> MapParents(const std::vector<MapTile>& tiles) {
    std::vector<int> parents(tiles.size(), -1);
    size_t top = 0;
    while (top < tiles.size() && tiles[top].depth == 0) ++top;
    std::vector<int> chain;  // the open ancestors: chain[d] at depth d
    size_t cursor = 0;       // the top tile whose tiles follow: their rows rise
    for (size_t i = top; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        if (t.depth == 0) continue;  // not in a layout's order
        if (t.depth == 1) {
            while (cursor + 1 < top && tiles[cursor].row != t.row) ++cursor;
            chain.assign(1, static_cast<int>(cursor));
        }
        if (chain.size() < t.depth) continue;  // not in a layout's order
        chain.resize(t.depth);
        parents[i] = chain.back();
        chain.push_back(static_cast<int>(i));
    }
    return parents;
}

std::vector<MapCushion> MapCushions(const std::vector<MapTile>& tiles, float height,
                                    float falloff) {
    const std::vector<int> parents = MapParents(tiles);
    std::vector<MapCushion> cushions(tiles.size());
    std::vector<float> heights(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        const int p = parents[i];
        MapCushion c = p < 0 ? MapCushion{} : cushions[p];
        const float h = p < 0 ? height : heights[p] * falloff;
        const MapRect& r = tiles[i].rect;
        AddRidge(c.x2, c.x1, r.x, r.x + r.w, h);
        AddRidge(c.y2, c.y1, r.y, r.y + r.h, h);
        cushions[i] = c;
        heights[i] = h;
    }
    return cushions;
}

float MapLight(const MapCushion& c, float x, float y) {
    const float nx = -(2 * c.x2 * x + c.x1), ny = -(2 * c.y2 * y + c.y1);
    const float cosine = (nx * kLightX + ny * kLightY + kLightZ) / std::sqrt(nx * nx + ny * ny + 1);
    return kCushionAmbient + (1 - kCushionAmbient) * std::max(0.0f, cosine);
}

void PaintMap(const std::vector<MapTile>& tiles, uint32_t* pixels, int width, int height,
              int stride) {
    const uint32_t background = 0xff000000u | uint32_t{kMapBackground.r} << 16 |
                                uint32_t{kMapBackground.g} << 8 | kMapBackground.b;
    for (int y = 0; y < height; ++y) std::fill_n(pixels + size_t(y) * stride, width, background);
    const std::vector<MapCushion> cushions = MapCushions(tiles);
    // The pixels whose centres lie in [from, from + size).
    const auto span = [](float from, float size, int limit, int& first, int& end) {
        first = std::clamp(static_cast<int>(std::ceil(from - 0.5f)), 0, limit);
        end = std::clamp(static_cast<int>(std::ceil(from + size - 0.5f)), 0, limit);
    };
    // The normal's slope across depends on x alone and down on y alone: a column's share of
    // the light and of the normal's length is worked out once per tile.
    std::vector<float> lightX(width), lengthX(width);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        if (!(t.flags & MapTile::kWhole)) continue;
        int x0, x1, y0, y1;
        span(t.rect.x, t.rect.w, width, x0, x1);
        span(t.rect.y, t.rect.h, height, y0, y1);
        const MapColour colour = MapRowColour(t.row);
        const float r = colour.r * (1 - kCushionAmbient), g = colour.g * (1 - kCushionAmbient),
                    b = colour.b * (1 - kCushionAmbient);
        const float r0 = colour.r * kCushionAmbient, g0 = colour.g * kCushionAmbient,
                    b0 = colour.b * kCushionAmbient;
        const MapCushion& c = cushions[i];
        for (int x = x0; x < x1; ++x) {
            const float nx = -(2 * c.x2 * (x + 0.5f) + c.x1);
            lightX[x] = nx * kLightX;
            lengthX[x] = nx * nx;
        }
        for (int y = y0; y < y1; ++y) {
            const float ny = -(2 * c.y2 * (y + 0.5f) + c.y1);
            const float lightY = ny * kLightY + kLightZ, lengthY = ny * ny + 1;
            uint32_t* line = pixels + size_t(y) * stride;
            for (int x = x0; x < x1; ++x) {
                const float q = (lightX[x] + lightY) / std::sqrt(lengthX[x] + lengthY);
                const float cosine = q < 0.0f ? 0.0f : q > 1.0f ? 1.0f : q;
                line[x] = 0xff000000u |
                          static_cast<uint32_t>(static_cast<int>(r0 + r * cosine + 0.5f)) << 16 |
                          static_cast<uint32_t>(static_cast<int>(g0 + g * cosine + 0.5f)) << 8 |
                          static_cast<uint32_t>(static_cast<int>(b0 + b * cosine + 0.5f));
            }
        }
    }
}

}  // namespace ombrel
