/*
 * Swaps the window's rows between the folders measured, the files of the scanned folder and the
 * largest files below it; mode_ says which is shown. Listing a folder and picking the largest
 * files out of an export run on workers, which post their results through mailbox_ to be dropped
 * if their tag is no longer the latest. A file in another folder is reached by noting folder and
 * file as pending, sending the form there, and letting Refresh open the list once that folder is
 * the scanned one. mode_ has to be set before rows or accessible names are refreshed, because
 * ShowList and ShowAccessibleState read it.
 */
#include "window/views/file_views.h"

#include <QAccessible>
#include <QEvent>
#include <QItemSelectionModel>
#include <QShortcut>
#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "measure/export/export_files.h"
#include "measure/fs/listing.h"
#include "measure/size_text.h"
#include "window/grid_panel.h"
#include "window/mailbox.h"
#include "window/map_view.h"
#include "window/navigation.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"

namespace ombrel {

namespace {

// Shown while the largest files held belong to another folder. ShowList passes its list on by
// address, so the empty one is a constant that outlives the call rather than a temporary.
const DirRecList kNoFiles;

// The text is made from size alone. A caller whose row should read as allocated bytes passes them
// as size too.
TDSizeRec FileRow(std::string name, int64_t size, int64_t dsize) {
    TDSizeRec rec{std::move(name), FormatSize(size), size, false};
    rec.dsize = dsize;
    return rec;
}

// A name that is gone, or empty, gives 0, the first row. In an empty list that row does not exist,
// which ShowList checks before selecting.
int RowNamed(const DirRecList& rows, const std::string& name) {
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&name](const TDSizeRec& r) { return r.name == name; });
    return at == rows.end() ? 0 : static_cast<int>(at - rows.begin());
}

}  // namespace

FileViews::FileViews(TForm1* form)
    : QObject(form), form_(form), map_(form->MapView1), mailbox_(std::make_shared<Mailbox>(this)) {
    // Anywhere in the window, as F6 and F7.
    auto* f8 = new QShortcut(QKeySequence(Qt::Key_F8), form);
    f8->setContext(Qt::WindowShortcut);
    connect(f8, &QShortcut::activated, this, &FileViews::ToggleLargest);
    // The map and the largest files take the rows' place in turn: the map shown ends F8.
    form->MapView1->installEventFilter(this);
    // Keeps current_ at the name of the selected file, so the row can be found again after a sort
    // or a new list. Folder rows are passed over, and the index is checked against the grid
    // because the selection may change while the grid holds fewer rows.
    connect(form->ScrollBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                const GridPanel* grid = form_->GridPanel1;
                if (index.isValid() && grid->FileRows() && index.row() < grid->RowCount())
                    current_ = grid->Row(index.row()).name;
            });
}

// Workers share the mailbox and can outlast this object, while the functions they post use this;
// closing comes before the members go.
FileViews::~FileViews() { mailbox_->Close(); }

bool FileViews::allocated() const { return form_->Allocated(); }

// Starts listing the files of the folder scanned last and returns; the rows and mode_ change only
// when Listed takes the result. current names the file to select then, empty for the first row.
void FileViews::OpenFiles(std::string current) {
    if (form_->scanned_.empty()) return;
    // Inside an export its entries answer: a path there means nothing on the disk.
    std::shared_ptr<const ExportTree> exported;
    std::vector<std::string> names;
    if (!form_->exportFile_.empty()) {
        auto below = NamesBelow(form_->exportFile_, form_->scanned_);
        if (!below || !form_->export_) return;
        exported = form_->export_;
        names = std::move(*below);
    }
    folder_ = form_->scanned_;
    current_ = std::move(current);
    // A listing still under way holds a lower tag, so Listed drops it however late it arrives.
    const uint64_t tag = ++tag_;
    try {
        // The worker gets its own copies of folder, names and the export pointer, as the members
        // may change meanwhile. this is used only inside the posted function.
        ScanController::StartWorker([mailbox = mailbox_, this, tag, folder = folder_,
                                     exported = std::move(exported), names = std::move(names)] {
            auto files = std::make_shared<FolderFiles>();
            try {
                *files = exported ? FilesInExport(*exported, names) : ListFolderFiles(folder);
            } catch (const std::system_error& e) {
                files->error = e.code().value();
            } catch (...) {
                files->error = ENOMEM;
            }
            mailbox->Post([this, tag, files] { Listed(tag, *files); });
        });
    } catch (const std::system_error& e) {
        form_->ShowError("スレッド作成エラー: " + e.code().message());
    }
}

