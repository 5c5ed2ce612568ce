#pragma once
// The names on the page's tiles (measure/map/labels.h), in a common sans-serif: each label's
// text cut to what an estimate of its width lets fit, and clipped to its room all the same.
#include <string>
#include <string_view>
#include <vector>

#include "measure/dir_rec.h"
#include "measure/kept/kept.h"
#include "measure/map/labels.h"
#include "measure/map/layout.h"

namespace ombrel {

// The page's font: its size, a line's height, the padding and the least room for a name.
inline constexpr MapLabelMetrics kPageLabels{14, 2, 36};
inline constexpr float kPageFontSize = 11;

// At least the width text (UTF-8) takes in the page's font, in pixels: each character's
// advance in the widest of the common sans-serif faces, a whole em for any past ASCII.
float PageTextWidth(std::string_view text);

// text whole when it fits in width pixels, else its longest beginning that fits with "…" after
// it; empty when fewer than three characters would (all of a shorter text).
std::string FitPageText(std::string_view text, float width);

// The tiles' names, as the page lays them over its tiles: one group, drawn last.
struct PageNames {
    const KeptTree* tree;
    const DirRecList& rows;
    const std::vector<MapFile>& files;
};
std::string PageLabels(const std::vector<MapTile>& tiles, const PageNames& names);

}  // namespace ombrel
