/*
 * Paints laid-out tiles as flat colours with darkened edges, straight into the image's pixels.
 * PaintMap fills the tiles first and darkens edges in a second pass, so a child's fill cannot
 * cover an edge already darkened. PaintMap and PaintMapFloor both place tiles with MapPixelRect
 * and take the hue from the row. The pixel access needs an image of 32 bits a pixel.
 */
#include "window/map_paint.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ombrel {

namespace {

// Until the shared palette: hues spread round the circle, mid lightness, readable on dark.
QRgb RowRgb(uint16_t row) {
    // Steps of 137 degrees set neighbouring rows far apart: rows 0, 1, 2 and 3 get hues 0, 137,
    // 274 and 51.
    return QColor::fromHsv((row * 137) % 360, 120, 200).rgb();
}

QRgb Mix(QRgb from, QRgb to, int towardPercent) {
    const auto part = [&](int a, int b) { return a + (b - a) * towardPercent / 100; };
    return qRgb(part(qRed(from), qRed(to)), part(qGreen(from), qGreen(to)),
                part(qBlue(from), qBlue(to)));
}

// Deeper tiles a little lighter, loose files darker, so a folder's own files stand apart.
QRgb TileColour(const MapTile& tile) {
    QRgb colour = RowRgb(tile.row);
    // The lightening stops at 36 percent, reached at depth 6; at depth 2 it is 12, which turns a
    // channel of 200 into 206.
    colour = Mix(colour, qRgb(255, 255, 255), std::min(6 * tile.depth, 36));
    if (tile.flags & MapTile::kFiles) colour = Mix(colour, qRgb(0, 0, 0), 35);
    return colour;
}

void Darken(QRgb* pixel) {
    const QRgb c = *pixel;
    *pixel = qRgb(qRed(c) * 3 / 4, qGreen(c) * 3 / 4, qBlue(c) * 3 / 4);
}

}  // namespace

// With dpr 1.5, x 10 and w 5 round to 15 and 23, and a neighbour at x 15 starts at 23.
QRect MapPixelRect(const MapRect& rect, qreal dpr) {
    const int left = static_cast<int>(std::lround(rect.x * dpr));
    const int top = static_cast<int>(std::lround(rect.y * dpr));
    const int right = static_cast<int>(std::lround((rect.x + rect.w) * dpr));
    const int bottom = static_cast<int>(std::lround((rect.y + rect.h) * dpr));
    return QRect(left, top, right - left, bottom - top);
}

void PaintMap(QImage& image, const std::vector<MapTile>& tiles, qreal dpr) {
    const QRect bounds = image.rect();
    const auto stride = image.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    QRgb* const bits = reinterpret_cast<QRgb*>(image.bits());
    for (const MapTile& tile : tiles) {
        const QRect r = MapPixelRect(tile.rect, dpr).intersected(bounds);
        if (r.isEmpty()) continue;
        const QRgb colour = TileColour(tile);
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::fill_n(bits + y * stride + r.left(), r.width(), colour);
    }
    for (const MapTile& tile : tiles) {
        const QRect r = MapPixelRect(tile.rect, dpr).intersected(bounds);
        if (r.width() < 2 || r.height() < 2) continue;
        QRgb* const top = bits + r.top() * stride;
        QRgb* const bottom = bits + r.bottom() * stride;
        // These rows take the corners, which the side loop skips, so a tile darkens each edge
        // pixel once. Two tiles sharing it turn 200 into 150, then 112.
        for (int x = r.left(); x <= r.right(); ++x) {
            Darken(top + x);
            Darken(bottom + x);
        }
        for (int y = r.top() + 1; y < r.bottom(); ++y) {
            Darken(bits + y * stride + r.left());
            Darken(bits + y * stride + r.right());
        }
    }
}

void PaintMapFloor(QImage& image, const std::vector<MapTile>& tiles, qreal dpr) {
    QPainter painter(&image);
    for (const MapTile& tile : tiles)
        painter.fillRect(MapPixelRect(tile.rect, dpr), QColor(RowRgb(tile.row)));
}

}  // namespace ombrel
