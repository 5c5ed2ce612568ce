#pragma once
#include "measure/dir_rec.h"

namespace ombrel {

// Negative when left comes first (larger by more than 500 bytes), positive when right does,
// 0 when the sizes are within 500 bytes. Not transitive.
int CompareSize(const TDSizeRec& left, const TDSizeRec& right);
int CompareSize(int64_t left, int64_t right);

// Largest first by CompareSize, in place. A merge sort: it only ever compares elements of the
// list and ends whatever the comparison answers; groups of sizes chained within 500 bytes come
// out largest group first, in no promised order inside a group.
// With allocated, by dsize instead.
void SortRec(DirRecList& rows, bool allocated = false);

// Most entries first, exactly; equal counts by name, a folder before the loose files.
void SortByCount(DirRecList& rows);

}  // namespace ombrel
