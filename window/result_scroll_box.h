#pragma once
#include <QListView>

namespace ombrel {

class GridPanel;

// The result area: an item view over the grid panel's rows, laid out by the panel's own
// geometry (bevel, a first row of 24, later rows of 20, a panel 24 high per row) and painted
// only where in view, so showing and scrolling cost the same at any count. It has a current
// row, moved by the keyboard and by a click, and exposes the rows to assistive technology.
//
// It derives from QListView, not from QAbstractItemView, only so that Qt's accessibility
// exposes it as a list of its rows; every part of QListView's own layout is replaced here.
class ResultScrollBox : public QListView {
    Q_OBJECT
public:
    static constexpr int kFrameWidth = 2;

    explicit ResultScrollBox(QWidget* parent = nullptr);

    GridPanel* Grid() const { return grid_; }
    // The panel's width: the client width, less the scroll bar while it shows.
    int PanelWidth() const;
    int ScrollOffset() const;
    int CurrentRow() const;  // -1 when there is none
    void SetCurrentRow(int row);
    QSize minimumSizeHint() const override;

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

signals:
    void OpenRow(int row);  // a double click on a row, or Return on the current one
    void Up();              // Backspace
    // The right button, the Menu key or Shift+F10 on a row (the current one from the keys),
    // with where the menu goes on the screen; Delete on the current row.
    void MenuAsked(int row, QPoint globalPos);
    void TrashAsked(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    void UpdateRange();
    void AnnounceCurrent();
    void CopyCurrentPath();
    GridPanel* grid_;
};

}  // namespace ombrel
