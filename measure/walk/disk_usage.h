#pragma once
// The allocated bytes of a walk with disk usage: st_blocks x 512 of every entry, as du counts
// them; an inode with several names once per row, and what that leaves counted twice in the
// rows' sum, which the total gives back.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/walk/inode_set.h"

namespace ombrel {

class DiskUsage {
public:
    // With oneFileSystem, a folder on another device than rootDev counts 0 and is not entered.
    DiskUsage(bool oneFileSystem, dev_t rootDev) : oneFs_(oneFileSystem), rootDev_(rootDev) {}

    enum class Entry { kCounted, kFolder, kSkipped, kFailed };
    // One entry of the folder open at dirFd: its blocks go to sum (and a regular file to
    // files), kFolder when it is a folder to enter. In the walk's root, folders and links to
    // folders are rows, which count their own blocks: kSkipped. kFailed leaves errno. sync as
    // for StatEntry (refused.h). A regular file's blocks also go to fileBytes when given,
    // whatever its other names. The entry's statx goes to stx but for kFailed.
    Entry Count(int dirFd, const char* name, uint32_t row, bool inRoot, int64_t& sum,
                int64_t& files, int sync, struct statx& stx, int64_t* fileBytes = nullptr);

    // What a regular file or other non-folder entry of `bytes` allocated adds to row: 0 when
    // another of its names counted there already.
    int64_t Linked(uint32_t row, dev_t dev, ino_t ino, uint32_t nlink, int64_t bytes) {
        return nlink > 1 ? Claim(row, dev, ino, bytes) : bytes;
    }

    // The blocks of each of the root's rows' own entry (a folder, or a link to one).
    std::vector<int64_t> RowsOwnBlocks(int rootFd, const std::vector<std::string>& dc,
                                       int sync) const;

    // What the rows' sum holds more than the total: inodes counted in more than one row.
    int64_t overcount() const { return overcount_.load(std::memory_order_relaxed); }

private:
    int64_t Claim(uint32_t row, dev_t dev, ino_t ino, int64_t bytes);
    const bool oneFs_;
    const dev_t rootDev_;
    InodeSet inodes_;
    std::atomic<int64_t> overcount_{0};
};

}  // namespace ombrel
