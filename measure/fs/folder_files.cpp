/*
 * Reads a folder in batches of directory entries, drops by entry type what cannot be a regular
 * file, and asks statx about the rest relative to the open folder.
 */
#include "measure/fs/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "measure/fs/refused.h"
#include "measure/fs/unique_fd.h"

namespace ombrel {

namespace {}  // namespace

FolderFiles ListFolderFiles(const std::string& dirname) {
    FolderFiles out;
    const UniqueFd dir{open(dirname.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    if (dir.get() < 0) {
        out.error = errno;
        return out;
    }
    const int fd = dir.get();
    constexpr size_t kBufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buf(new char[kBufferSize]);
    for (;;) {
        const long got = ReadEntries(fd, buf.get(), kBufferSize);
        // Files found before a failed read stay in the result, so a non-zero error can come with a
        // partial list.
        if (got < 0) out.error = errno;
        if (got <= 0) break;
        for (long off = 0; off < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf.get() + off);
            off += e->d_reclen;
            // Some file systems leave the type unknown; the mode from statx then decides, which
            // also drops . and .. there.
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
            struct statx stx;
            if (!StatEntry(fd, e->d_name, STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_INO,
                           stx) ||
                !S_ISREG(stx.stx_mode))
                continue;
            // statx counts blocks in 512-byte units whatever the file system's block size: 8
            // blocks give 4096.
            out.files.push_back({e->d_name, static_cast<int64_t>(stx.stx_size),
                                 static_cast<int64_t>(stx.stx_blocks) * 512,
                                 makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino});
        }
    }
    return out;
}

}  // namespace ombrel
