#pragma once
// The measuring half of a scan, and the size walk under it.
//
// Threads: GetDirectories (listing.h) and MeasureScan may run on any thread; MeasureScan blocks
// its caller until every worker it started has ended and every descriptor it opened is closed.
// ScanStop::Request may be called from any thread at any time; a running MeasureScan notices it
// within one directory entry per worker and returns promptly with stopped set.
//
// Moving between folders with a kept tree (drill-down, up, back, forward in the window):
//  1. A scan the user asks for (accept button, F4, Enter) runs MeasureScan with keep on a
//     worker; the UI thread holds on to its result.kept.
//  2. To show another folder, list it and call AnswerFromKept with the tree held, both on a
//     worker: either may wait on the file system. When it gives no rows, run MeasureScan with
//     keep and from = the tree held, which takes from the tree what it can and walks the rest.
//     Rows that came from the tree (AnswerFromKept's, or MeasureScan's with fromKept set) may
//     be older than the disk: show them at once, then check them with MeasureScan with keep,
//     no tree and graftInto = the tree held, and show what it finds.
//  3. A scan that ends unstopped gives the tree to hold from then on in result.kept: the same
//     one after a move inside it, a grown one after going up to its root's parent, the one
//     held with dirname's folders walked anew after a check inside it, a fresh one
//     elsewhere, none for a path no tree can answer (drop the old one then). A stopped scan
//     gives none; keep holding the old one.
// A tree is never changed once made, so the UI thread and any number of scans may read one at
// the same time. Progress figures count what is walked, not what comes from a tree.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/dir_rec.h"
#include "measure/kept/kept.h"
#include "measure/walk/exclude.h"
#include "measure/walk/progress.h"
#include "measure/walk/top_files.h"

