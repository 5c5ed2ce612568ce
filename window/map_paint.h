#pragma once
#include <QImage>
#include <QRect>
#include <vector>

#include "measure/map/layout.h"

namespace ombrel {

// A tile's pixels in an image scaled by dpr: edges rounded, so neighbours share them exactly.
QRect MapPixelRect(const MapRect& rect, qreal dpr);

// Paints the tiles into image (its size: the laid-out area times dpr), parents first. Each tile
// takes its row's colour, the loose files a darker one; each tile darkens its own edge, so the
// edges a folder shares with the folders above it come out darker the more levels share them,
// and the nesting reads without labels.
void PaintMap(QImage& image, const std::vector<MapTile>& tiles, qreal dpr);

// The same tiles' rectangles in one flat colour each and nothing else, as QPainter fills them:
// what painting the map cannot go below.
void PaintMapFloor(QImage& image, const std::vector<MapTile>& tiles, qreal dpr);

}  // namespace ombrel
