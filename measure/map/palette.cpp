#include "measure/map/palette.h"

#include <algorithm>
#include <cmath>

namespace ombrel {
namespace {

// Edges closer than this meet: a float's rounding at 16384 pixels is a fifth of it.
constexpr float kMeet = 0.01f;

// Under half a pixel either way a tile shares no visible edge, and the rows of a wide folder are
// mostly such: they keep the colour of their place in the palette.
bool Unseen(const MapRect& r) { return r.w < 0.5f && r.h < 0.5f; }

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
// looked for among a few, not among all. Each cell lists its tiles in their order, in one array.
class Grid {
public:
    Grid(const std::vector<MapTile>& tiles, size_t n) {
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
        perX_ = static_cast<float>(side_) / std::max(right - left_, 1.0f);
        perY_ = static_cast<float>(side_) / std::max(bottom - top_, 1.0f);
        starts_.assign(static_cast<size_t>(side_) * side_ + 1, 0);
        for (size_t k = 0; k < n; ++k)
            if (!Unseen(tiles[k].rect))
                Each(tiles[k].rect, [&](size_t cell) { ++starts_[cell + 1]; });
        for (size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
        items_.resize(starts_.back());
        std::vector<uint32_t> filled(starts_.begin(), starts_.end() - 1);
        for (size_t k = 0; k < n; ++k)
            if (!Unseen(tiles[k].rect))
                Each(tiles[k].rect,
                     [&](size_t cell) { items_[filled[cell]++] = static_cast<uint32_t>(k); });
    }

    // Calls f with each tile before `before` in the cells that r, grown by kMeet, touches; a
    // tile may come more than once.
    template <class F>
    void Near(const MapRect& r, uint32_t before, F&& f) const {
        Each(r, [&](size_t cell) {
            for (uint32_t at = starts_[cell]; at < starts_[cell + 1] && items_[at] < before; ++at)
                f(items_[at]);
        });
    }

private:
    template <class F>
    void Each(const MapRect& r, F&& f) const {
        const auto cell = [this](float at, float from, float per) {
            return std::clamp(static_cast<int>((at - from) * per), 0, side_ - 1);
        };
        const int x0 = cell(r.x - kMeet, left_, perX_), x1 = cell(r.x + r.w + kMeet, left_, perX_);
        const int y0 = cell(r.y - kMeet, top_, perY_), y1 = cell(r.y + r.h + kMeet, top_, perY_);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) f(static_cast<size_t>(y) * side_ + x);
    }

    float left_, top_, perX_, perY_;
    int side_;
    std::vector<uint32_t> starts_, items_;
};

}  // namespace

std::vector<uint8_t> MapRowColours(const std::vector<MapTile>& tiles) {
    size_t n = 0;
    uint32_t rows = 0;
    for (; n < tiles.size() && tiles[n].depth == 0; ++n)
        rows = std::max<uint32_t>(rows, tiles[n].row + 1);
    std::vector<uint8_t> colours(rows);
    for (uint32_t r = 0; r < rows; ++r) colours[r] = static_cast<uint8_t>(r % kMapPaletteSize);
    size_t first = 0;  // the first tile of a row past the palette, after which all are
    while (first < n && tiles[first].row < kMapPaletteSize) ++first;
    if (first == n) return colours;
    Grid grid(tiles, n);
    // Rows come in their order, so every neighbour before a tile has its colour.
    for (size_t k = first; k < n; ++k) {
        const MapTile& t = tiles[k];
        if (Unseen(t.rect)) continue;
        unsigned taken[kMapPaletteSize] = {};
        grid.Near(t.rect, static_cast<uint32_t>(k), [&](uint32_t j) {
            if (Border(t.rect, tiles[j].rect)) ++taken[colours[tiles[j].row]];
        });
        size_t best = t.row % kMapPaletteSize;
        for (size_t step = 0; step < kMapPaletteSize && taken[best]; ++step) {
            const size_t c = (t.row + step) % kMapPaletteSize;
            if (taken[c] < taken[best]) best = c;
        }
        colours[t.row] = static_cast<uint8_t>(best);
    }
    return colours;
}

}  // namespace ombrel
