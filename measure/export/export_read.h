#pragma once
// Reading the common JSON export (export_format.h), as ombrel-scan, ncdu (1.9 and later,
// extended fields included) and gdu (with or without sizes on folders) write it: a streaming
// parser that hands each entry to a handler as it is met, in the file's order, with memory
// bounded by the longest string and not by the tree; nesting of folders is no limit.
//
// Rows from an export (ExportRows): the walk's rules applied to what the export recorded, for
// the folder at any path inside it. One row per entry that a listing shows as a folder:
// folders (entered or not), entries excluded as another or a pseudo file system, and links
// marked with our key (a peer's link gives no row). A row sums the "asize" of the regular files
// below it, every name of a hard link counted, dot folders below the row not entered; the
// loose files make "Files". A folder's own sizes never count, so exports without them read the
// same; a folder gdu wrote without its entries counts their totals. Beside them, allocated
// bytes (TDSizeRec::dsize, AllDSize) from every entry's "dsize" as the walk with both sums
// counts them: a row's own folder's too, a dot folder below it by its own alone, an inode of
// several names once per row and once in the total; absent, 0.
//
// For the window: ReadExport with a handler of its own can build a kept tree in one pass (Enter
// adds a folder record, Item adds to its loose sum, Leave closes it); ImportRows answers one
// folder per pass without keeping anything.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure/walk/scan.h"

namespace ombrel {

// Why and where reading stopped: a malformed, truncated or unreadable file, another major
// version, a path not in the export.
class ExportError : public std::runtime_error {
public:
    ExportError(const std::string& message, uint64_t offset)
        : std::runtime_error(message), offset_(offset) {}
    uint64_t offset() const { return offset_; }  // bytes read before the fault

private:
    uint64_t offset_;
};

// The export holds no folder at the path asked for.
class ExportNotFound : public ExportError {
public:
    ExportNotFound() : ExportError("no such folder in the export", 0) {}
};

// One entry as the file gives it; absent keys read as 0, false or empty. The views last until
// the handler returns.
struct ExportEntry {
    std::string_view name;  // the root's: its path as written; others: one valid file name
    uint64_t asize = 0;
    uint64_t dsize = 0;
    uint64_t ino = 0;
    uint64_t nlink = 0;
    uint64_t dev = 0;
    uint64_t mtime = 0;  // seconds since 1970, when hasMtime
    bool hasDev = false;
    bool hasMtime = false;
    bool hlnkc = false;
    bool readError = false;
    bool notreg = false;
    bool folderKey = false;     // our key: the listing shows it as a folder
    std::string_view excluded;  // "pattern", "otherfs", "kernfs", "frmlnk"... or empty
    bool isFolder = false;      // written as an array: a folder with its entries
    // What a listing shows as a folder: an array, a folder excluded for its file system, or
    // an entry with our key.
    bool Listed() const;
    // A regular file: no array, no link, device or the like, nothing excluded.
    bool Regular() const { return !isFolder && !notreg && excluded.empty(); }
};

class ExportHandler {
public:
    virtual ~ExportHandler() = default;
    // When the export was made, in seconds since 1970, as its metadata gives it; before the
    // root's Enter, and only when the metadata holds a whole number there.
    virtual void Timestamp(uint64_t /*seconds*/) {}
    virtual void Enter(const ExportEntry& folder) = 0;  // the root first; entries until Leave
    // Anything written as an object; and, in an export gdu wrote, a folder written without its
    // entries but with their totals (cut at a depth) is followed by one regular file without a
    // name that holds them: their lengths, and the allocated bytes beside the folder's own.
    virtual void Item(const ExportEntry& entry) = 0;
    virtual void Leave() = 0;
};

// A read given up on a stop request.
class ExportStopped : public std::exception {};

// Reads the export on the descriptor fd to its end. Throws ExportError; the handler has seen
// what came before the fault, so a caller shows nothing of a failed read. A stop is looked at
// every 64 KiB read, so a file of few folders stops as soon as one of many: ExportStopped.
void ReadExport(int fd, ExportHandler& handler, const ScanStop* stop = nullptr);

// An export may hold two entries of one name in a folder (gdu writes one replacement character
// for any byte that is not UTF-8; a crafted file may repeat a name). A step of a path below an
// export's root names one of them: the name alone for the first, else the name, a NUL (which
// no name holds) and the entry's place among those of its name, from 0, in decimal.
std::string ExportStep(std::string_view name, uint32_t nth);
std::pair<std::string_view, uint32_t> SplitExportStep(std::string_view step);

// Sets each row's nth: its place among the rows before it that carry its name.
void NumberEqualNames(DirRecList& rows);

// The rows ombrel-scan printed for the folder at path (steps below the export's root; empty for
// the root), in the file's order, not sorted, numbered by NumberEqualNames; and the folders in it
// or below it that the export marks read_error (or that hold an entry so marked), as unreadable
// ones, without an errno. Memory grows with the deepest path, not with the tree. Throws
// ExportError, also when path is not in it.
ScanResult ImportRows(int fd, const std::vector<std::string>& path = {},
                      const std::string& decimalSeparator = {});

}  // namespace ombrel
