/*
 * Draws and drives a list of rows whose places are computed from the grid panel's geometry instead
 * of being stored by a layout. Two coordinate systems meet here: the panel's, which starts at the
 * top of its bevel, and the viewport's, which is the panel's shifted up by the scroll bar's value.
 * visualRect goes from row to viewport and indexAt goes back; painting, scrolling, clicks and
 * menus build on them. Keys move the current row through moveCursor, while opening, going up,
 * deleting and menus only leave as signals for others to act on.
 */
#include "window/result_scroll_box.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

#include "window/grid_panel.h"

namespace ombrel {

namespace {

// Paints a row as the grid panel draws it; shows its tooltip as the grid panel lays it out.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QString name = index.data().toString();
        // A path below the folder is cut in its middle: the file's own name stays in sight.
        if (static_cast<const GridPanel*>(index.model())->FileRows())
            name = painter->fontMetrics().elidedText(name, Qt::ElideMiddle,
                                                     GridPanel::Cells(option.rect)[0].width() - 2);
        GridPanel::PaintRow(*painter, option.palette, option.rect, name,
                            index.data(GridPanel::SizeTextRole).toString(),
                            index.data(GridPanel::PercentRole).toInt(),
                            option.state & QStyle::State_Selected,
                            option.state & QStyle::State_HasFocus);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return QSize(0, GridPanel::RowHeight(index.row()));
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        // A folder's name may look like markup; the tooltip shows it as it is.
        const QString text = index.data(Qt::ToolTipRole).toString();
        // Without text, a tooltip left from another row is taken down, and false tells the caller
        // that nothing was shown.
        if (text.isEmpty()) {
            QToolTip::hideText();
            return false;
        }
        QToolTip::showText(event->globalPos(), GridPanel::ShownToolTip(text), view->viewport(),
                           option.rect);
        return true;
    }
};

}  // namespace

ResultScrollBox::ResultScrollBox(QWidget* parent) : QListView(parent), grid_(new GridPanel(this)) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kFrameWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Every conversion here adds or subtracts the bar's value as pixels, so per-item scrolling
    // would break them.
    setVerticalScrollMode(ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setMinimumSize(0, 0);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Window);
    // setItemDelegate does not take ownership; the delegate, like the grid, is freed as a child of
    // this view.
    setItemDelegate(new RowDelegate(this));
    setModel(grid_);
    verticalScrollBar()->setSingleStep(GridPanel::kRowHeight);
    // The range must follow the new height first: lowering the maximum can pull the scroll value
    // back, and the repaint then uses the corrected offset.
    connect(grid_, &GridPanel::Changed, this, [this] {
        UpdateRange();
        viewport()->update();
    });
}

QSize ResultScrollBox::minimumSizeHint() const { return QSize(0, 0); }

int ResultScrollBox::PanelWidth() const { return viewport()->width(); }

int ResultScrollBox::ScrollOffset() const { return verticalScrollBar()->value(); }

int ResultScrollBox::CurrentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ResultScrollBox::SetCurrentRow(int row) { setCurrentIndex(grid_->index(row)); }

// An index of another model gets an empty rectangle, which scrollTo takes as nothing to do.
QRect ResultScrollBox::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != grid_) return {};
    return GridPanel::RowRect(index.row(), PanelWidth()).translated(0, -ScrollOffset());
}

// Undoes the shift of visualRect and takes off the bevel, since RowAt counts from the first row's
// top. Points on the side bevels, above the rows or past the last row give an invalid index, whose
// row() is -1.
QModelIndex ResultScrollBox::indexAt(const QPoint& point) const {
    const int x = point.x() - GridPanel::kBevel;
    const int y = point.y() + ScrollOffset() - GridPanel::kBevel;
    if (x < 0 || x >= PanelWidth() - 2 * GridPanel::kBevel || y < 0) return {};
    const int row = GridPanel::RowAt(y);
    return row < grid_->RowCount() ? grid_->index(row) : QModelIndex();
}

void ResultScrollBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect rect = visualRect(index);
    if (rect.isEmpty()) return;
    QScrollBar* bar = verticalScrollBar();
    // Adding the offset back gives the row's top in panel coordinates, which is what the bar's
    // value measures. A row at 190, 20 high, in a viewport of 100 needs 190 + 20 - 100 = 110 to
    // sit at the bottom. The bar itself clamps values outside its range.
    const int top = rect.top() + ScrollOffset();
    const int height = viewport()->height();
    switch (hint) {
        case PositionAtTop:
            bar->setValue(top);
            break;
        case PositionAtBottom:
            bar->setValue(top + rect.height() - height);
            break;
        case PositionAtCenter:
            bar->setValue(top - (height - rect.height()) / 2);
            break;
        case EnsureVisible:
            if (rect.top() < 0)
                bar->setValue(index.row() == 0 ? 0 : top);  // the first row shows the bevel
            else if (rect.bottom() >= height)
                bar->setValue(top + rect.height() - height);
            break;
    }
}

// QListView would lay out every row; the geometry here needs none.
void ResultScrollBox::doItemsLayout() { QAbstractItemView::doItemsLayout(); }

// A panel of 300 in a viewport of 100 scrolls from 0 to 200. A panel shorter than the viewport
// would give a negative maximum, so that is held at 0.
void ResultScrollBox::UpdateRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, grid_->Height() - viewport()->height()));
}

// Calls the grandparent on purpose: QListView would set the scroll bars from its own layout, which
// is never filled.
void ResultScrollBox::updateGeometries() {
    QAbstractItemView::updateGeometries();
    UpdateRange();
}

void ResultScrollBox::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    UpdateRange();
}

// Repaints rather than moving pixels, which would move the activity indicator with them.
void ResultScrollBox::scrollContentsBy(int, int) { viewport()->update(); }

int ResultScrollBox::horizontalOffset() const { return 0; }

int ResultScrollBox::verticalOffset() const { return ScrollOffset(); }

// With no current row, whatever the key, the first row becomes current. Otherwise the target is
// computed freely and clamped at the end, so Up on the first row and Page Down near the last stay
// inside the list.
QModelIndex ResultScrollBox::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = grid_->RowCount();
    if (count == 0) return {};
    const int current = CurrentRow();
    if (current < 0) return grid_->index(0);
    // At least one, so that paging still moves in a viewport lower than a row; a height of 110
    // with rows of 20 gives 5.
    const int page = std::max(1, viewport()->height() / GridPanel::kRowHeight);
    int row = current;
    switch (action) {
        case MoveUp:
        case MovePrevious:
            row = current - 1;
            break;
        case MoveDown:
        case MoveNext:
            row = current + 1;
            break;
        case MovePageUp:
            row = current - page;
            break;
        case MovePageDown:
            row = current + page;
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = count - 1;
            break;
        case MoveLeft:
        case MoveRight:
            break;
    }
    return grid_->index(std::clamp(row, 0, count - 1));
}

// Only the row under the rectangle's centre is selected, which suits single selection. A centre
// outside the rows leaves the selection as it was.
void ResultScrollBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const QModelIndex index = indexAt(rect.normalized().center());
    if (index.isValid()) selectionModel()->select(index, command);
}

QRegion ResultScrollBox::visualRegionForSelection(const QItemSelection& selection) const {
    const int first = GridPanel::RowAt(ScrollOffset());
    const int last = GridPanel::RowAt(ScrollOffset() + viewport()->height());
    QRegion region;
    for (const QItemSelectionRange& range : selection)
        for (int row = std::max(range.top(), first); row <= std::min(range.bottom(), last); ++row)
            region += visualRect(grid_->index(row));
    return region;
}

// QListView's own announcements count positions of its layout, which is not used here: the
// row is the list's child number.
void ResultScrollBox::AnnounceCurrent() {
    const QModelIndex current = currentIndex();
    if (!QAccessible::isActive() || !current.isValid() || !hasFocus()) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
}

void ResultScrollBox::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // The row, not only the list, takes the focus: after Qt has announced the list.
    QMetaObject::invokeMethod(this, &ResultScrollBox::AnnounceCurrent, Qt::QueuedConnection);
}

void ResultScrollBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // QListView's version is skipped because it would make its own announcement beside the one
    // below.
    QAbstractItemView::currentChanged(current, previous);
    AnnounceCurrent();
}

