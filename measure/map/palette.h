#pragma once
// The map's colours: one per top-level row, which every tile below it keeps, bright enough to
// read on a dark background and apart from each other for the usual colour-blindnesses.
#include <cstddef>
#include <cstdint>

namespace ombrel {

struct MapColour {
    uint8_t r, g, b;
};

inline constexpr MapColour kMapPalette[] = {
    {0x4e, 0x9a, 0xe6}, {0xf2, 0x8e, 0x2b}, {0x59, 0xc1, 0x4f}, {0xe1, 0x57, 0x59},
    {0xb0, 0x7a, 0xd1}, {0xed, 0xc9, 0x48}, {0x76, 0xc7, 0xc2}, {0xff, 0x9d, 0xa7},
    {0xa9, 0x85, 0x6f}, {0xba, 0xb0, 0xac},
};
inline constexpr size_t kMapPaletteSize = sizeof(kMapPalette) / sizeof(kMapPalette[0]);

// The background the map is painted on, where no tile lies.
inline constexpr MapColour kMapBackground = {0x1e, 0x1e, 0x1e};

inline constexpr MapColour MapRowColour(uint32_t row) { return kMapPalette[row % kMapPaletteSize]; }

}  // namespace ombrel
