#pragma once
// The files lying directly in one folder, for a view of them: one listing, one statx a file.
#include <cstdint>
#include <string>
#include <vector>

namespace ombrel {

struct FolderFile {
    std::string name;   // the entry's bytes, unchanged
    int64_t size = 0;   // length
    int64_t dsize = 0;  // allocated: its blocks x 512
    // Which file the listing met, for acting on it later without mistaking another for it.
    uint64_t dev = 0;
    uint64_t ino = 0;
};

struct FolderFiles {
    std::vector<FolderFile> files;  // in the order the folder gave them
    int error = 0;                  // errno when the folder could not be opened or read to its end
};

// The regular files directly in dirname, as the walk counts them: links not followed, no
// automount triggered, an entry gone since the listing left out. Blocking file-system I/O, so
// not on a UI thread. Throws std::bad_alloc, or std::system_error where a syscall filter
// refuses every way to read a folder or look at a file (refused.h).
FolderFiles ListFolderFiles(const std::string& dirname);

}  // namespace ombrel
