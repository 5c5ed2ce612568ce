#include "measure/map/palette.h"

#include <algorithm>
#include <cmath>

namespace ombrel {
namespace {

// Edges closer than this meet: a float's rounding at 16384 pixels is a fifth of it.
constexpr float kMeet = 0.01f;

// Whether a and b share a stretch of edge, not only a corner.
bool Border(const MapRect& a, const MapRect& b) {
    const float across = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    const float down = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    if (across > kMeet &&
        (std::fabs(a.x + a.w - b.x) <= kMeet || std::fabs(b.x + b.w - a.x) <= kMeet))
        return true;
    return down > kMeet &&
           (std::fabs(a.y + a.h - b.y) <= kMeet || std::fabs(b.y + b.h - a.y) <= kMeet);
}

// The rows' own tiles by the cells of a grid they touch, so that a tile's neighbours are
// looked for among a few, not among all.
class Grid {
public:
    Grid(const std::vector<MapTile>& tiles, size_t n) : tiles_(tiles) {
        float right = 0, bottom = 0;
        left_ = top_ = INFINITY;
        for (size_t k = 0; k < n; ++k) {
            const MapRect& r = tiles[k].rect;
            left_ = std::min(left_, r.x);
            top_ = std::min(top_, r.y);
            right = std::max(right, r.x + r.w);
            bottom = std::max(bottom, r.y + r.h);
        }
        side_ = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(n))), 1, 1024);
        cw_ = std::max(right - left_, 1.0f) / static_cast<float>(side_);
        ch_ = std::max(bottom - top_, 1.0f) / static_cast<float>(side_);
        cells_.resize(static_cast<size_t>(side_) * side_);
    }

    // Calls f with each tile of the cells that r, grown by kMeet, touches; a tile may come
    // more than once.
    template <class F>
    void Near(const MapRect& r, F&& f) const {
        int x0, x1, y0, y1;
        Span(r, x0, x1, y0, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (const uint32_t k : cells_[static_cast<size_t>(y) * side_ + x]) f(k);
    }

    void Add(uint32_t k) {
        int x0, x1, y0, y1;
        Span(tiles_[k].rect, x0, x1, y0, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) cells_[static_cast<size_t>(y) * side_ + x].push_back(k);
    }

private:
    void Span(const MapRect& r, int& x0, int& x1, int& y0, int& y1) const {
        const auto cell = [this](float at, float from, float size) {
            return std::clamp(static_cast<int>(std::floor((at - from) / size)), 0, side_ - 1);
        };
        x0 = cell(r.x - kMeet, left_, cw_);
        x1 = cell(r.x + r.w + kMeet, left_, cw_);
        y0 = cell(r.y - kMeet, top_, ch_);
        y1 = cell(r.y + r.h + kMeet, top_, ch_);
    }

    const std::vector<MapTile>& tiles_;
    float left_, top_, cw_, ch_;
    int side_;
    std::vector<std::vector<uint32_t>> cells_;
};

}  // namespace

std::vector<uint8_t> MapRowColours(const std::vector<MapTile>& tiles) {
    size_t n = 0;
    uint32_t rows = 0;
    for (; n < tiles.size() && tiles[n].depth == 0; ++n)
        rows = std::max<uint32_t>(rows, tiles[n].row + 1);
    std::vector<uint8_t> colours(rows);
    for (uint32_t r = 0; r < rows; ++r) colours[r] = static_cast<uint8_t>(r % kMapPaletteSize);
    size_t first = 0;  // the first tile of a row past the palette
    while (first < n && tiles[first].row < kMapPaletteSize) ++first;
    if (first == n) return colours;
    Grid grid(tiles, n);
    for (size_t k = 0; k < n; ++k) {
        const MapTile& t = tiles[k];
        if (k >= first && t.row >= kMapPaletteSize) {
            // Rows come in their order, so every neighbour before this one has its colour.
            unsigned taken[kMapPaletteSize] = {};
            grid.Near(t.rect, [&](uint32_t j) {
                if (Border(t.rect, tiles[j].rect)) ++taken[colours[tiles[j].row]];
            });
            size_t best = t.row % kMapPaletteSize;
            for (size_t step = 0; step < kMapPaletteSize && taken[best]; ++step) {
                const size_t c = (t.row + step) % kMapPaletteSize;
                if (taken[c] < taken[best]) best = c;
            }
            colours[t.row] = static_cast<uint8_t>(best);
        }
        grid.Add(static_cast<uint32_t>(k));
    }
    return colours;
}

}  // namespace ombrel
