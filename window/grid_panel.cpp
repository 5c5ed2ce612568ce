#include "window/grid_panel.h"

#include <qdrawutil.h>

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <algorithm>

#include "window/percent.h"

namespace ombrel {

void GridPanel::SetHeight(int height) {
    height_ = std::max(0, height);
    emit Changed();
}

void GridPanel::SetRows(const DirRecList* rows, int64_t allSize) {
    rows_ = rows;
    count_ = rows ? static_cast<int>(std::min<size_t>(rows->size(), INT32_MAX / kGrowthPerRow)) : 0;
    allSize_ = allSize;
    emit Changed();
}

void GridPanel::Clear() { SetRows(nullptr, 0); }

QString GridPanel::NameText(int row) const {
    return QString::fromStdString((*rows_)[static_cast<size_t>(row)].name);
}

QString GridPanel::SizeText(int row) const {
    return QString::fromStdString((*rows_)[static_cast<size_t>(row)].hsize);
}

int GridPanel::Percent(int row) const {
    return PercentOf((*rows_)[static_cast<size_t>(row)].size, allSize_);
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
    widths.back() += innerWidth - used;
    return widths;
}

int GridPanel::RowTop(int row) { return row == 0 ? 0 : kFirstRowHeight + (row - 1) * kRowHeight; }

int GridPanel::RowHeight(int row) { return row == 0 ? kFirstRowHeight : kRowHeight; }

int GridPanel::RowAt(int y) {
    if (y < kFirstRowHeight) return 0;
    return 1 + (y - kFirstRowHeight) / kRowHeight;
}

QRect GridPanel::CellRect(int row, int column, int panelWidth) const {
    const auto widths = ColumnWidths(panelWidth - 2 * kBevel);
    int left = kBevel;
    for (int k = 0; k < column; ++k) left += widths[static_cast<size_t>(k)];
    return QRect(left, kBevel + RowTop(row), widths[static_cast<size_t>(column)], RowHeight(row));
}

QRect GridPanel::LabelRect(const QRect& cell, QSize label) {
    label = label.boundedTo(cell.size());
    const int dx = std::max(0, (cell.width() - label.width()) / 2);
    const int dy = std::max(0, (cell.height() - label.height()) / 2);
    return QRect(cell.topLeft() + QPoint(dx, dy), label);
}

QSize GridPanel::LabelSize(const QFontMetrics& metrics, const QString& text) {
    return QSize(metrics.horizontalAdvance(text), kLabelHeight);
}

QRect GridPanel::BarArea(const QRect& cell) { return cell.adjusted(1, 1, -1, -1); }

int GridPanel::FilledWidth(const QRect& area, int percent) {
    return area.width() * std::clamp(percent, 0, 100) / 100;
}

void GridPanel::Paint(QPainter& painter, const QPalette& palette, int panelWidth,
                      const QRect& clip) const {
    if (height_ <= 0) return;
    const QRect panel(0, 0, panelWidth, height_);
    qDrawShadePanel(&painter, panel, palette, false, kBevel);
    const QRect inner = panel.adjusted(kBevel, kBevel, -kBevel, -kBevel);
    const QRect visible = clip.intersected(inner);
    if (visible.isEmpty() || count_ == 0) return;
    painter.save();
    painter.setClipRect(visible);
    const int first = RowAt(visible.top() - kBevel);
    const int last = std::min(count_ - 1, RowAt(visible.bottom() - kBevel));
    for (int row = first; row <= last; ++row) PaintRow(painter, palette, panelWidth, row);
    painter.restore();
}

void GridPanel::PaintRow(QPainter& painter, const QPalette& palette, int panelWidth,
                         int row) const {
    const QFontMetrics metrics = painter.fontMetrics();
    const QColor text = palette.color(QPalette::WindowText);
    // Labels are cut at their cell's edges; no mnemonic handling, so "&" shows as it is.
    for (int column = 0; column < 2; ++column) {
        const QRect cell = CellRect(row, column, panelWidth);
        const QString label = column == 0 ? NameText(row) : SizeText(row);
        const QRect place = LabelRect(cell, LabelSize(metrics, label));
        painter.save();
        painter.setClipRect(cell, Qt::IntersectClip);
        painter.setPen(text);
        painter.drawText(QRect(place.topLeft(), LabelSize(metrics, label)),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
        painter.restore();
    }
    const QRect cell = CellRect(row, 2, panelWidth);
    const QRect area = BarArea(cell);
    const int percent = Percent(row);
    const QString caption = QString::number(percent) + QLatin1Char('%');
    painter.save();
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawRect(cell.adjusted(0, 0, -1, -1));
    const QRect filled(area.topLeft(), QSize(FilledWidth(area, percent), area.height()));
    painter.fillRect(filled, palette.color(QPalette::Highlight));
    // The caption is drawn twice, each time clipped to one part, so it reads on both.
    painter.setClipRect(filled, Qt::IntersectClip);
    painter.setPen(palette.color(QPalette::HighlightedText));
    painter.drawText(area, Qt::AlignCenter, caption);
    painter.restore();
    painter.save();
    painter.setClipRect(
        QRect(filled.right() + 1, area.top(), area.width() - filled.width(), area.height()),
        Qt::IntersectClip);
    painter.setPen(text);
    painter.drawText(area, Qt::AlignCenter, caption);
    painter.restore();
}

}  // namespace ombrel
