// The main window's side of the actions on rows and tiles: what each stands for, and the
// figures after a move to the trash.
#include <QFile>
#include <algorithm>
#include <system_error>

#include "measure/map/layout.h"
#include "measure/saturating.h"
#include "measure/size_text.h"
#include "window/actions/action_target.h"
#include "window/actions/item_actions.h"
#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/error_box.h"
#include "window/grid_panel.h"
#include "window/map_view.h"
#include "window/navigation.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"
#include "window/views/file_views.h"

namespace ombrel {

namespace {

// The tree's folder as the target's identity, and the figures that follow from it.
void Identify(ActionTarget& target, const std::shared_ptr<const KeptTree>& tree, uint32_t folder) {
    // Without a tree, or with an index outside it, the target keeps ino 0 and the item is looked
    // up on the disk when a move starts.
    if (!tree || folder >= tree->folders()) return;
    target.kept = tree;
    target.keptFolder = folder;
    // For files the folder is the one holding them; its dev and ino must not pass for the file's
    // own, or the check before the move would compare the wrong item.
    if (target.kind != ActionTarget::Kind::kFolder) return;
    target.dev = tree->dev(folder);
    target.ino = tree->ino(folder);
    // A folder that was not read may well hold files, so its loose figure of 0 says nothing.
    target.listFiles = tree->read(folder) && tree->loose(folder) == 0;
}

}  // namespace

void TForm1::ConnectActions() {
    // The targets are built when a signal arrives, from the rows and tiles as they are then. The
    // views and controls named below must exist before this runs, as they are senders or receivers
    // of the connections.
    Actions1 = new ItemActions(this);
    connect(ScrollBox1, &ResultScrollBox::MenuAsked, this,
            [this](int row, QPoint at) { Actions1->ShowMenu(RowTarget(row), at); });
    connect(ScrollBox1, &ResultScrollBox::TrashAsked, this,
            [this](int row) { Actions1->Trash(RowTarget(row)); });
    connect(MapView1, &MapView::MenuAsked, this,
            [this](int tile, QPoint at) { Actions1->ShowMenu(TileTarget(tile), at); });
    connect(MapView1, &MapView::TrashAsked, this,
            [this](int tile) { Actions1->Trash(TileTarget(tile)); });
    connect(Actions1, &ItemActions::Trashed, this, &TForm1::Trashed);
    connect(Actions1, &ItemActions::ScanAgain, this, &TForm1::ScanAgain);
    connect(Actions1, &ItemActions::FilesAsked, views_,
            [this](const ActionTarget& target) { views_->OpenFilesOf(target.Path()); });
}

ActionTarget TForm1::RowTarget(int row) const {
    // In the other modes the row numbers count the views' own list, not the grid's.
    if (views_->Shown() != FileViews::Mode::kFolders) return views_->Target(row);
    const TDSizeRec& r = GridPanel1->Row(row);
    ActionTarget target;
    target.kind = r.isFolder ? ActionTarget::Kind::kFolder : ActionTarget::Kind::kFiles;
    target.folder = scanned_;
    if (r.isFolder) target.relative = r.name;
    target.size = r.size;
    target.dsize = r.dsize;
    target.exported = !exportFile_.empty();
    if (!target.exported && kept_) {
        // The kept tree may start at another folder than the one shown, so the shown folder is
        // looked up in it first. If it is not there, the target goes without identity.
        const uint32_t shown = MapFolderAt(*kept_, scanned_);
        if (shown != kMapNoFolder)
            Identify(target, kept_, r.isFolder ? kept_->child(shown, r.name) : shown);
    }
    return target;
}

ActionTarget TForm1::TileTarget(int tile) {
    const MapTile& t = MapView1->Tiles()[static_cast<size_t>(tile)];
    const std::shared_ptr<const KeptTree>& tree = MapView1->Tree();
    // A top-level tile that has a row is treated as that row, so menu and move work from the same
    // figures whichever was clicked. The deeper tiles have no row and take theirs from the tree.
    if ((t.depth == 0 && t.row < GridPanel1->RowCount()) || !tree || t.folder >= tree->folders())
        return RowTarget(t.row);
    if (t.flags & MapTile::kFile) return FileTileTarget(tile);
    ActionTarget target;
    const bool files = t.flags & MapTile::kFiles;
    target.kind = files ? ActionTarget::Kind::kFiles : ActionTarget::Kind::kFolder;
    target.folder = scanned_;
    target.relative = MapTilePath(*tree, MapView1->Shown(), t);
    target.size = files ? tree->loose(t.folder) : tree->whole(t.folder);
    // For loose files the allocated figure is left at 0, which stands for not counted.
    target.dsize = files ? 0 : tree->dwhole(t.folder);
    target.exported = !exportFile_.empty();
    if (!target.exported) Identify(target, tree, t.folder);
    return target;
}

// A large file's tile is the file, as its row in the largest files is: its figures from the
// walk's lists, the other one taken from the file when the move starts.
ActionTarget TForm1::FileTileTarget(int tile) const {
    const MapTile& t = MapView1->Tiles()[static_cast<size_t>(tile)];
    const std::shared_ptr<const KeptTree>& tree = MapView1->Tree();
    // In a file's tile, folder is an index into the map's file list; the tree's folder is the one
    // in that entry.
    const MapFile& file = MapView1->Files()[t.folder];
    ActionTarget target;
    target.kind = ActionTarget::Kind::kFile;
    target.folder = scanned_;
    target.relative = MapTilePath(*tree, MapView1->Shown(), t, MapView1->Files());
    // The list carries one figure per file. With allocated_ set and 4096 bytes listed, size is 0
    // and dsize 4096 until the check before the move reads the real length.
    target.size = allocated_ ? 0 : file.bytes;
    target.dsize = allocated_ ? file.bytes : 0;
    target.exported = !exportFile_.empty();
    if (!target.exported) Identify(target, tree, file.folder);
    return target;
}

void TForm1::Trashed(const ActionTarget& target, const std::shared_ptr<const KeptTree>& kept,
                     const std::string& trash) {
    // The new tree was made from the target's. If a scan has replaced kept_ since, taking it over
    // would bring back older figures.
    const bool followed = kept && kept_ == target.kept;
    if (followed) kept_ = kept;
    views_->Trashed(target);
    // The views hear of the move in any case; the rows below change only if they still show the
    // folder the item was taken from.
    if (target.folder != scanned_ || !exportFile_.empty()) return;
    // The row it left: its own, the one of the folder holding it, or "Files" for a file
    // lying in the folder shown.
    const size_t slash = target.relative.find('/');
    // "a/b/c" takes its size from row "a", which stays; folder "a" loses its whole row; file "a"
    // lies in the shown folder and counts in the "Files" row.
    const bool own = slash == std::string::npos;
    const bool loose = own && target.kind == ActionTarget::Kind::kFile;
    const std::string first = target.relative.substr(0, slash);
    for (DirRecList* list : {&DirRec, &aside_}) {
        const auto row = std::find_if(list->begin(), list->end(), [&](const TDSizeRec& r) {
            return loose ? !r.isFolder : r.isFolder && r.name == first;
        });
        if (row == list->end()) continue;
        // Clamped at 0, as the item may have grown since the row was counted: 100 less 150 gives
        // 0, not a negative size.
        row->size -= std::min(row->size, target.size);
        row->dsize -= std::min(row->dsize, target.dsize);
        row->hsize = FormatSize(row->size);
        // The "Files" row goes once both figures are 0; a row that still has allocated bytes
        // stays.
        if ((own && !loose) || (loose && row->size == 0 && row->dsize == 0)) list->erase(row);
        break;
    }
    AllSize -= std::min(AllSize, target.size);
    AllDSize -= std::min(AllDSize, target.dsize);
    // Must follow the subtraction above, because it replaces a row's figures and corrects the
    // totals by the difference from what the row holds now.
    if (followed) FollowTrash(trash);
    ShowAgain();
    // As after an answer from memory: a walk checks the figures and replaces them if need be.
    answered_ = true;
    stepPending_ = false;
    ActivityIndicator1->setVisible(true);
    ActivityIndicator1->SetAnimate(true);
    try {
        scans_.Start(scanned_, ScanController::Hooks().answerFromKept ? kept_ : nullptr);
    } catch (const std::system_error& e) {
        // Without a thread no walk will come to check the figures, so the waiting state is undone;
        // the rows as corrected stay.
        StopIndicator();
        answered_ = false;
        ShowError("スレッド作成エラー: " + e.code().message());
    }
}

void TForm1::FollowTrash(const std::string& trash) {
    const auto names = NamesBelow(scanned_, trash);
    const uint32_t shown = MapFolderAt(*kept_, scanned_);
    // There is nothing to follow when the trash lies outside the shown folder or is that folder
    // itself.
    if (!names || names->empty() || shown == kMapNoFolder) return;
    const uint32_t holder = kept_->child(shown, names->front());
    // A holder that was not read has no counted contents that the item could add to.
    if (holder == KeptTree::kNone || !kept_->read(holder)) return;
    for (DirRecList* list : {&DirRec, &aside_})
        for (TDSizeRec& r : *list) {
            if (!r.isFolder || r.name != names->front()) continue;
            // The old figure is swapped for the tree's, not added to. Say 50 bytes move to the
            // trash within one row of 300, in a total of 1000: the subtraction has left 250 and
            // 950, the tree still says 300, and the total returns to 950 - 250 + 300 = 1000.
            AllSize = SaturatingAdd(AllSize - r.size, kept_->whole(holder));
            AllDSize = SaturatingAdd(AllDSize - r.dsize, kept_->dwhole(holder));
            r.size = kept_->whole(holder);
            r.dsize = kept_->dwhole(holder);
            r.hsize = FormatSize(r.size);
            return;
        }
}

void TForm1::ScanAgain() {
    if (scanned_.empty()) return;
    // The exact bytes are kept beside the text, since decoding a name that is not valid in the
    // file name encoding can lose some of them.
    boxBytes_ = scanned_;
    boxText_ = QFile::decodeName(QByteArray::fromStdString(scanned_));
    RzButtonEdit1->setText(boxText_);
    RzButtonEdit1ButtonClick();
}

}  // namespace ombrel
