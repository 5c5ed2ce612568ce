/*
 * Shows the result rows as a flat list model and supplies the geometry and drawing that lay them
 * out. SetRows takes a view of a scan's list, and names, sizes, percentages and tooltips are
 * worked out from it on each request instead of being stored. The static geometry builds upward
 * from ColumnWidths through Cells to the cell rectangles, and PaintRow uses the same chain, so
 * measured and painted places agree. The height is set apart from the rows, and a change of either
 * emits Changed.
 */
#include "window/grid_panel.h"

#include <qdrawutil.h>

#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QToolTip>
#include <algorithm>
#include <utility>
#include <vector>

#include "measure/export/export_read.h"
#include "measure/fs/listing.h"
#include "measure/size_text.h"
#include "window/navigation.h"
#include "window/percent.h"

namespace ombrel {

namespace {

// Percent of the font's line spacing: at 100 the toolkit's lines touch in small fonts.
constexpr int kToolTipLineHeight = 125;

}  // namespace

void GridPanel::SetHeight(int height) {
    height_ = std::max(0, height);
    emit Changed();
}

// The fields change between the two reset calls, so attached views drop their old indexes before
// they can ask for a row of the new list. Changed follows once the model is consistent again.
void GridPanel::SetRows(const DirRecList* rows, int64_t allSize, std::string folder, bool allocated,
                        bool files) {
    beginResetModel();
    allocated_ = allocated;
    files_ = files;
    rows_ = rows;
    // The cap keeps count_ times kGrowthPerRow within an int: 2147483647 / 24 gives 89478485 rows,
    // or 2147483640 pixels. Rows past it are left out, and a null list counts as empty.
    count_ = rows ? static_cast<int>(std::min<size_t>(rows->size(), INT32_MAX / kGrowthPerRow)) : 0;
    allSize_ = allSize;
    folder_ = std::move(folder);
    endResetModel();
    emit Changed();
}

// Drops the pointer to the list and resets the folder and both flags to their defaults; the height
// stays as it was.
void GridPanel::Clear() { SetRows(nullptr, 0); }

// Like the other row getters, it reads through rows_ unchecked, so row must lie in 0 to count_ -
// 1. data tests that before calling them.
QString GridPanel::NameText(int row) const { return QString::fromStdString(Row(row).name); }

QString GridPanel::SizeText(int row) const {
    return QString::fromStdString(allocated_ ? FormatSize(Row(row).dsize) : Row(row).hsize);
}

int GridPanel::Percent(int row) const { return PercentOf(Bytes(row), allSize_); }

// The repeat number goes into the step, so rows with equal names get paths of their own;
// RowOfFolder splits such a step back into name and number.
std::string GridPanel::RowPath(int row) const {
    const TDSizeRec& rec = Row(row);
    if (files_) return JoinPath(folder_, rec.name);
    return rec.isFolder ? JoinPath(folder_, ExportStep(rec.name, rec.nth)) : folder_;
}

QString GridPanel::RowPathText(int row) const {
    return QFile::decodeName(QByteArray::fromStdString(ShownPath(RowPath(row))));
}

// A linear search that needs name, repeat number and the folder flag to match, so a row that is no
// folder is never returned for a subfolder of the same name.
int GridPanel::RowOfFolder(const std::string& name) const {
    const auto [plain, nth] = SplitExportStep(name);
    for (int row = 0; row < count_; ++row)
        if (Row(row).isFolder && Row(row).name == plain && Row(row).nth == nth) return row;
    return -1;
}

// Rows have no children, so a valid parent gets 0.
int GridPanel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant GridPanel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    const int row = index.row();
    switch (role) {
        case Qt::DisplayRole:
            return NameText(row);
        case SizeTextRole:
            return SizeText(row);
        case PercentRole:
            return Percent(row);
        case Qt::ToolTipRole:
            return ToolTip(RowPath(row), Bytes(row), Details(Row(row)));
        case Qt::AccessibleDescriptionRole:
            return Details(Row(row)).join(QStringLiteral(". "));
        case Qt::AccessibleTextRole:
            // What the row shows, in its order.
            return NameText(row) + QLatin1Char(' ') + SizeText(row) + QLatin1Char(' ') +
                   QString::number(Percent(row)) + QLatin1Char('%');
        default:
            return {};
    }
}

// The line feed stands only before the byte count and the later lines use another separator, so
// ShownToolTip can find where the path ends even if a name contains a line feed.
QString GridPanel::ToolTip(const std::string& path, int64_t size, const QStringList& more) {
    QString tip = QFile::decodeName(QByteArray::fromStdString(ShownPath(path))) +
                  QLatin1Char('\n') + QLocale().toString(static_cast<qlonglong>(size)) +
                  QLatin1Char(' ') + QString::fromUtf8(kSizeUnits[0].data(), kSizeUnits[0].size());
    for (const QString& line : more) tip += QChar(QChar::LineSeparator) + line;
    return tip;
}

