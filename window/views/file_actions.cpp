// The lists of files as the actions see them: each row a file, and what a move to the trash
// takes out of them.
#include <algorithm>
#include <utility>

#include "measure/fs/listing.h"
#include "measure/map/layout.h"
#include "window/actions/action_target.h"
#include "window/grid_panel.h"
#include "window/tform1.h"
#include "window/views/file_views.h"

namespace ombrel {

namespace {

// Returns a pointer into the list, null when no row has that name. It holds only until the list is
// next changed.
const TDSizeRec* Named(const DirRecList& list, const std::string& name) {
    const auto at = std::find_if(list.begin(), list.end(),
                                 [&name](const TDSizeRec& r) { return r.name == name; });
    return at == list.end() ? nullptr : &*at;
}

// Whether path is the item at gone or lies below it.
bool Within(const std::string& path, const std::string& gone) {
    // The character after the prefix has to be a slash, so a sibling with a longer name does not
    // count: with gone "/a/b", "/a/b/c" is within, while "/a/bc" is not, as 'c' follows the
    // prefix.
    return path.size() >= gone.size() && path.compare(0, gone.size(), gone) == 0 &&
           (path.size() == gone.size() || path[gone.size()] == '/');
}

}  // namespace

ActionTarget FileViews::Target(int row) const {
    const TDSizeRec& r = form_->GridPanel1->Row(row);
    ActionTarget target;
    target.kind = ActionTarget::Kind::kFile;
    target.folder = mode_ == Mode::kFiles ? folder_ : largestOf_;
    target.relative = r.name;
    target.size = r.size;
    target.dsize = r.dsize;
    target.exported = !form_->exportFile_.empty();
    // A row from an export stops here with its name and sizes: it gets no device, inode or kept
    // folder, all of which stand for things on the disk.
    if (target.exported) return target;
    if (mode_ == Mode::kFiles) {
        if (const auto id = fileIds_.find(r.name); id != fileIds_.end()) {
            target.dev = static_cast<dev_t>(id->second.first);
            target.ino = static_cast<ino_t>(id->second.second);
        }
    } else if (allocated()) {
        // Each largest list knows one figure; the other comes from its twin, else from the
        // file when the move starts (no inode: taken then).
        const TDSizeRec* twin = Named(largest_, r.name);
        target.size = twin ? twin->size : r.dsize;
    } else {
        const TDSizeRec* twin = Named(dlargest_, r.name);
        // A row of largest_ was built with a dsize of 0, so its own figure cannot be used. Without
        // a twin the length stands in, but only if the scan counted allocated bytes at all.
        target.dsize = twin ? twin->dsize : form_->AllDSize > 0 ? r.size : 0;
    }
    const std::shared_ptr<const KeptTree>& kept = form_->kept_;
    // The kept tree is asked only about the folder scanned last. The row's name may hold a path:
    // "a/b/c.txt" is looked up as folder "a/b" below the target's folder, and a name without a
    // slash as that folder itself.
    if (kept && target.folder == form_->scanned_) {
        const size_t slash = r.name.rfind('/');
        const uint32_t holder = MapFolderAt(
            *kept, slash == std::string::npos ? target.folder
                                              : JoinPath(target.folder, r.name.substr(0, slash)));
        if (holder != kMapNoFolder && holder < kept->folders()) {
            target.kept = kept;
            target.keptFolder = holder;
        }
    }
    return target;
}

// Lists at once when the folder is the one scanned last; otherwise the form goes there first and
// Refresh opens the list. The largest files are left beforehand, so that Refresh does not show
// them again.
void FileViews::OpenFilesOf(const std::string& folder) {
    if (mode_ == Mode::kLargest) {
        mode_ = Mode::kFolders;
        ShowAccessibleState();
    }
    if (folder == form_->scanned_) return OpenFiles();
    // Noted before GoTo: NewScan keeps a pending folder only if it equals the folder it is told
    // of. The file name is emptied so that one from an earlier request does not become the current
    // row.
    pendingFolder_ = folder;
    pendingFile_.clear();
    form_->GoTo(folder, false);
}

// Takes the trashed item out of the lists held and moves current_ to a row that stays, without
// drawing anything; Refresh finds the row again by that name.
void FileViews::Trashed(const ActionTarget& target) {
    const std::string gone = target.Path();
    if (mode_ == Mode::kFiles && target.kind == ActionTarget::Kind::kFile &&
        target.folder == folder_ && target.relative.find('/') == std::string::npos) {
        const auto at = std::find_if(files_.begin(), files_.end(),
                                     [&](const TDSizeRec& r) { return r.name == target.relative; });
        if (at != files_.end()) {
            // The row after it becomes the current one, as where the file was.
            const auto next = at + 1 != files_.end() ? at + 1 : at != files_.begin() ? at - 1 : at;
            // Of a, b, c, removing b makes c current, removing c makes b current, and removing the
            // sole file leaves no name. The name is copied before the erase, which invalidates
            // next.
            current_ = next == at ? std::string() : next->name;
            files_.erase(at);
            fileIds_.erase(target.relative);
        }
    }
    if (mode_ == Mode::kLargest) {
        const DirRecList& shown = Largest();
        auto at = std::find_if(shown.begin(), shown.end(),
                               [this](const TDSizeRec& r) { return r.name == current_; });
        while (at != shown.end() && Within(JoinPath(largestOf_, at->name), gone)) ++at;
        // The walk starts at the current row and passes over the rows that go with it, as a
        // trashed folder can take several in a run. With no survivor further down current_ stays
        // as it was, and RowNamed then answers row 0.
        if (at != shown.end()) current_ = at->name;
    }
    // Both lists are cleaned whichever is shown, since F7 switches between them without a new
    // walk.
    for (DirRecList* list : {&largest_, &dlargest_})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const TDSizeRec& r) {
                                       return Within(JoinPath(largestOf_, r.name), gone);
                                   }),
                    list->end());
}

}  // namespace ombrel
