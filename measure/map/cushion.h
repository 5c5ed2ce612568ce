#pragma once
// Cushion shading (van Wijk and van de Wetering 1999): every tile adds a parabolic ridge of its
// own to those of the tiles holding it, across and down, lower at each level; lit from the
// top-left, tiles of one folder share the folder's bulge, so the nesting reads without frames.
// Pure arithmetic over the tiles, for the window's picture and any other.
#include <cstdint>
#include <vector>

#include "measure/map/layout.h"

namespace ombrel {

// The surface z = x2·x² + x1·x + y2·y² + y1·y (+ a constant that no light sees).
struct MapCushion {
    float x2 = 0, x1 = 0, y2 = 0, y1 = 0;
};

inline constexpr float kCushionHeight = 0.5f;    // the rows' own ridges
inline constexpr float kCushionFalloff = 0.75f;  // each level's ridges against its parent's

// Each tile's parent among tiles, -1 for the rows' own tiles.
std::vector<int> MapParents(const std::vector<MapTile>& tiles);

// Each tile's cushion: its ancestors' ridges and its own.
std::vector<MapCushion> MapCushions(const std::vector<MapTile>& tiles,
                                    float height = kCushionHeight, float falloff = kCushionFalloff);

// The light on a cushion at (x, y): from kCushionAmbient, facing away, to 1, facing the light.
inline constexpr float kCushionAmbient = 0.3f;
float MapLight(const MapCushion& c, float x, float y);

// Paints the undivided tiles (kWhole), in their row's colour under their cushion, into a
// width × height picture of 0xffRRGGBB pixels (QImage's Format_RGB32), stride pixels a line;
// (0, 0) of the tiles' coordinates is the picture's top-left corner, and a pixel belongs to
// the tile that holds its centre. Pixels no tile holds get kMapBackground.
void PaintMap(const std::vector<MapTile>& tiles, uint32_t* pixels, int width, int height,
              int stride);

}  // namespace ombrel