// A count of 0 or an unknown time adds no line, so the list may be empty. The time is seconds
// since the epoch, shown as a local date.
QStringList GridPanel::Details(const TDSizeRec& rec) {
    QStringList lines;
    if (rec.count == 1)
        lines << tr("1 item");
    else if (rec.count > 1)
        lines << tr("%1 items").arg(QLocale().toString(static_cast<qulonglong>(rec.count)));
    if (rec.newest != kNoTime)
        lines << tr("Last modified %1")
                     .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(rec.newest).date(),
                                             QLocale::ShortFormat));
    if (const QString note = HiddenNote(rec.hidden); !note.isEmpty()) lines << note;
    return lines;
}

QString GridPanel::HiddenNote(int64_t hidden) {
    if (hidden <= 0) return {};
    if (hidden == 1) return tr("1 hidden folder not counted (F9)");
    return tr("%1 hidden folders not counted (F9)").arg(QLocale().toString(qlonglong{hidden}));
}

// Fills lines greedily with pieces that end in a slash. If ten equally wide characters fit,
// "/usr/share/doc" becomes "/usr/" and "share/doc", as adding "share/" to the first would make
// eleven.
QString GridPanel::ShownToolTip(const QString& tip, const QFontMetrics& metrics, int maxWidth) {
    // The last line is the byte count and its notes; a name may hold a line break of its own.
    const qsizetype cut = tip.lastIndexOf(QLatin1Char('\n'));
    // Without a line feed cut is -1: the path is empty, and the whole tip goes out below as its
    // closing lines.
    const QString path = tip.left(std::max<qsizetype>(cut, 0));
    QStringList lines;
    QString line;
    for (qsizetype from = 0; from < path.size();) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), from);
        const qsizetype end = slash < 0 ? path.size() : slash + 1;
        const QString piece = path.mid(from, end - from);
        // The empty test lets a piece wider than maxWidth stand whole on its own line, with no
        // blank line before it.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > maxWidth)
            lines << std::exchange(line, QString());
        line += piece;
        from = end;
    }
    if (cut >= 0) lines << line;
    lines << tip.mid(cut + 1).split(QChar(QChar::LineSeparator));
    // Escaped after measuring, so widths are those of the visible characters, and before joining,
    // so the break tags stay tags.
    for (QString& l : lines) l = l.toHtmlEscaped();
    // Lines the toolkit would wrap anywhere, a hyphen inside a name included, are kept whole.
    return QStringLiteral("<p style='white-space:pre; line-height:%1%'>").arg(kToolTipLineHeight) +
           lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

QString GridPanel::ShownToolTip(const QString& tip) {
    const QFontMetrics metrics(QToolTip::font());
    return ShownToolTip(tip, metrics, 80 * metrics.averageCharWidth());
}

std::array<int, 3> GridPanel::ColumnWidths(int innerWidth) {
    double total = 0;
    for (double p : kColumnPercents) total += p;
    std::array<int, 3> widths{};
    int used = 0;
    for (size_t k = 0; k < widths.size(); ++k) {
        const double share = kColumnPercents[k] / total * 100;
        widths[k] = static_cast<int>(innerWidth * (share / 100));
        used += widths[k];
    }
    // Rounding down leaves pixels over: an inner width of 100 gives 36, 17 and 45, and the last
    // column takes the missing 2 to make 47. The widths thus add up exactly to innerWidth.
    widths.back() += innerWidth - used;
    return widths;
}

int GridPanel::RowTop(int row) { return row == 0 ? 0 : kFirstRowHeight + (row - 1) * kRowHeight; }

int GridPanel::RowHeight(int row) { return row == 0 ? kFirstRowHeight : kRowHeight; }

// The inverse of RowTop: row 1 covers 24 to 43 and row 2 starts at 44. A negative y gives row 0.
int GridPanel::RowAt(int y) {
    if (y < kFirstRowHeight) return 0;
    return 1 + (y - kFirstRowHeight) / kRowHeight;
}

QRect GridPanel::RowRect(int row, int panelWidth) {
    return QRect(kBevel, kBevel + RowTop(row), panelWidth - 2 * kBevel, RowHeight(row));
}

std::array<QRect, 3> GridPanel::Cells(const QRect& rowRect) {
    const auto widths = ColumnWidths(rowRect.width());
    std::array<QRect, 3> cells;
    int left = rowRect.left();
    for (size_t k = 0; k < cells.size(); ++k) {
        cells[k] = QRect(left, rowRect.top(), widths[k], rowRect.height());
        left += widths[k];
    }
    return cells;
}

QRect GridPanel::CellRect(int row, int column, int panelWidth) const {
    return Cells(RowRect(row, panelWidth))[static_cast<size_t>(column)];
}

QRect GridPanel::LabelRect(const QRect& cell, QSize label) {
    // Bounding comes first, so an oversized label starts at the cell's top left. A 13-pixel label
    // in a 20-pixel row sits 3 pixels down.
    label = label.boundedTo(cell.size());
    const int dx = std::max(0, (cell.width() - label.width()) / 2);
    const int dy = std::max(0, (cell.height() - label.height()) / 2);
    return QRect(cell.topLeft() + QPoint(dx, dy), label);
}

