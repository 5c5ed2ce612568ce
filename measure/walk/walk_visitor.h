#pragma once
// The parallel walk with every entry handed to a visitor instead of summed: what an export
// needs. The walk keeps its work sharing, descriptors and long-path reopening; the visitor
// decides what each entry is, which folders are entered (dot folders too) and what is counted.
//
// Threads: each call names the worker slot (below ScanProgress::kSlots) it runs on. A slot
// handles one folder at a time: FolderBegin, its Entry calls, FolderEnd; a folder that cannot
// be entered gets FolderEnd alone. A child's calls come after its parent's FolderEnd.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "measure/walk/scan.h"

namespace ombrel {

class WalkVisitor {
public:
    struct Folder {
        uint64_t token;    // what Entry gave it; the root's from VisitTree
        uint32_t row;      // likewise
        uint32_t depth;    // 0 for the root
        int fd;            // open while it is read; -1 in a FolderEnd for a folder not entered
        int sync = 0;      // for a statx of its entries: AT_STATX_FORCE_SYNC where cached
        uint64_t dev = 0;  // the device it lies on, as the walk met it; 0 when not known
        // Below the root: the folder's own statx (basic stats) as the walk opened it, or for
        // one it could not open, as its parent lists it; null when neither could be had.
        const struct statx* stat = nullptr;
        uint64_t parentDev = 0;
    };
    struct Enter {
        bool enter = false;
        uint64_t token = 0;
        uint32_t row = 0;
        int error = 0;  // the entry could not be looked at: why (the walk names it, or its folder)
    };
    enum class End {
        kRead,        // read to the end
        kPartial,     // reading failed part way: what was met stands
        kUnreadable,  // could not be opened: gone, no permission, replaced by a link
        kNotWalked,   // a pseudo file system or an automount map, not entered
        kGone,        // listed, and gone before it could be opened
    };

    virtual ~WalkVisitor() = default;
    virtual void FolderBegin(unsigned slot, const Folder& folder) = 0;
    // One entry of the folder ("." and ".." left out); name is NUL-terminated, nameLength
    // long. automount: a folder here would mount something when entered. The child is walked
    // when the answer says enter.
    virtual Enter Entry(unsigned slot, const Folder& parent, const char* name, size_t nameLength,
                        unsigned char type, bool automount) = 0;
    virtual void FolderEnd(unsigned slot, const Folder& folder, End how) = 0;
};

// Walks the tree below dirname, root included, with the visitor; options.jobs and .stop apply.
// False when the root cannot be opened or lies on a pseudo file system (nothing is visited).
// The folders it could not read go to unreadable when given, as MeasureScan's do.
// Throws as MeasureScan does, and whatever the visitor throws.
// The rows MeasureScan makes from its listing dc (paths or bare names) and a sum per entry with
// the loose files' last: that one becomes the "Files" row when above 0; allocated bytes alike
// from dsums when given (TDSizeRec::dsize, their sum AllDSize).
// Entries and newest times alike from counts and newest when given (TDSizeRec::count, ::newest).
ScanResult RowsOf(const std::vector<std::string>& dc, const std::vector<int64_t>& sums,
                  const std::string& decimalSeparator, const std::vector<int64_t>* dsums = nullptr,
                  const std::vector<uint64_t>* counts = nullptr,
                  const std::vector<int64_t>* newest = nullptr);

bool VisitTree(const std::string& dirname, WalkVisitor& visitor, uint64_t rootToken,
               const MeasureOptions& options = {}, ScanResult* unreadable = nullptr);

}  // namespace ombrel
