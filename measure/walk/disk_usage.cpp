/*
 * Turns the block counts of statx into bytes, for a walk's entries and for the root's rows. Count
 * adds an entry to the caller's sum, passing non-folders through Linked and, when they have
 * several names, Claim. RowsOwnBlocks supplies the blocks of row folders and links that Count
 * skips in the root. The overcount is complete only once all counting is done.
 */
#include "measure/walk/disk_usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "measure/fs/listing.h"
#include "measure/fs/refused.h"
#include "measure/saturating.h"

namespace ombrel {
namespace {

// Flags 0 follow the link; a dangling one gives false, so Count treats it as a loose entry.
bool LeadsToFolder(int dirFd, const char* name) {
    struct stat st;
    return StatAt(dirFd, name, 0, st) && S_ISDIR(st.st_mode);
}

}  // namespace

DiskUsage::Entry DiskUsage::Count(int dirFd, const char* name, uint32_t row, bool inRoot,
                                  int64_t& sum, int64_t& files, int sync, struct statx& stx,
                                  int64_t* fileBytes) {
    constexpr unsigned kMask = STATX_TYPE | STATX_NLINK | STATX_INO | STATX_BLOCKS | STATX_MTIME;
    if (!StatEntry(dirFd, name, kMask, stx, sync)) return Entry::kFailed;
    const bool dir = S_ISDIR(stx.stx_mode);
    if (inRoot && (dir || (S_ISLNK(stx.stx_mode) && LeadsToFolder(dirFd, name))))
        return Entry::kSkipped;
    const dev_t dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    if (dir && oneFs_ && dev != rootDev_) return Entry::kSkipped;  // as du -x: a mount point is 0
    int64_t bytes = static_cast<int64_t>(stx.stx_blocks) * 512;
    if (fileBytes && S_ISREG(stx.stx_mode)) *fileBytes = bytes;
    // A folder's link count may rise with its subfolders, so it is no sign of a second name.
    if (!dir) bytes = Linked(row, dev, stx.stx_ino, stx.stx_nlink, bytes);
    sum = SaturatingAdd(sum, bytes);
    // Counts names, not inodes: a file whose bytes came to 0 in Linked still adds one.
    if (S_ISREG(stx.stx_mode)) ++files;
    return dir ? Entry::kFolder : Entry::kCounted;
}

int64_t DiskUsage::Claim(uint32_t row, dev_t dev, ino_t ino, int64_t bytes) {
    const InodeSet::Claim claim = inodes_.Take(row, dev, ino);
    if (!claim.row) return 0;
    // With 8192 bytes named in rows 0 and 2, both rows get 8192 and the overcount grows by 8192; a
    // second name in row 0 gets 0.
    if (!claim.total) overcount_.fetch_add(bytes, std::memory_order_relaxed);
    return bytes;
}

std::vector<int64_t> DiskUsage::RowsOwnBlocks(int rootFd, const std::vector<std::string>& dc,
                                              int sync) const {
    std::vector<int64_t> own(dc.size());
    for (size_t i = 0; i < dc.size(); ++i) {
        const std::string name(FileNamePart(dc[i]));
        struct statx stx;
        // A row skipped here keeps its 0, so own stays index for index with dc.
        if (name.empty() || !Statx(rootFd, name.c_str(), AT_SYMLINK_NOFOLLOW | sync,
                                   STATX_TYPE | STATX_BLOCKS, stx))
            continue;
        if (oneFs_ && S_ISDIR(stx.stx_mode) &&
            makedev(stx.stx_dev_major, stx.stx_dev_minor) != rootDev_)
            continue;
        own[i] = static_cast<int64_t>(stx.stx_blocks) * 512;
    }
    return own;
}

}  // namespace ombrel