void FileViews::Listed(uint64_t tag, FolderFiles& listed) {
    // Besides a newer request, a change of the scanned folder makes the list stale: its files
    // would stand under another folder's heading.
    if (tag != tag_ || folder_ != form_->scanned_) return;
    files_.clear();
    fileIds_.clear();
    files_.reserve(listed.files.size());
    fileIds_.reserve(listed.files.size());
    for (FolderFile& f : listed.files) {
        // The name is copied into the map before the next statement moves it into the row; the
        // other way round the key would be an emptied string.
        fileIds_.emplace(f.name, std::make_pair(f.dev, f.ino));
        files_.push_back(FileRow(std::move(f.name), f.size, f.dsize));
    }
    SortFiles();
    mode_ = Mode::kFiles;
    form_->ShowInBox(folder_);
    ShowList(files_, RowNamed(files_, current_));
    ShowAccessibleState();
}

// Largest first by the figure shown, equal sizes by name. Names are unique within a folder, so the
// order is the same on each sort: 5 "b", 9 "c", 5 "a" becomes c, a, b.
void FileViews::SortFiles() {
    const bool byBlocks = allocated();
    std::sort(files_.begin(), files_.end(), [byBlocks](const TDSizeRec& a, const TDSizeRec& b) {
        const int64_t x = byBlocks ? a.dsize : a.size;
        const int64_t y = byBlocks ? b.dsize : b.size;
        return x != y ? x > y : a.name < b.name;
    });
}

// True means the press was dealt with here; false leaves the row to the caller, as for a folder
// row. In the list of files a press does nothing but is still taken.
bool FileViews::OpenRow(int row) {
    const GridPanel* grid = form_->GridPanel1;
    if (mode_ == Mode::kFiles) return true;
    if (row < 0 || row >= grid->RowCount()) return mode_ == Mode::kLargest;
    if (mode_ == Mode::kLargest) {
        const std::string& path = grid->Row(row).name;
        const size_t slash = path.rfind('/');
        std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        // With largestOf_ "/home/u" and the row "docs/a.pdf", the file is "a.pdf" and the folder
        // "/home/u/docs". Both are copies, needed because path refers into the grid, which
        // ShowFolderRows clears.
        const std::string folder =
            slash == std::string::npos ? largestOf_ : JoinPath(largestOf_, path.substr(0, slash));
        mode_ = Mode::kFolders;
        ShowAccessibleState();
        if (folder == form_->scanned_) {
            // The folder rows fill the window until the worker's list arrives.
            ShowFolderRows(0);
            OpenFiles(std::move(file));
        } else {
            pendingFolder_ = folder;
            pendingFile_ = std::move(file);
            form_->GoTo(folder, false);
        }
        return true;
    }
    if (grid->Row(row).isFolder) return false;
    OpenFiles();
    return true;
}

// Leaves the list of files for the folder rows, and returns false in the other modes, having done
// nothing.
bool FileViews::Close() {
    if (mode_ != Mode::kFiles) return false;
    // A listing still on its way would otherwise bring the files back after they were closed.
    ++tag_;
    mode_ = Mode::kFolders;
    const DirRecList& rows = form_->DirRec;
    const auto files =
        std::find_if(rows.begin(), rows.end(), [](const TDSizeRec& r) { return !r.isFolder; });
    // Goes back to the row the list was opened from, the one that is not a folder. It can be
    // absent from DirRec while it holds no bytes by the figure shown, and then the first row is
    // taken.
    ShowFolderRows(files == rows.end() ? 0 : static_cast<int>(files - rows.begin()));
    ShowAccessibleState();
    return true;
}

