#pragma once
#include <QObject>
#include <QRect>
#include <array>
#include <cstdint>

#include "measure/dir_rec.h"

class QPainter;
class QPalette;
class QFontMetrics;

namespace ombrel {

// The grid of result rows as plain data: a view of the rows, the panel's height and the
// geometry of its cells. It is no widget, so a million rows cost no more than their list, and
// 24 pixels a row may pass Qt's limit on a widget's height. The scroll box paints it.
//
// Geometry, in panel coordinates: a raised 1-pixel bevel; inside it three columns sharing the
// inner width by the percentages below; the first row 24 high, each later one 20; the panel
// itself grows 24 per row, so with two rows or more it ends in empty space.
class GridPanel : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<double, 3> kColumnPercents = {36.7816091954023, 17.24137931034483,
                                                              45.97701149425287};
    static constexpr int kBevel = 1;
    static constexpr int kFirstRowHeight = 24;
    static constexpr int kRowHeight = 20;
    static constexpr int kGrowthPerRow = 24;
    static constexpr int kLabelHeight = 13;  // a label's height at 96 dpi, whatever the font

    using QObject::QObject;

    int Height() const { return height_; }
    void SetHeight(int height);

    // Shows rows[0..count) against allSize; the list must outlive the view or the next Clear.
    void SetRows(const DirRecList* rows, int64_t allSize);
    void Clear();
    int RowCount() const { return count_; }

    QString NameText(int row) const;
    QString SizeText(int row) const;
    int Percent(int row) const;

    // Column widths for an inner width: the whole part of each share, the rest to the last.
    static std::array<int, 3> ColumnWidths(int innerWidth);
    static int RowTop(int row);  // from the inner top
    static int RowHeight(int row);
    static int RowAt(int y);  // the row covering inner offset y (rows continue past the count)
    QRect CellRect(int row, int column, int panelWidth) const;
    // Where a label of the given size sits in its cell: centred, never beyond the cell.
    static QRect LabelRect(const QRect& cell, QSize label);
    static QSize LabelSize(const QFontMetrics& metrics, const QString& text);  // text's width
    // The bar area inside a bar cell, within its thin frame, and how much of it is filled.
    static QRect BarArea(const QRect& cell);
    static int FilledWidth(const QRect& area, int percent);

    // Paints the part of the panel inside clip (panel coordinates).
    void Paint(QPainter& painter, const QPalette& palette, int panelWidth, const QRect& clip) const;

signals:
    void Changed();

private:
    void PaintRow(QPainter& painter, const QPalette& palette, int panelWidth, int row) const;

    int height_ = 0;
    const DirRecList* rows_ = nullptr;
    int count_ = 0;
    int64_t allSize_ = 0;
};

}  // namespace ombrel
