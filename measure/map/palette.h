#pragma once
// The map's colours: one per top-level row, which every tile below it keeps, bright enough to
// read on a dark background and apart from each other for the usual colour-blindnesses
// (tests/measure/map_colours_test.cpp measures how far).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/map/layout.h"

namespace ombrel {

struct MapColour {
    uint8_t r, g, b;
};

inline constexpr MapColour kMapPalette[] = {
    {0x82, 0x93, 0xff}, {0xde, 0x90, 0x0c}, {0x2a, 0xa2, 0x8c}, {0xfa, 0x52, 0x8c},
    {0xc1, 0xdd, 0x43}, {0xa8, 0x95, 0xc4}, {0xef, 0xd9, 0x9c}, {0x2a, 0xf7, 0xda},
    {0xa2, 0x90, 0x56}, {0xb1, 0xdf, 0xfd}, {0xf3, 0xb2, 0xae}, {0xa7, 0xac, 0xb2},
};
inline constexpr size_t kMapPaletteSize = sizeof(kMapPalette) / sizeof(kMapPalette[0]);

// The background the map is painted on, where no tile lies.
inline constexpr MapColour kMapBackground = {0x1e, 0x1e, 0x1e};

// Each row's place in kMapPalette, by MapTile::row, up to the last row with a tile of its own:
// the first kMapPaletteSize rows each their own; a later row the first from its own place on
// that none of the rows' tiles it borders has (the one fewest have, should none be left); one
// under half a pixel both ways, its own place.
std::vector<uint8_t> MapRowColours(const std::vector<MapTile>& tiles);

}  // namespace ombrel