namespace ombrel {

class ScanStop {
public:
    void Request() { flag_.store(true, std::memory_order_relaxed); }
    bool Requested() const { return flag_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

struct MeasureOptions {
    unsigned jobs = 0;                 // worker threads; 0 = four per online processor, <= 64
    const ScanStop* stop = nullptr;    // may be null
    std::string decimalSeparator;      // for the size texts; empty = DecimalSeparator() now
    ScanProgress* progress = nullptr;  // may be null; must outlive the call
    // Test seam: called on a worker thread before a folder is read, with its own name.
    std::function<void(std::string_view name)> onFolder;

    // Keep the folders the scan meets, for later scans to answer from: ScanResult::kept. Each
    // worker records the folders it finds in an arena of its own; the tree is built once the
    // walk has ended.
    bool keep = false;
    // A tree an earlier scan kept. When dirname is its root or a folder read below it, the
    // scan takes the subfolders' sums and the loose files from it and walks only the rest: dot
    // folders the walk rules did not enter there, folders the tree does not know (made since,
    // or left out by the ceiling). When dirname is the root's parent, the root's row comes
    // from the tree and only its siblings and the loose files are walked. Else it is not used.
    // A folder the tree knows by another device or inode than it has now counts as unknown;
    // dirname itself so, the whole tree is not used.
    // Paths are matched by their names, trailing and doubled slashes aside: one with a "." or
    // ".." name matches nothing, and a relative one only relative ones (from the same working
    // folder, which the caller keeps).
    std::shared_ptr<const KeptTree> from;
    // With keep and no from: the tree held, whose figures for dirname the scan checks. When
    // dirname is a folder read below its root, result.kept is that tree with dirname's folders
    // replaced by the walked ones and its ancestors' sums following; else, or when that would
    // pass half the ceiling, the walked folders alone, as without it.
    std::shared_ptr<const KeptTree> graftInto;
    // Test seam: what keeping may take (kKeptCeiling).
    size_t keepCeiling = kKeptCeiling;

    // Rules of the command line; the defaults are the window's. With any of them set but all,
    // from and graftInto are ignored, since a tree they hold records sums under the default
    // rules; keep keeps a tree of the rules' sums (KeptTree::ruled, each folder's whole as a row
    // of its parent would count it), for a picture of this walk, and no later scan answers from
    // it. A tree kept with all answers only scans with all (KeptTree::all), and the other way
    // round.
    bool all = false;  // enter folders whose names begin with "." at every depth
    // Allocated bytes (st_blocks x 512) of every entry below a row, folders and links
    // included, the row's own folder too; an inode with several names counts once per row,
    // and once in AllSize, which may then be less than the rows' sum.
    bool diskUsage = false;
    // Lengths as without rules, and beside them the allocated bytes that diskUsage would give
    // each row (TDSizeRec::dsize, ScanResult::AllDSize), in the same walk, kept too. Ignored
    // with any rule of the command line but all.
    bool bothSums = false;
    bool oneFileSystem = false;  // enter no folder on another device than dirname's
    // Look at every entry the rules count, links, devices and dot folders not entered too
    // (one statx each), so that each row's count and newest time are du's to the entry;
    // without it those entries count but tell no time.
    bool lookAtAll = false;
    const Exclusions* exclude = nullptr;  // entries neither counted nor entered; may be null

    // Collects the largest of the files the rows count (with disk usage, by their blocks; a
    // file with several names under each). Only what is walked is offered: with from, the list
    // is whole only when the result did not come partly from the tree (fromKept unset).
    TopFiles* top = nullptr;
    // With top and bothSums: the largest by their own allocated bytes, beside; files with no
    // blocks are left out.
    TopFiles* dtop = nullptr;

    bool OwnRules() const { return all || Ruled(); }
    // Looking at all counts what the rules count, but the times it tells are not a kept tree's.
    bool Ruled() const {
        return diskUsage || oneFileSystem || lookAtAll || (exclude && !exclude->empty());
    }
};

// A folder the walk could not open or read, with the errno that said why.
struct Unreadable {
    // In place of an errno: a mount that shows again a folder the walk is in (a bind mount of
    // an ancestor below itself), not entered, as du does not.
    static constexpr int kWalkedAbove = -1;
    std::string path;  // dirname joined with the names below it
    int error = 0;
};

struct ScanResult {
    DirRecList rows;        // one per entry of dc, in dc's order, then "Files" when above 0
    int64_t AllSize = 0;    // the saturated sum of the rows
    int64_t AllDSize = 0;   // with bothSums: allocated, each inode once, as with diskUsage
    bool stopped = false;   // a stop request cut the walk short; rows and total are partial
    bool fromKept = false;  // some figures came from `from`, not from the disk
    // Entries and the newest time below all rows (TDSizeRec::count, ::newest): an inode with
    // several names once, though in more than one row; the loose files' beside, which count
    // even when they hold no bytes and have no row. From a kept tree the loose files' time is
    // not known (kNoTime), and their count holds what the ceiling left out there.
    uint64_t AllCount = 0;
    int64_t AllNewest = kNoTime;
    uint64_t looseCount = 0;
    int64_t looseNewest = kNoTime;
    // With keep, the tree to pass as `from` next: from itself when dirname lay inside it; a new
    // tree rooted at dirname otherwise (the old one grafted in when dirname was its root's
    // parent). Null when the scan was stopped, when dirname could not be read, when its path
    // holds a "." or ".." name, which no later path is matched against, and when not even the
    // root fits the ceiling.
    std::shared_ptr<const KeptTree> kept;
    // Folders below dirname that could not be opened or read (vanished ones aside), and the
    // first few of them in the order the workers met them. Their content counts 0.
    int64_t unreadable = 0;
    std::vector<Unreadable> firstUnreadable;
    static constexpr size_t kUnreadableKept = 5;
};

// Measures every folder of dc (as GetDirectories returned them for dirname) with the full
// walk, and the regular files lying directly in dirname. Rows stay in dc's order; sort them
// with SortRec. Throws std::system_error, never with a partial figure passed off as exact:
// ENOMEM on exhausted memory, EMFILE or ENFILE when not even one worker can open a folder,
// and the refusal itself when a syscall filter refuses every way to read folders, learn
// lengths or tell a pseudo file system. Out of threads, fewer workers walk, the caller's
// thread alone at the least.
ScanResult MeasureScan(const std::string& dirname, const std::vector<std::string>& dc,
                       const MeasureOptions& options = {});

// The rows of MeasureScan(dirname, dc) with from = tree when the tree answers them all, without
// walking anything: no thread, no folder opened, no hook called; kept is tree. Nullopt when
// something must be walked, which MeasureScan with from = tree then does. It looks up dc's
// names in the tree, calls stat on dirname and lstat on each listed subfolder, so that a folder
// replaced since (by a link, another folder, a mount placed over it: another device or inode
// than the walk met) is walked, not answered with the old figures: blocking file-system I/O,
// so not on a UI thread. Loose files cannot be checked so: the check walk is for them. An empty
// separator means DecimalSeparator() now. all as MeasureOptions::all: a tree kept without it
// answers nothing with it, and the other way round.
std::optional<ScanResult> AnswerFromKept(const std::shared_ptr<const KeptTree>& tree,
                                         const std::string& dirname,
                                         const std::vector<std::string>& dc,
                                         const std::string& decimalSeparator = {},
                                         bool all = false);

// Walk rules: only regular files count, with their length as the file system gives it now
// (not as a cache of it may still hold); links are never followed; folders whose name begins
// with "." are not entered below path; kernel pseudo file systems (found at every change of
// device, whenever mounted) and automount points not yet mounted count 0; unreadable folders count
// 0; sums saturate at INT64_MAX. Without recursion: the regular files lying directly in path.
int64_t GetDirSize(const std::string& path, bool recursive, const MeasureOptions& options = {});

}  // namespace ombrel
