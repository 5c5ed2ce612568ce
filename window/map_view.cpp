/*
 * Shows the folder's tiles over the rows and keeps the highlight and the rows' current row in
 * step. ShowFolder and SetLargest store what to show and mark the layout dirty. Tiles, called by
 * painting and by hit tests, runs LayOut when the content, size or pixel ratio changed, and LayOut
 * ends in Paint, which redraws the kept image. A tile is known by its index in tiles_, valid until
 * the next layout, so the highlight's folder, row and kind are kept apart to find it again. Clicks
 * and arrow keys go through Choose, which moves both highlight and row.
 */
#include "window/map_view.h"

#include <time.h>

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolTip>
#include <cmath>

#include "measure/export/export_kept.h"
#include "measure/fs/listing.h"
#include "measure/map/cushion.h"
#include "window/grid_panel.h"
#include "window/map_accessible.h"
#include "window/navigation.h"
#include "window/result_scroll_box.h"

namespace ombrel {

namespace {

// What a tile stands for, which a new size does not change (unlike whether it is divided).
constexpr uint8_t kKinds = MapTile::kFiles | MapTile::kFile;

// The UI thread's own time: on a busy machine, wall time says more about the others.
int64_t ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

MapView::MapView(ResultScrollBox* rows) : QWidget(rows->viewport()), rows_(rows) {
    // Qt clears nothing behind an opaque widget, so paintEvent has to cover the whole area itself,
    // even without an image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setVisible(false);
    // Beneath the activity indicator, which shares the viewport.
    lower();
    rows_->viewport()->installEventFilter(this);
    rows_->installEventFilter(this);
    // F6 has no meaning in the path box, the folder tree or the rows, and types nothing.
    auto* toggle = new QShortcut(QKeySequence(Qt::Key_F6), rows_);
    toggle->setContext(Qt::WindowShortcut);
    connect(toggle, &QShortcut::activated, this, &MapView::Toggle);
    // A reset makes the row numbers stale, so what was built from the old rows has to go with
    // them.
    connect(rows_->Grid(), &QAbstractItemModel::modelReset, this, &MapView::Forget);
    connect(rows_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MapView::FollowCurrentRow);
    if (QWidget* host = rows_->parentWidget()) ExposeMapToAssistiveTechnology(this, host);
}

void MapView::SetShowing(bool showing) {
    if (showing == showing_) return;
    showing_ = showing;
    // The map takes the whole viewport: no scroll bar for rows it hides.
    rows_->setVerticalScrollBarPolicy(showing ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // After the scroll bar policy, since hiding the bar can widen the viewport, and before
    // FollowCurrentRow, which lays the tiles out at this size.
    setGeometry(rows_->viewport()->rect());
    // The focus the rows would have is the map's, by Tab as by a click, and back.
    const bool focused = rows_->hasFocus();
    if (showing) {
        FollowCurrentRow();
    } else {
        Release();
        rows_->setAccessibleDescription(QString());
    }
    // hasFocus follows the proxy, so focused had to be read before this change. The focus is set
    // again only after setVisible, as a hidden widget cannot take it.
    rows_->setFocusProxy(showing ? this : nullptr);
    setVisible(showing);
    if (focused) rows_->setFocus(Qt::OtherFocusReason);
    emit ShowingChanged(showing);
}

// Swapping with an empty vector gives the memory back, which clear would keep. highlightFolder_
// and its row and flags stay, so the next layout can find the highlighted tile again.
void MapView::Release() {
    std::vector<MapTile>().swap(tiles_);
    std::vector<MapFile>().swap(files_);
    labels_.Forget();
    image_ = QImage();
    dirty_ = true;
    highlight_ = hover_ = -1;
}

void MapView::Forget() {
    tree_.reset();
    shown_ = kMapNoFolder;
    path_.clear();
    exportFile_.clear();
    mapRows_.clear();
    highlightFolder_ = kMapNoFolder;
    Release();
    update();
}

void MapView::ShowFolder(const std::shared_ptr<const KeptTree>& kept,
                         const std::shared_ptr<const ExportTree>& exported,
                         const std::string& exportFile, const std::string& path,
                         const DirRecList& rows, bool allocated) {
    std::shared_ptr<const KeptTree> tree;
    uint32_t shown = kMapNoFolder;
    if (!exportFile.empty()) {
        const auto names = NamesBelow(exportFile, path);
        if (exported && exported->tree && names) {
            tree = exported->tree;
            shown = MapFolderAt(*tree, *names);
        }
    } else if (kept) {
        tree = kept;
        shown = MapFolderAt(*tree, path);
    }
    // tree_ and shown_ are set or unset together: a folder not found in the tree leaves no tree,
    // and the map has only the rows to go by.
    if (shown == kMapNoFolder) tree.reset();
    // Empty mapRows_ marks content dropped by Forget, so after a model reset the same path is
    // still built anew.
    const bool samePlace = path == path_ && !mapRows_.empty();
    if (samePlace && tree == tree_ && shown == shown_ && allocated == allocated_) return;
    // The same folder from a newer tree (its check walked it again): the highlight stays on
    // the folder it was on, found by its path.
    std::string highlighted;
    if (samePlace && tree_ && highlightFolder_ != kMapNoFolder) {
        MapTile tile;
        tile.folder = highlightFolder_;
        highlighted = JoinPath(path_, MapTilePath(*tree_, shown_, tile));
    }
    tree_ = std::move(tree);
    shown_ = shown;
    path_ = path;
    exportFile_ = exportFile;
    allocated_ = allocated;
    mapRows_ = MapRowsFor(tree_.get(), shown_, rows, allocated);
    highlightFolder_ = highlighted.empty() ? kMapNoFolder : FolderAt(highlighted);
    Release();
    if (showing_) FollowCurrentRow();
    update();
}

void MapView::SetLargest(const std::string& folder, const std::vector<TopFiles::File>& lengths,
                         const std::vector<TopFiles::File>& allocated) {
    largestOf_ = folder;
    largest_ = lengths;
    dlargest_ = allocated;
    dirty_ = true;
    update();
}

std::vector<MapFile> MapView::FilesShown() const {
    if (!tree_ || !exportFile_.empty() || largestOf_.empty()) return {};
    // A folder below the one walked keeps the files below it.
    const auto names = NamesBelow(largestOf_, path_);
    if (!names) return {};
    std::string prefix;
    for (const std::string& name : *names) prefix += name + '/';
    return MapFilesFor(*tree_, shown_, allocated_ ? dlargest_ : largest_, prefix);
}

// The kind is tested before the depth, because a file tile's folder is an index into files_, not
// into the tree. An index out of range gives an empty name, and a tile with an empty name gets no
// label.
std::string_view MapView::NameOf(const MapTile& t) const {
    if (t.flags & MapTile::kFile)
        return t.folder < files_.size() ? std::string_view(files_[t.folder].name)
                                        : std::string_view();
    if (t.flags & MapTile::kFiles) return kFilesRowName;
    if (t.depth == 0)
        return t.row < rows_->Grid()->RowCount() ? std::string_view(rows_->Grid()->Row(t.row).name)
                                                 : std::string_view();
    return tree_ && t.folder < tree_->folders() ? tree_->name(t.folder) : std::string_view();
}

uint32_t MapView::FolderAt(const std::string& path) const {
    if (!tree_) return kMapNoFolder;
    if (exportFile_.empty()) return MapFolderAt(*tree_, path);
    const auto names = NamesBelow(exportFile_, path);
    return names ? MapFolderAt(*tree_, *names) : kMapNoFolder;
}

const std::vector<MapTile>& MapView::Tiles() {
    // The ratio is compared too, as moving to another screen can change it while the size stays.
    // While the rows are shown, the empty list Release left is returned.
    if (showing_ && (dirty_ || laidSize_ != size() || laidDpr_ != devicePixelRatioF())) LayOut();
    return tiles_;
}

// In the screen's own pixels, so that a tile too small to divide is as small on any screen.
void MapView::LayOut() {
    const int64_t start = ThreadNs();
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    // This and the font come before LayOutMap and Paint: files_ is handed over by address and file
    // tiles index into it, and the labels must be drawn in the font this layout leaves room for.
    files_ = FilesShown();
    labels_.SetFont(font());
    tiles_ = LayOutMap(
        tree_.get(), mapRows_,
        MapRect{0, 0, static_cast<float>(pixels.width()), static_cast<float>(pixels.height())},
        static_cast<float>(3 * dpr), allocated_,
        MapDetail{MapLabelPainter::Metrics(font(), dpr).Strip(), &files_, shown_});
    tiles_.shrink_to_fit();
    layoutNs_ = ThreadNs() - start;
    laidSize_ = size();
    laidDpr_ = dpr;
    dirty_ = false;
    // Old indexes mean nothing in the new list. Hover waits for the next mouse move; the highlight
    // is looked up by folder, row and kind, since a folder and its files tile can share a folder
    // number.
    hover_ = -1;
    highlight_ = -1;
    for (size_t i = 0; i < tiles_.size() && highlightFolder_ != kMapNoFolder; ++i)
        if (tiles_[i].folder == highlightFolder_ && tiles_[i].row == highlightRow_ &&
            (tiles_[i].flags & kKinds) == highlightFlags_)
            highlight_ = static_cast<int>(i);
    Paint();
}

void MapView::Paint() {
    const int64_t start = ThreadNs();
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    if (image_.size() != pixels) image_ = QImage(pixels, QImage::Format_RGB32);
    // This PaintMap writes raw pixels and wants the stride in pixels, hence bytes over 4 in a
    // 32-bit format; window/map_paint.h declares another one for a QImage.
    PaintMap(tiles_, reinterpret_cast<uint32_t*>(image_.bits()), image_.width(), image_.height(),
             static_cast<int>(image_.bytesPerLine() / 4));
    // Set before the labels are drawn: MapLabelPainter takes its metrics and its painter's scale
    // from the image's ratio, and another ratio would not match the room laid out.
    image_.setDevicePixelRatio(dpr);
    labels_.Paint(image_, tiles_, [this](const MapTile& t) { return NameOf(t); });
    paintNs_ = ThreadNs() - start;
}

// Lays out first if needed, so the index returned fits the tiles_ that callers go on to use, and
// laidDpr_ is the ratio of that layout.
int MapView::TileAt(QPointF point) {
    Tiles();
    point *= laidDpr_;
    return FindMapTile(tiles_, static_cast<float>(point.x()), static_cast<float>(point.y()));
}

// Edges are rounded one by one, so neighbours neither overlap nor part: at ratio 2, x 10 and w 5
// give columns 5 to 7, and the next tile starts at 8. The 1 comes off because QRect's corner
// points are inclusive.
QRect MapView::TileRect(int tile) const {
    const MapRect& r = tiles_[static_cast<size_t>(tile)].rect;
    const auto edge = [this](float at) { return static_cast<int>(std::lround(at / laidDpr_)); };
    return QRect(QPoint(edge(r.x), edge(r.y)), QPoint(edge(r.x + r.w) - 1, edge(r.y + r.h) - 1));
}

QRect MapView::OutlineRegion(int tile) const {
    return tile < 0 ? QRect() : TileRect(tile).adjusted(-2, -2, 2, 2);
}

void MapView::Highlight(int tile) {
    if (tile >= static_cast<int>(tiles_.size())) tile = -1;
    // The old outline is marked before the index changes and the new one after, so both get
    // repainted.
    update(OutlineRegion(highlight_));
    highlight_ = tile;
    highlightFolder_ = kMapNoFolder;
    if (tile >= 0) {
        const MapTile& t = tiles_[static_cast<size_t>(tile)];
        highlightFolder_ = t.folder;
        highlightRow_ = t.row;
        highlightFlags_ = t.flags & kKinds;
    }
    update(OutlineRegion(highlight_));
    const QString description = tile >= 0 ? TipText(tile) : QString();
    setAccessibleDescription(description);
    rows_->setAccessibleDescription(description);
    if (QAccessible::isActive()) {
        for (QObject* told : {static_cast<QObject*>(this), static_cast<QObject*>(rows_)}) {
            QAccessibleEvent event(told, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void MapView::FollowCurrentRow() {
    if (!showing_) return;
    const int row = rows_->CurrentRow();
    if (row < 0) return;
    const std::vector<MapTile>& tiles = Tiles();
    // A highlight already in this row stays, however deep. Choose counts on it: its SetCurrentRow
    // comes back here, and without this test the highlight would jump from the tile clicked to the
    // row's own.
    if (highlight_ >= 0 && tiles[static_cast<size_t>(highlight_)].row == row) return;
    // Ends at the first deeper tile, so it needs the rows' own tiles at the front of the list. A
    // row without one clears the highlight.
    for (size_t i = 0; i < tiles.size() && tiles[i].depth == 0; ++i)
        if (tiles[i].row == row) return Highlight(static_cast<int>(i));
    Highlight(-1);
}

std::string MapView::TilePath(int tile) const {
    const MapTile& t = tiles_[static_cast<size_t>(tile)];
    if (t.depth == 0 && t.row < rows_->Grid()->RowCount()) return rows_->Grid()->RowPath(t.row);
    if (!tree_) return path_;
    return JoinPath(path_, MapTilePath(*tree_, shown_, t, files_));
}

QString MapView::TipText(int tile) const {
    const MapTile& t = tiles_[static_cast<size_t>(tile)];
    const GridPanel* grid = rows_->Grid();
    // A files tile gets no row details, even at depth 0, so that the code below can take the tip's
    // last line for the size.
    const bool row = t.depth == 0 && t.row < grid->RowCount() && !(t.flags & MapTile::kFiles);
    const QString tip = GridPanel::ToolTip(
        TilePath(tile), t.bytes, row ? GridPanel::Details(grid->Row(t.row)) : QStringList());
    if (!(t.flags & MapTile::kFiles)) return tip;
    // A files tile's path is its folder's, and below the top its bytes are neither the
    // folder's nor its "Files" row's: it says whose files it holds and what it counts.
    const qsizetype cut = tip.lastIndexOf(QLatin1Char('\n'));
    const QString size = tip.mid(cut + 1);
    return tr("Files in %1").arg(tip.left(cut)) + QLatin1Char('\n') +
           (t.depth == 0 ? size : tr("%1 (files and folders too small to draw)").arg(size));
}

void MapView::Open(int tile) {
    if (tile < 0) return;
    const MapTile& t = tiles_[static_cast<size_t>(tile)];
    // The loose files of the folder shown lead nowhere, as their row does.
    if (t.depth == 0 && (t.flags & MapTile::kFiles)) return;
    // A file's leads to its folder, as its folder's files do.
    MapTile folder = t;
    // The copy is turned into the files tile of the folder holding the file: files_ gives that
    // folder, as the tile's own number is only an index there.
    if ((t.flags & MapTile::kFile) && tree_ && t.folder < files_.size()) {
        folder.folder = files_[t.folder].folder;
        folder.flags = MapTile::kFiles;
    }
    const std::string path = (t.flags & MapTile::kFile) && tree_
                                 ? JoinPath(path_, MapTilePath(*tree_, shown_, folder))
                                 : TilePath(tile);
    if (path != path_) emit OpenFolder(path);
}

void MapView::SetHover(int tile) {
    if (tile == hover_) return;
    update(OutlineRegion(hover_));
    hover_ = tile;
    update(OutlineRegion(hover_));
}

bool MapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int tile = TileAt(help->pos());
        if (tile < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        // A folder's name may look like markup; the tooltip shows it as it is.
        QToolTip::showText(help->globalPos(), GridPanel::ShownToolTip(TipText(tile)), this,
                           TileRect(tile));
        return true;
    }
    return QWidget::event(event);
}

bool MapView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rows_->viewport() && event->type() == QEvent::Resize) {
        setGeometry(rows_->viewport()->rect());
    } else if (watched == rows_ && showing_ && event->type() == QEvent::KeyPress) {
        // Return opens the highlighted tile, which may lie deeper than the current row.
        auto* key = static_cast<QKeyEvent*>(event);
        // Return typed on the map comes here too, since keyPressEvent sends it to rows_ and that
        // passes through this filter. Enter on the keypad carries KeypadModifier, which is masked
        // out. Without a highlight the key goes on to the rows.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            highlight_ >= 0) {
            Open(highlight_);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MapView::paintEvent(QPaintEvent*) {
    // Has to come before hover_ and highlight_ are read: a new layout replaces the image and
    // resets both.
    Tiles();
    QPainter painter(this);
    if (image_.isNull()) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    painter.drawImage(0, 0, image_);
    if (hover_ >= 0 && hover_ != highlight_) {
        painter.setPen(QPen(palette().color(QPalette::HighlightedText), 1));
        painter.drawRect(TileRect(hover_).adjusted(0, 0, -1, -1));
    }
    if (highlight_ >= 0) {
        const QRect r = TileRect(highlight_);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        // The wide pen is centred on its line, so set in by 1 it covers the tile's outer three
        // pixels; the thin one then goes over the outermost, leaving two of the highlight colour
        // inside it.
        painter.drawRect(r.adjusted(1, 1, -2, -2));
        painter.setPen(QPen(palette().color(QPalette::HighlightedText), 1));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void MapView::Choose(int tile) {
    Highlight(tile);
    if (tile >= 0) rows_->SetCurrentRow(tiles_[static_cast<size_t>(tile)].row);
}

void MapView::keyPressEvent(QKeyEvent* event) {
    static constexpr std::pair<int, MapStep> kSteps[] = {{Qt::Key_Left, MapStep::kLeft},
                                                         {Qt::Key_Right, MapStep::kRight},
                                                         {Qt::Key_Up, MapStep::kUp},
                                                         {Qt::Key_Down, MapStep::kDown}};
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((mods == Qt::NoModifier && event->key() == Qt::Key_Delete) ||
        (mods == Qt::ShiftModifier && event->key() == Qt::Key_F10)) {
        if (highlight_ >= 0 && event->key() == Qt::Key_Delete) emit TrashAsked(highlight_);
        if (highlight_ >= 0 && event->key() == Qt::Key_F10)
            emit MenuAsked(highlight_, mapToGlobal(TileRect(highlight_).center()));
        event->accept();
        return;
    }
    if (mods == Qt::NoModifier) {
        for (const auto& [key, step] : kSteps) {
            if (event->key() != key) continue;
            // Below 0 there is no tile that way; the key is still accepted, so the rows do not
            // move instead.
            const int next = NextMapTile(Tiles(), highlight_, step);
            if (next >= 0) Choose(next);
            event->accept();
            return;
        }
    }
    // Return, Backspace, Home, End, the pages, copying: as the rows take them.
    QCoreApplication::sendEvent(rows_, event);
}

void MapView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    Choose(TileAt(event->position()));
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    Open(TileAt(event->position()));
}

// A menu asked for with the mouse first moves the highlight to the tile under it; outside the
// tiles that clears it, and no menu comes. From the keyboard the highlight stays and the menu is
// placed at its centre.
void MapView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse) Choose(TileAt(event->pos()));
    if (highlight_ >= 0)
        emit MenuAsked(highlight_, event->reason() == QContextMenuEvent::Mouse
                                       ? event->globalPos()
                                       : mapToGlobal(TileRect(highlight_).center()));
    event->accept();
}

void MapView::mouseMoveEvent(QMouseEvent* event) { SetHover(TileAt(event->position())); }

void MapView::leaveEvent(QEvent*) { SetHover(-1); }

// The rows beneath do not scroll under the map.
void MapView::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace ombrel
