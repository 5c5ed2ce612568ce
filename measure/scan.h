#pragma once
// The measuring half of a scan, and the size walk under it.
//
// Threads: GetDirectories (listing.h) and MeasureScan may run on any thread; MeasureScan blocks
// its caller until every worker it started has ended and every descriptor it opened is closed.
// ScanStop::Request may be called from any thread at any time; a running MeasureScan notices it
// within one directory entry per worker and returns promptly with stopped set.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/dir_rec.h"
#include "measure/progress.h"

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
};

struct ScanResult {
    DirRecList rows;       // one per entry of dc, in dc's order, then "Files" when above 0
    int64_t AllSize = 0;   // the saturated sum of the rows
    bool stopped = false;  // a stop request cut the walk short; rows and total are partial
};

// Measures every folder of dc (as GetDirectories returned them for dirname) with the full
// walk, and the regular files lying directly in dirname. Rows stay in dc's order; sort them
// with SortRec. Throws only on exhausted memory or threads (std::bad_alloc, std::system_error)
// and when the process runs out of descriptors (std::system_error), never with a partial
// figure passed off as exact.
ScanResult MeasureScan(const std::string& dirname, const std::vector<std::string>& dc,
                       const MeasureOptions& options = {});

// Walk rules: only regular files count, with their length; links are never followed; folders
// whose name begins with "." are not entered below path; kernel pseudo file systems and
// automount points not yet mounted count 0; unreadable folders count 0; sums saturate at
// INT64_MAX. Without recursion: the regular files lying directly in path.
int64_t GetDirSize(const std::string& path, bool recursive, const MeasureOptions& options = {});

}  // namespace ombrel