QSize GridPanel::LabelSize(const QFontMetrics& metrics, const QString& text) {
    return QSize(metrics.horizontalAdvance(text), kLabelHeight);
}

QString GridPanel::WidestSizeText(const QFontMetrics& metrics) {
    QChar digit = QLatin1Char('0');
    for (char d = '1'; d <= '9'; ++d)
        if (metrics.horizontalAdvance(QLatin1Char(d)) > metrics.horizontalAdvance(digit))
            digit = QLatin1Char(d);
    std::vector<int64_t> counts = {999, INT64_MAX};
    for (int step = 1; step < 5; ++step) {
        const int64_t unit = int64_t{1} << (10 * step);
        counts.push_back(10 * unit);        // "10.0 KB": the separator
        counts.push_back(1000 * unit - 1);  // "1000 KB": four digits
    }
    QString widest;
    for (const int64_t count : counts) {
        QString text = QString::fromStdString(FormatSize(count));
        // Digits are swapped after formatting, so each text keeps the separators and unit that
        // FormatSize gave it.
        for (QChar& c : text)
            if (c.isDigit()) c = digit;
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) widest = text;
    }
    return widest;
}

QRect GridPanel::BarArea(const QRect& cell) { return cell.adjusted(1, 1, -1, -1); }

int GridPanel::FilledWidth(const QRect& area, int percent) {
    // Multiplies before dividing to keep the fraction until the end: 33 percent of 150 pixels is
    // 49. Clamping keeps the fill inside the area.
    return area.width() * std::clamp(percent, 0, 100) / 100;
}

void GridPanel::PaintBevel(QPainter& painter, const QPalette& palette, int panelWidth,
                           int offset) const {
    if (height_ > 0)
        qDrawShadePanel(&painter, QRect(0, -offset, panelWidth, height_), palette, false, kBevel);
}

// Uses the painter's current font for measuring and drawing, so the caller sets it first. Each
// clip is intersected with the caller's own and undone by restore.
void GridPanel::PaintRow(QPainter& painter, const QPalette& palette, const QRect& rowRect,
                         const QString& name, const QString& size, int percent, bool current,
                         bool focus) {
    const QFontMetrics metrics = painter.fontMetrics();
    const auto cells = Cells(rowRect);
    const QColor text = palette.color(QPalette::WindowText);
    // Labels are cut at their cell's edges; no mnemonic handling, so "&" shows as it is.
    for (size_t column = 0; column < 2; ++column) {
        const QRect& cell = cells[column];
        const QString& label = column == 0 ? name : size;
        const QRect place = LabelRect(cell, LabelSize(metrics, label));
        painter.save();
        painter.setClipRect(cell, Qt::IntersectClip);
        if (current) painter.fillRect(cell, palette.color(QPalette::Highlight));
        painter.setPen(current ? palette.color(QPalette::HighlightedText) : text);
        // The rectangle has the label's full width, not the bounded one, so the clip alone decides
        // where a long name is cut.
        painter.drawText(QRect(place.topLeft(), LabelSize(metrics, label)),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
        painter.restore();
    }
    const QRect& cell = cells[2];
    const QRect area = BarArea(cell);
    const QString caption = QString::number(percent) + QLatin1Char('%');
    painter.save();
    painter.setPen(palette.color(QPalette::Mid));
    // The half-pixel inset puts the 1-pixel line on the cell's outermost pixels, which BarArea
    // leaves out, so the fill does not cover the frame.
    painter.drawRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5));
    const QRect filled(area.topLeft(), QSize(FilledWidth(area, percent), area.height()));
    painter.fillRect(filled, palette.color(QPalette::Highlight));
    // The caption is drawn twice, each time clipped to one part, so it reads on both.
    painter.setClipRect(filled, Qt::IntersectClip);
    painter.setPen(palette.color(QPalette::HighlightedText));
    painter.drawText(area, Qt::AlignCenter, caption);
    // The first clip must go before the second is set; intersecting the two parts would leave
    // nothing to draw in.
    painter.restore();
    painter.save();
    // Starts at the first unfilled pixel. At 0 percent filled.right() is one left of the area, so
    // this part spans all of it; at 100 percent it is empty.
    painter.setClipRect(
        QRect(filled.right() + 1, area.top(), area.width() - filled.width(), area.height()),
        Qt::IntersectClip);
    painter.setPen(text);
    painter.drawText(area, Qt::AlignCenter, caption);
    painter.restore();
    if (focus) {
        painter.save();
        // Half the pen inside the edges, as the bar's frame: at any scale the mark stays
        // within the row, which is all that is painted again when the current row moves.
        painter.setPen(QPen(palette.color(QPalette::HighlightedText), 1, Qt::DotLine));
        // One mark around name and size together, leaving out the bar. It is drawn last, over the
        // selection fill.
        const QRectF texts = QRectF(cells[0].united(cells[1]));
        painter.drawRect(texts.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
    }
}

}  // namespace ombrel