void FileViews::ToggleLargest() {
    // Drops a listing under way and a folder still pending; either would replace the view just
    // chosen when it came through.
    ++tag_;
    pendingFolder_.clear();
    if (mode_ == Mode::kLargest) {
        mode_ = Mode::kFolders;
        ShowFolderRows(0);
    } else {
        form_->MapView1->SetShowing(false);
        mode_ = Mode::kLargest;
        LargestOfExport();
        ShowList(largestOf_ == form_->scanned_ ? Largest() : kNoFiles, 0);
    }
    ShowAccessibleState();
}

void FileViews::LargestOfExport() {
    // Taken from the export's entries when first asked for, beside the window: a step inside
    // the export need not go through all the files below it.
    const std::shared_ptr<const ExportTree> exported = form_->export_;
    if (form_->exportFile_.empty() || !exported) return;
    // The lists held are reused only if they are of this folder and came from this very export.
    // largestFrom_ is a weak pointer, so it does not keep a replaced export in memory, and once
    // that is gone lock gives null and the lists are taken anew.
    if (largestOf_ == form_->scanned_ && largestFrom_.lock() == exported) return;
    auto names = NamesBelow(form_->exportFile_, form_->scanned_);
    if (!names) return;
    // Counted apart from tag_, so opening or closing a list of files does not throw away this
    // longer walk.
    const uint64_t tag = ++largestTag_;
    try {
        ScanController::StartWorker([mailbox = mailbox_, this, tag, exported,
                                     folder = form_->scanned_, names = std::move(*names)] {
            auto largest = std::make_shared<LargestFiles>();
            largest->folder = folder;
            try {
                TopFiles top(LargestFiles::kCount), dtop(LargestFiles::kCount);
                // One pass fills both rankings, by length and by allocated bytes, so F7 needs no
                // second walk. If it returns false both lists stay empty.
                if (OfferLargestInExport(*exported, names, top, dtop)) {
                    largest->lengths = top.Largest();
                    largest->allocated = dtop.Largest();
                }
            } catch (const std::bad_alloc&) {
                largest->lengths.clear();
                largest->allocated.clear();
            }
            mailbox->Post([this, tag, exported, largest] {
                if (tag != largestTag_ || exported != form_->export_) return;
                SetLargest(*largest);
                // Has to follow SetLargest, which resets largestFrom_.
                largestFrom_ = exported;
            });
        });
    } catch (const std::system_error& e) {
        form_->ShowError("スレッド作成エラー: " + e.code().message());
    }
}

// Takes over the folder and paths, leaving the argument emptied. Clearing largestFrom_ marks the
// lists as not from an export until the caller says otherwise.
void FileViews::SetLargest(LargestFiles& largest) {
    largestFrom_.reset();
    largestOf_ = std::move(largest.folder);
    largest_.clear();
    dlargest_.clear();
    largest_.reserve(largest.lengths.size());
    dlargest_.reserve(largest.allocated.size());
    for (TopFiles::File& f : largest.lengths)
        largest_.push_back(FileRow(std::move(f.path), f.size, 0));
    // Here f.size is the allocated bytes, stored as both figures so that the row's text shows
    // them. The rows by length above get 0 instead, their allocated bytes being unknown.
    for (TopFiles::File& f : largest.allocated)
        dlargest_.push_back(FileRow(std::move(f.path), f.size, f.size));
    if (mode_ == Mode::kLargest && largestOf_ == form_->scanned_) ShowList(Largest(), 0);
    ShowAccessibleState();
}

