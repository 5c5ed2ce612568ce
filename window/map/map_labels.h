#pragma once
// The names on the map's tiles in the window: each label's text laid out once and kept while
// the folder is shown, so that a new size or a repaint costs no more shaping than it must.
#include <QFont>
#include <QImage>
#include <QStaticText>
#include <QString>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "measure/map/labels.h"
#include "measure/map/layout.h"

namespace ombrel {

class MapLabelPainter {
public:
    // A tile's name as bytes (the window turns them into text).
    using NameOf = std::function<std::string_view(const MapTile&)>;

    // The room a label takes, in the picture's pixels, for font at the picture's pixel ratio.
    static MapLabelMetrics Metrics(const QFont& font, qreal dpr);

    void SetFont(const QFont& font);
    // What is kept belongs to the tiles of one folder: let go when another is shown.
    void Forget();

    // Draws the labels of tiles (laid out with Metrics(font, image's ratio)) over image, each
    // clipped to its room; the rooms, in the picture's pixels, in `drawn` when it is given.
    void Paint(QImage& image, const std::vector<MapTile>& tiles, const NameOf& name,
               std::vector<MapRect>* drawn = nullptr);

private:
    struct Kept {
        QString whole;
        qreal width = -1;   // of the whole text
        QStaticText shown;  // the whole, or cut to `room`
        qreal shownWidth = 0;
        qreal room = -1;  // cut to
        bool cut = false;
        bool none = false;  // not even a letter fits
    };
    static quint64 Key(const MapTile& tile, bool size);
    // The text of key laid out for room logical pixels; null when not even a letter fits.
    const Kept* Fit(quint64 key, const std::function<QString()>& make, qreal room);

    QFont font_;
    // By key; a node stays where it is while others come.
    std::unordered_map<quint64, Kept> kept_;
};

}  // namespace ombrel
