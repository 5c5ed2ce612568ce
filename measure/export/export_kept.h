#pragma once
// An export file opened for moving around in it, as the window does after a scan: its folders
// read once into a kept tree, rows of any folder in it answered from that tree, and from the
// file again only for folders the tree's ceiling left out.
//
// Paths inside an export are the file's path followed by steps below its root
// ("/srv.json/lib/x"; ExportStep in export_read.h for a name the export repeats): no real folder
// can lie below a regular file, so they never mean anything on the disk.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measure/export/export_files.h"
#include "measure/export/export_read.h"
#include "measure/kept/kept.h"
#include "measure/walk/progress.h"
#include "measure/walk/scan.h"

namespace ombrel {

struct ExportTree {
    std::string file;  // as it was given
    // Null when not even the root fitted the ceiling.
    std::shared_ptr<const KeptTree> tree;
    // Folders less deep than this (the root at 0) hold all their subfolders in the tree.
    uint32_t fullDepth = 0;
    std::optional<uint64_t> timestamp;  // when it was made, seconds since 1970, if it says
    // Allocated bytes ("dsize") as the walk with both sums counts them: the tree's folders hold
    // them as rows; beside them, per folder of the tree, its loose files' (the "Files" row),
    // and what the root's rows count more than their total: inodes named in several rows.
    std::vector<int64_t> dfiles;
    int64_t overcount = 0;
    ExportFiles files;  // the regular files, per folder of the tree
};

// A regular file on path, or on the part of it before names that follow it.
struct ExportPlace {
    std::string file;
    std::vector<std::string> names;  // steps below the export's root; "." dropped, ".." resolved
};

// Where path names a regular file, or names below one; nullopt otherwise (also for a ".." that
// leaves the file). Calls stat on each leading part of path: blocking, so not on a UI thread.
std::optional<ExportPlace> FindExportFile(const std::string& path);

struct OpenedExport {
    std::shared_ptr<const ExportTree> tree;
    ScanResult result;  // rows of place.names, kept = null
};

// Reads place.file into a tree and answers place.names from it. Nullopt when the file is no
// export at all: not a regular file, unreadable, or not starting as one does ("[1,"). Throws
// ExportError when it starts as one but cannot be read to its end (ExportNotFound when names
// are not in it), ExportStopped when stop is requested. progress counts the files read. With
// files, the tree keeps its regular files too (ExportTree::files); without, none are held.
std::optional<OpenedExport> OpenExport(const ExportPlace& place, const std::string& separator,
                                       const ScanStop* stop = nullptr,
                                       ScanProgress* progress = nullptr,
                                       size_t ceiling = kKeptCeiling, bool files = false);

// The rows of the folder at names (steps) below tree's root, numbered by NumberEqualNames: from
// the tree, or, for a folder left out of it, from a new read of the file. Throws ExportError
// (ExportNotFound when not there).
ScanResult RowsInExport(const ExportTree& tree, const std::vector<std::string>& names,
                        const std::string& separator);

}  // namespace ombrel
