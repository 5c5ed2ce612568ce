#include "measure/map/cushion.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A tile's colour in the dark and what the full light adds to it, channel by channel (red,
// green, blue); the dark one rounded up by half a level, as a pixel's channel is truncated.
struct Shade {
    float dark[3], lit[3];
};

#if defined(__SSE2__)
// The first n of four pixels, no more: the next ones may be another tile's.
inline void Store(uint32_t* to, __m128i px, int n) {
    if (n >= 4) return _mm_storeu_si128(reinterpret_cast<__m128i*>(to), px);
    if (n & 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), px);
        to += 2;
        px = _mm_srli_si128(px, 8);
    }
    if (n & 1) *to = static_cast<uint32_t>(_mm_cvtsi128_si32(px));
}
#endif

void FillLine(uint32_t* line, int n, uint32_t colour) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int>(colour));
    for (; x + 4 <= n; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), four);
#endif
    std::fill(line + x, line + n, colour);
}

// The least whole number not below v, for the picture's coordinates (std::ceil is a call on
// the x86-64 baseline).
inline int Ceil(float v) {
    const int whole = static_cast<int>(v);
    return whole + (v > static_cast<float>(whole));
}

// Pixels [x0, x1) of one line of a tile: the light is (lightX[x] + lightY) over the normal's
// length, the square root of (lengthX[x] + lengthY), which is at least 1. Four pixels at a
// time where the processor can; the reciprocal square root's estimate alone keeps the
// channels within a level of the exact light's (its error is under 1/2700). lightX and
// lengthX hold 3 columns past x1.
void ShadeLine(uint32_t* line, int x0, int x1, const float* lightX, const float* lengthX,
               float lightY, float lengthY, const Shade& s) {
#if defined(__SSE2__)
    const __m128 ly = _mm_set1_ps(lightY), lly = _mm_set1_ps(lengthY);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 dr = _mm_set1_ps(s.dark[0]), dg = _mm_set1_ps(s.dark[1]),
                 db = _mm_set1_ps(s.dark[2]);
    const __m128 lr = _mm_set1_ps(s.lit[0]), lg = _mm_set1_ps(s.lit[1]), lb = _mm_set1_ps(s.lit[2]);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (int x = x0; x < x1; x += 4) {
        const __m128 inverse = _mm_rsqrt_ps(_mm_add_ps(_mm_loadu_ps(lengthX + x), lly));
        __m128 q = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(lightX + x), ly), inverse);
        q = _mm_min_ps(_mm_max_ps(q, zero), one);
        const __m128i r = _mm_cvttps_epi32(_mm_add_ps(dr, _mm_mul_ps(lr, q)));
        const __m128i g = _mm_cvttps_epi32(_mm_add_ps(dg, _mm_mul_ps(lg, q)));
        const __m128i b = _mm_cvttps_epi32(_mm_add_ps(db, _mm_mul_ps(lb, q)));
        const __m128i px = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(g, 8)),
                                        _mm_or_si128(b, opaque));
        Store(line + x, px, x1 - x);
    }
#else
    for (int x = x0; x < x1; ++x) {
        const float q = (lightX[x] + lightY) / std::sqrt(lengthX[x] + lengthY);
        const float cosine = q < 0.0f ? 0.0f : q > 1.0f ? 1.0f : q;
        line[x] = 0xff000000u |
                  static_cast<uint32_t>(static_cast<int>(s.dark[0] + s.lit[0] * cosine)) << 16 |
                  static_cast<uint32_t>(static_cast<int>(s.dark[1] + s.lit[1] * cosine)) << 8 |
                  static_cast<uint32_t>(static_cast<int>(s.dark[2] + s.lit[2] * cosine));
    }
#endif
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
    for (int y = 0; y < height; ++y) FillLine(pixels + size_t(y) * stride, width, background);
    const std::vector<MapCushion> cushions = MapCushions(tiles);
    const std::vector<uint8_t> colours = MapRowColours(tiles);
    // The pixels whose centres lie in [from, from + size).
    const auto span = [](float from, float size, int limit, int& first, int& end) {
        first = std::clamp(Ceil(from - 0.5f), 0, limit);
        end = std::clamp(Ceil(from + size - 0.5f), 0, limit);
    };
    // The normal's slope across depends on x alone and down on y alone: a column's share of
    // the light and of the normal's length is worked out once per tile. Room past the last
    // column for a whole group of four.
    std::vector<float> lightX(size_t(width) + 4), lengthX(size_t(width) + 4);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        if (!(t.flags & MapTile::kWhole)) continue;
        int x0, x1, y0, y1;
        span(t.rect.x, t.rect.w, width, x0, x1);
        span(t.rect.y, t.rect.h, height, y0, y1);
        if (x0 >= x1) continue;
        const MapColour colour = kMapPalette[colours[t.row]];
        const Shade shade = {
            {colour.r * kCushionAmbient + 0.5f, colour.g * kCushionAmbient + 0.5f,
             colour.b * kCushionAmbient + 0.5f},
            {colour.r * (1 - kCushionAmbient), colour.g * (1 - kCushionAmbient),
             colour.b * (1 - kCushionAmbient)}};
        const MapCushion& c = cushions[i];
        for (int x = x0; x < x1; ++x) {
            const float nx = -(2 * c.x2 * (x + 0.5f) + c.x1);
            lightX[x] = nx * kLightX;
            lengthX[x] = nx * nx;
        }
        for (int y = y0; y < y1; ++y) {
            const float ny = -(2 * c.y2 * (y + 0.5f) + c.y1);
            ShadeLine(pixels + size_t(y) * stride, x0, x1, lightX.data(), lengthX.data(),
                      ny * kLightY + kLightZ, ny * ny + 1, shade);
        }
    }
}

}  // namespace ombrel
