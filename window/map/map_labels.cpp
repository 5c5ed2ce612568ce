#include "window/map/map_labels.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "measure/dir_rec.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

constexpr qreal kPad = 2;      // between a tile's edge and its label, logical pixels
constexpr qreal kTextPad = 2;  // between the backing's edge and the text
constexpr qreal kGap = 8;      // between a strip's name and its size

// A name as the label shows it: its bytes decoded as file names are, on one line.
QString LabelText(std::string_view bytes) {
    QString text =
        QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    return text;
}

}  // namespace

MapLabelMetrics MapLabelPainter::Metrics(const QFont& font, qreal dpr) {
    const QFontMetricsF fm(font);
    const qreal line = std::ceil(fm.height());
    return {static_cast<float>(line * dpr), static_cast<float>(kPad * dpr),
            static_cast<float>(5 * fm.averageCharWidth() * dpr)};
}

void MapLabelPainter::SetFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    Forget();
}

void MapLabelPainter::Forget() { kept_.clear(); }

quint64 MapLabelPainter::Key(const MapTile& t, bool size) {
    // What the tile stands for: a row's own tile, a file, a folder's files, a folder.
    const quint64 kind = t.depth == 0                  ? 3
                         : (t.flags & MapTile::kFile)  ? 1
                         : (t.flags & MapTile::kFiles) ? 2
                                                       : 0;
    const quint64 id = t.depth == 0 ? t.row : t.folder;
    return kind << 34 | quint64{size} << 33 | id;
}

const MapLabelPainter::Kept* MapLabelPainter::Fit(quint64 key, const std::function<QString()>& make,
                                                  qreal room) {
    Kept& k = kept_[key];
    if (k.width < 0) {
        // Measured by the layout that draws it: each text is shaped once.
        k.whole = make();
        k.shown.setTextFormat(Qt::PlainText);
        k.shown.setText(k.whole);
        k.shown.prepare(QTransform(), font_);
        k.width = k.shown.size().width();
        k.shownWidth = k.width;
        k.none = k.whole.isEmpty();
    }
    const bool cut = k.width > room;
    // Laid out again only when it must be cut, and to another width than last time.
    if (cut != k.cut || (cut && room != k.room)) {
        const QString shown =
            cut ? QFontMetricsF(font_).elidedText(k.whole, Qt::ElideRight, room) : k.whole;
        // A name cut to a letter or two says nothing: none then, as for a tile without room.
        k.none = shown.size() < std::min<qsizetype>(k.whole.size(), 4);
        k.shown.setText(shown);
        // A cut text all but fills its room: not measured again.
        k.shownWidth = cut ? room : k.width;
        k.room = room;
        k.cut = cut;
    }
    return k.none ? nullptr : &k;
}

void MapLabelPainter::Paint(QImage& image, const std::vector<MapTile>& tiles, const NameOf& name,
                            std::vector<MapRect>* drawn) {
    const qreal dpr = image.devicePixelRatio();
    const MapLabelMetrics metrics = Metrics(font_, dpr);
    const std::vector<MapLabel> labels = MapLabels(tiles, metrics);
    if (labels.empty()) return;
    QPainter painter(&image);
    painter.setFont(font_);
    const qreal line = metrics.line / dpr;
    const qreal top = (line - QFontMetricsF(font_).height()) / 2;
    const QColor text(kMapLabelText.r, kMapLabelText.g, kMapLabelText.b);
    QColor backing(kMapLabelBacking.r, kMapLabelBacking.g, kMapLabelBacking.b);
    backing.setAlphaF(kMapLabelOpacity);
    painter.setPen(text);
    for (const MapLabel& label : labels) {
        const MapTile& t = tiles[label.tile];
        const QRectF box(label.box.x / dpr, label.box.y / dpr, label.box.w / dpr,
                         label.box.h / dpr);
        const qreal room = box.width() - 2 * kTextPad;
        const Kept* shown = Fit(
            Key(t, false), [&] { return LabelText(name(t)); }, room);
        if (!shown) continue;
        const qreal nameWidth = shown->shownWidth;
        const Kept* size = nullptr;
        if (label.strip || label.lines == 2) {
            size = Fit(
                Key(t, true), [&] { return QString::fromStdString(FormatSize(t.bytes)); }, room);
            // A strip's size at its right end, when both fit whole; a tile's below its name.
            if (size && (size->cut ||
                         (label.strip && (shown->cut || nameWidth + kGap + size->width > room))))
                size = nullptr;
        }
        const qreal width =
            label.strip
                ? box.width()
                : std::min(box.width(), std::max(nameWidth, size ? size->width : 0) + 2 * kTextPad);
        const qreal height = label.strip || !size ? line : box.height();
        painter.setClipRect(box);
        painter.fillRect(QRectF(box.x(), box.y(), width, height), backing);
        painter.drawStaticText(QPointF(box.x() + kTextPad, box.y() + top), shown->shown);
        if (size && label.strip)
            painter.drawStaticText(QPointF(box.right() - kTextPad - size->width, box.y() + top),
                                   size->shown);
        else if (size)
            painter.drawStaticText(QPointF(box.x() + kTextPad, box.y() + line + top), size->shown);
        if (drawn) drawn->push_back(label.box);
    }
}

}  // namespace ombrel
