#pragma once
// Where the map's names go: a line for the name of every tile with room for one, and one below
// it for its size where there is room again; a divided folder's name in the strip along its top.
// The window and the page each set the text in the room given here, cut to fit.
#include <cstdint>
#include <vector>

#include "measure/map/layout.h"
#include "measure/map/palette.h"

namespace ombrel {

struct MapLabelMetrics {
    float line = 0;   // a line of text's height
    float pad = 0;    // between a tile's edge and its text
    float least = 0;  // the least width worth setting a name in
    // The strip a divided folder's name takes (MapDetail::strip): a line and its padding.
    float Strip() const { return line + 2 * pad; }
};

struct MapLabel {
    uint32_t tile;
    MapRect box;    // the room for its text, inside its tile
    uint8_t lines;  // 1: the name; 2: the name, and below it the size
    bool strip;     // a divided folder's name, above its tiles
};

// The labels of tiles laid out with MapDetail::strip == metrics.Strip(), in the tiles' order.
// Their boxes lie inside their tiles and apart from each other.
std::vector<MapLabel> MapLabels(const std::vector<MapTile>& tiles, const MapLabelMetrics& metrics);

// The backing under a label's text and the text on it: the text keeps a contrast of at least
// 4.5:1 whatever the backing lies on (tests/measure/map_test.cpp works it out).
inline constexpr MapColour kMapLabelText = {0xff, 0xff, 0xff};
inline constexpr MapColour kMapLabelBacking = {0x00, 0x00, 0x00};
inline constexpr float kMapLabelOpacity = 0.72f;

}  // namespace ombrel
