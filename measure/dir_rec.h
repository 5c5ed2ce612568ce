#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrel {

// One result row. Names are the bytes the file system gave, unchanged.
struct TDSizeRec {
    std::string name;      // the subfolder's own name, or "Files" for the loose files
    std::string hsize;     // FormatSize(size)
    int64_t size = 0;      // sum of regular-file lengths, saturated at INT64_MAX
    bool isFolder = true;  // false only for the loose-files row, so "Files/" and "Files" differ
    // Rows of one folder before this one with the same name: none on a disk, where names are
    // unique; an export may repeat one.
    uint32_t nth = 0;
    // Allocated bytes, as MeasureOptions::diskUsage counts them, when the scan collected both
    // figures (MeasureOptions::bothSums) or an export gave them; else 0.
    int64_t dsize = 0;
    // Entries below the row as du --inodes counts them: its own folder (or link), and every
    // entry below that the rules count, a dot folder not entered as one, an inode with several
    // names once.
    uint64_t count = 0;
    // The newest modification time below the row, its own folder's included, in seconds since
    // 1970; kNoTime when none was looked at.
    int64_t newest = INT64_MIN;
    // Dot folders below the row that the walk did not enter (none when it entered all).
    int64_t hidden = 0;
};

inline constexpr int64_t kNoTime = INT64_MIN;

using DirRecList = std::vector<TDSizeRec>;

inline constexpr const char* kFilesRowName = "Files";

}  // namespace ombrel
