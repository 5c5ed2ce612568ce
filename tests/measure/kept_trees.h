#pragma once
// Scans that keep, compared with fresh ones, and trees of many folders.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace ombrel::test {

using Tree = std::shared_ptr<const KeptTree>;

inline std::string Describe(const ScanResult& r) {
    std::ostringstream s;
    s << "total " << r.AllSize << (r.stopped ? " stopped" : "") << " [";
    for (const auto& row : r.rows)
        s << row.name << (row.isFolder ? "/" : "") << " " << row.size << " " << row.hsize
          << (row.hidden ? " hidden " + std::to_string(row.hidden) : "") << "; ";
    s << "]";
    return s.str();
}

inline bool SameRows(const ScanResult& a, const ScanResult& b) {
    if (a.AllSize != b.AllSize || a.stopped != b.stopped || a.rows.size() != b.rows.size())
        return false;
    for (size_t i = 0; i < a.rows.size(); ++i) {
        const TDSizeRec &x = a.rows[i], &y = b.rows[i];
        if (x.name != y.name || x.hsize != y.hsize || x.size != y.size ||
            x.isFolder != y.isFolder || x.hidden != y.hidden)
            return false;
    }
    return true;
}

// Without a tree, keeping nothing.
inline MeasureOptions Options(unsigned jobs, bool keep = false, Tree from = nullptr,
                              size_t ceiling = kKeptCeiling) {
    MeasureOptions o;
    o.jobs = jobs;
    o.decimalSeparator = ".";
    o.keep = keep;
    o.from = std::move(from);
    o.keepCeiling = ceiling;
    return o;
}

inline ScanResult Fresh(const std::string& dir, unsigned jobs) {
    return MeasureScan(dir, GetDirectories(dir), Options(jobs));
}

inline ScanResult Kept(const std::string& dir, unsigned jobs, Tree from = nullptr,
                       size_t ceiling = kKeptCeiling) {
    return MeasureScan(dir, GetDirectories(dir), Options(jobs, true, std::move(from), ceiling));
}

// Below rel, widths[0] folders, each with widths[1] of its own, and so on; a folder of level k
// is named by the k-th letter and its number ("a0", "b12") and holds a file of that many bytes.
inline void MakeLevels(TempTree& t, const std::string& rel, const std::vector<int>& widths,
                       size_t level = 0) {
    if (level == widths.size()) return;
    for (int i = 0; i < widths[level]; ++i) {
        const std::string sub = rel + "/" + static_cast<char>('a' + level) + std::to_string(i);
        t.File(sub + "/f", i);
        MakeLevels(t, sub, widths, level + 1);
    }
}

}  // namespace ombrel::test