void ResultScrollBox::selectionChanged(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    if (QAccessible::isActive()) {
        const std::pair<const QItemSelection*, QAccessible::Event> changes[] = {
            {&selected, QAccessible::SelectionAdd}, {&deselected, QAccessible::SelectionRemove}};
        for (const auto& [change, type] : changes) {
            if (change->isEmpty()) continue;
            QAccessibleEvent event(this, type);
            // One row per change is enough, since single selection adds and removes at most one.
            event.setChild(change->first().top());
            QAccessible::updateAccessibility(&event);
        }
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

void ResultScrollBox::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier; without masking it, that key would fail
    // the NoModifier test below.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->matches(QKeySequence::Copy)) {
        CopyCurrentPath();
        event->accept();
        return;
    }
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Without a current row the key does nothing but is still accepted, so it does not
                // travel on to the parent widget.
                if (CurrentRow() >= 0) emit OpenRow(CurrentRow());
                event->accept();
                return;
            case Qt::Key_Backspace:
                emit Up();
                event->accept();
                return;
            case Qt::Key_Delete:
                if (CurrentRow() >= 0) emit TrashAsked(CurrentRow());
                event->accept();
                return;
            default:
                break;
        }
    }
    if (mods == Qt::ShiftModifier && event->key() == Qt::Key_F10) {
        const int row = CurrentRow();
        if (row >= 0)
            emit MenuAsked(row, viewport()->mapToGlobal(visualRect(grid_->index(row)).center()));
        event->accept();
        return;
    }
    // Arrow, page, Home and End keys arrive here and come back through moveCursor.
    QListView::keyPressEvent(event);
}

// A mouse click first makes the row under it current, so the menu and the highlight agree, and a
// click beside the rows asks for no menu. From the keyboard there is no useful pointer position,
// so the current row's centre is used.
void ResultScrollBox::contextMenuEvent(QContextMenuEvent* event) {
    int row = CurrentRow();
    QPoint at;
    if (event->reason() == QContextMenuEvent::Mouse) {
        row = indexAt(viewport()->mapFromGlobal(event->globalPos())).row();
        if (row >= 0) SetCurrentRow(row);
        at = event->globalPos();
    } else if (row >= 0) {
        at = viewport()->mapToGlobal(visualRect(grid_->index(row)).center());
    }
    if (row >= 0) emit MenuAsked(row, at);
    event->accept();
}

void ResultScrollBox::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid()) emit OpenRow(index.row());
}

void ResultScrollBox::CopyCurrentPath() {
    const int row = CurrentRow();
    if (row < 0) return;
    QGuiApplication::clipboard()->setText(grid_->RowPathText(row));
}

void ResultScrollBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int offset = ScrollOffset();
    const int width = PanelWidth();
    // Drawn before the early return, so an empty panel still has its bevel.
    grid_->PaintBevel(painter, palette(), width, offset);
    const int count = grid_->RowCount();
    if (count == 0) return;
    const QRect inner =
        QRect(0, -offset, width, grid_->Height())
            .adjusted(GridPanel::kBevel, GridPanel::kBevel, -GridPanel::kBevel, -GridPanel::kBevel);
    const QRect visible = event->rect().intersected(inner);
    if (visible.isEmpty()) return;
    // Rows cut by the edge of the area are painted whole; the clip keeps them off the bevel and
    // outside the exposed part.
    painter.setClipRect(visible);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    const bool focus = hasFocus();
    const int first = GridPanel::RowAt(visible.top() + offset - GridPanel::kBevel);
    // RowAt is pure geometry and knows no row count, so the last row is capped here. With an
    // offset of 100 and a bevel of 2, a visible top of 0 asks for the row at 98.
    const int last =
        std::min(count - 1, GridPanel::RowAt(visible.bottom() + offset - GridPanel::kBevel));
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = grid_->index(row);
        option.rect = visualRect(index);
        // Assigned, not added to: the option is shared by all rows, and the highlight would
        // otherwise carry over to those after the current one. The highlight follows the current
        // index, not the selection model.
        option.state = QStyle::State_Enabled;
        if (index == current) {
            option.state |= QStyle::State_Selected;
            if (focus) option.state |= QStyle::State_HasFocus;
        }
        itemDelegate()->paint(&painter, option, index);
    }
}

}  // namespace ombrel
