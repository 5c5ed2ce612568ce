#pragma once
#include <QAbstractListModel>
#include <QRect>
#include <array>
#include <cstdint>
#include <string>

#include "measure/dir_rec.h"

class QPainter;
class QPalette;
class QFontMetrics;

namespace ombrel {

// The grid of result rows: a list model over the rows of a scan, the panel's height and the
// geometry of its cells. It holds a view of the rows, not a copy, so a million rows cost no
// more than their list, and 24 pixels a row may pass Qt's limit on a widget's height. The
// result area lays it out and paints it.
//
// Geometry, in panel coordinates: a raised 1-pixel bevel; inside it three columns sharing the
// inner width by the percentages below; the first row 24 high, each later one 20; the panel
// itself grows 24 per row, so with two rows or more it ends in empty space.
class GridPanel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr std::array<double, 3> kColumnPercents = {36.7816091954023, 17.24137931034483,
                                                              45.97701149425287};
    static constexpr int kBevel = 1;
    static constexpr int kFirstRowHeight = 24;
    static constexpr int kRowHeight = 20;
    static constexpr int kGrowthPerRow = 24;
    static constexpr int kLabelHeight = 13;  // a label's height at 96 dpi, whatever the font

    // Besides the name (DisplayRole), the tooltip and the text read out for a row.
    enum Role { SizeTextRole = Qt::UserRole, PercentRole };

    using QAbstractListModel::QAbstractListModel;

    int Height() const { return height_; }
    void SetHeight(int height);

    // Shows rows[0..count) of the folder scanned, against allSize; the list must outlive the
    // view or the next Clear.
    // With allocated, each row shows its dsize, against allSize then allocated too. With
    // files, the rows name files (or paths to them) below the folder, not its subfolders.
    void SetRows(const DirRecList* rows, int64_t allSize, std::string folder = {},
                 bool allocated = false, bool files = false);
    bool FileRows() const { return files_; }
    void Clear();
    int RowCount() const { return count_; }

    QString NameText(int row) const;
    QString SizeText(int row) const;
    int Percent(int row) const;
    const TDSizeRec& Row(int row) const { return (*rows_)[static_cast<size_t>(row)]; }
    int64_t Bytes(int row) const { return allocated_ ? Row(row).dsize : Row(row).size; }
    // The row's full path as bytes: the folder joined with its name (a step, for a name an
    // export repeats), for "Files" the folder, for a file row the file's; and as text, as the
    // user sees it.
    std::string RowPath(int row) const;
    QString RowPathText(int row) const;
    // The row of the subfolder with exactly this name, or step, or -1.
    int RowOfFolder(const std::string& name) const;

    // A row's tooltip: its path, and its exact size with the size text's unit for bytes; then
    // the lines of more, each after a QChar::LineSeparator.
    static QString ToolTip(const std::string& path, int64_t size, const QStringList& more = {});
    // What a row tells beyond its columns, for its tooltip and its accessible description: its
    // count of entries, its newest modification as the locale's short date, when known, and
    // its dot folders not entered (HiddenNote).
    static QStringList Details(const TDSizeRec& rec);
    // What a row leaves out: its dot folders not entered; empty for none.
    static QString HiddenNote(int64_t hidden);
    // The tooltip as shown: rich text that breaks the path only after a '/', each line no
    // wider than maxWidth where its names allow, with room between the lines. Without metrics:
    // the tooltip's font, lines of about 80 characters.
    static QString ShownToolTip(const QString& tip, const QFontMetrics& metrics, int maxWidth);
    static QString ShownToolTip(const QString& tip);

    // Column widths for an inner width: the whole part of each share, the rest to the last.
    static std::array<int, 3> ColumnWidths(int innerWidth);
    static int RowTop(int row);  // from the inner top
    static int RowHeight(int row);
    static int RowAt(int y);  // the row covering inner offset y (rows continue past the count)
    // A row's band across the inner width, and its three cells within such a band.
    static QRect RowRect(int row, int panelWidth);
    static std::array<QRect, 3> Cells(const QRect& rowRect);
    QRect CellRect(int row, int column, int panelWidth) const;
    // Where a label of the given size sits in its cell: centred, never beyond the cell.
    static QRect LabelRect(const QRect& cell, QSize label);
    static QSize LabelSize(const QFontMetrics& metrics, const QString& text);  // text's width
    // A size text at least as wide as any can be in this font: the widest of every shape
    // (each unit, "1000", the separator, "ERROR"), its digits the font's widest digit.
    static QString WidestSizeText(const QFontMetrics& metrics);
    // The bar area inside a bar cell, within its thin frame, and how much of it is filled.
    static QRect BarArea(const QRect& cell);
    static int FilledWidth(const QRect& area, int percent);

    // The raised bevel around a panel of the given width, shifted up by offset.
    void PaintBevel(QPainter& painter, const QPalette& palette, int panelWidth, int offset) const;
    // One row into its band. The current row takes the selection colour behind its texts;
    // with the focus it also gets a dotted mark.
    static void PaintRow(QPainter& painter, const QPalette& palette, const QRect& rowRect,
                         const QString& name, const QString& size, int percent, bool current,
                         bool focus);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void Changed();

private:
    int height_ = 0;
    const DirRecList* rows_ = nullptr;
    int count_ = 0;
    int64_t allSize_ = 0;
    bool allocated_ = false;
    bool files_ = false;
    std::string folder_;
};

}  // namespace ombrel