// Brings the view in line with the scanned folder, the figure shown and the lists held. A pending
// folder comes first and is cleared before its files are opened, so that the next call does not
// open them again.
void FileViews::Refresh() {
    if (!pendingFolder_.empty() && pendingFolder_ == form_->scanned_) {
        pendingFolder_.clear();
        OpenFiles(std::exchange(pendingFile_, {}));
        return;
    }
    if (mode_ == Mode::kFiles && folder_ != form_->scanned_) {
        mode_ = Mode::kFolders;
        ShowAccessibleState();
    }
    if (mode_ == Mode::kFiles) {
        SortFiles();
        ShowList(files_, RowNamed(files_, current_));
    } else if (mode_ == Mode::kLargest) {
        // May start a worker, so the list can be empty at first; SetLargest shows the rows when
        // they arrive.
        LargestOfExport();
        const DirRecList& list = largestOf_ == form_->scanned_ ? Largest() : kNoFiles;
        ShowList(list, RowNamed(list, current_));
    }
}

// Drops what belonged to the folder before. A pending folder survives only if this scan is the one
// meant to reach it, and the largest files stay chosen across scans while a list of files ends.
void FileViews::NewScan(const std::string& dirname) {
    ++tag_;
    if (dirname != pendingFolder_) pendingFolder_.clear();
    if (mode_ == Mode::kFiles) {
        mode_ = Mode::kFolders;
        ShowAccessibleState();
    }
}

void FileViews::ShowList(const DirRecList& list, int current) {
    GridPanel* grid = form_->GridPanel1;
    const bool byBlocks = allocated();
    const std::string& folder = mode_ == Mode::kFiles ? folder_ : largestOf_;
    // The total passed matches the figure shown, allocated bytes or lengths, so that rows and
    // total are in the same measure.
    grid->SetRows(&list, byBlocks ? form_->AllDSize : form_->AllSize, folder, byBlocks, true);
    grid->SetHeight(GridPanel::kGrowthPerRow * grid->RowCount());
    // The map gets the files as plain rows, without a kept tree. For the largest files it is left
    // alone, as the two are not shown together.
    if (mode_ == Mode::kFiles)
        form_->MapView1->ShowFolder(nullptr, nullptr, {}, folder, list, byBlocks);
    if (grid->RowCount() > 0)
        form_->ScrollBox1->SetCurrentRow(std::clamp(current, 0, grid->RowCount() - 1));
}

// Expects mode_ to be kFolders already. The grid is emptied and its height set to 0 before AddInfo
// fills it from the form's DirRec again.
void FileViews::ShowFolderRows(int current) {
    GridPanel* grid = form_->GridPanel1;
    grid->Clear();
    grid->SetHeight(0);
    form_->AddInfo();
    form_->ShowMap();
    if (grid->RowCount() > 0) form_->ScrollBox1->SetCurrentRow(std::max(current, 0));
}

void FileViews::ShowAccessibleState() {
    QWidget* rows = form_->ScrollBox1;
    QString name;
    QString description;
    if (mode_ == Mode::kLargest) {
        name = tr("Largest files");
        const bool unkept =
            !form_->exportFile_.empty() && form_->export_ && !form_->export_->files.held();
        description = unkept ? tr("The export holds too many files to keep")
                      : largestOf_ == form_->scanned_
                          ? tr("The largest files below the folder, largest first")
                          : tr("Known when the scan ends");
    } else if (mode_ == Mode::kFiles) {
        name = tr("Files of the folder");
    }
    // The rows' own name is saved only on the way from folder rows to a named list. Saving it
    // again between the largest files and a folder's files would keep one of those names as the
    // one to restore.
    if (!named_ && !name.isEmpty()) rowsName_ = rows->accessibleName();
    if (name.isEmpty() && !named_) return;
    named_ = !name.isEmpty();
    rows->setAccessibleName(named_ ? name : rowsName_);
    rows->setAccessibleDescription(description);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(rows, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

bool FileViews::eventFilter(QObject* watched, QEvent* event) {
    // The map is coming up over the largest files, so they give way to the folder rows. mode_
    // changes first, so a further Show event during the refill finds nothing to do; the event
    // itself still goes on to the map.
    if (event->type() == QEvent::Show && watched == map_ && mode_ == Mode::kLargest) {
        mode_ = Mode::kFolders;
        ShowFolderRows(0);
        ShowAccessibleState();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ombrel
