/*
 * Walks the tiles once, turning each named or whole one with enough room into a padded text box
 * that refers back to it by index.
 */
#include "measure/map/labels.h"

namespace ombrel {

std::vector<MapLabel> MapLabels(const std::vector<MapTile>& tiles, const MapLabelMetrics& m) {
    std::vector<MapLabel> labels;
    if (!(m.line > 0)) return labels;
    const float strip = m.Strip();
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        const MapRect& r = t.rect;
        const float w = r.w - 2 * m.pad;
        // The second test matters when least is 0 or negative.
        if (!(w >= m.least) || w <= 0) continue;
        // Needs no height test: Divide names only tiles at least three strips tall.
        if (t.flags & MapTile::kNamed) {
            labels.push_back(
                {static_cast<uint32_t>(i), {r.x + m.pad, r.y + m.pad, w, m.line}, 1, true});
        } else if (t.flags & MapTile::kWhole) {
            const float h = r.h - 2 * m.pad;
            if (!(h >= m.line) || r.h < strip) continue;
            const uint8_t lines = h >= 2 * m.line ? 2 : 1;
            labels.push_back({static_cast<uint32_t>(i),
                              {r.x + m.pad, r.y + m.pad, w, lines * m.line},
                              lines,
                              false});
        }
    }
    return labels;
}

}  // namespace ombrel
