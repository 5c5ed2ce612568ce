// Rows from an export: the walk's rules applied to what it recorded.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "measure/export/export_read.h"
#include "measure/walk/walk_visitor.h"

namespace ombrel {
namespace {

// The walk's rules on the export, for the folder at path.
class RowsHandler : public ExportHandler {
public:
    explicit RowsHandler(const std::vector<std::string>& path) : seen_(path.size(), 0) {
        path_.reserve(path.size());
        for (const std::string& step : path) path_.push_back(SplitExportStep(step));
    }

    void Enter(const ExportEntry& f) override {
        ++depth_;                           // the root is at 1
        const uint64_t level = depth_ - 1;  // below the root
        if (Meets(f.name, level)) matched_ = level;
        if (matched_ == level && level < path_.size()) seen_[level] = 0;
        if (depth_ == 1) {
            where_.assign(f.name);
            rootLen_ = where_.size();
        } else {
            AppendName(f.name);
        }
        named_.push_back(false);
        devs_.push_back(f.hasDev ? f.dev : devs_.empty() ? 0 : devs_.back());
        if (!Inside()) return;
        if (f.readError) NotRead();
        if (level == path_.size()) {
            found_ = true;
            return;
        }
        const int64_t own = Add(0, f.dsize);
        if (level == path_.size() + 1) {
            names_.emplace_back(f.name);
            sums_.push_back(0);
            dsums_.push_back(own);
        } else if (skipFrom_ == 0) {  // a dot folder not entered counts its own
            dsums_.back() = Add(dsums_.back(), f.dsize);
        }
        // Not entered by the rules: a dot folder below a row, or one excluded.
        if (skipFrom_ == 0 &&
            (!f.excluded.empty() || (level > path_.size() + 1 && f.name[0] == '.')))
            skipFrom_ = depth_;
    }

    void Item(const ExportEntry& e) override {
        // The path ends at an entry a listing shows as a folder that the export did not enter
        // (a link to one, another file system): no rows.
        if (e.Listed() && Meets(e.name, depth_) && depth_ == path_.size()) found_ = true;
        if (e.readError && Inside()) {
            if (e.Listed()) {  // a folder the export did not enter
                const size_t cut = where_.size();
                AppendName(e.name);
                Count();
                where_.resize(cut);
            } else {  // an entry its folder could not look at: the folder was not read in full
                NotRead();
            }
        }
        if (!Inside() || skipFrom_ != 0) return;
        const uint64_t level = depth_ - 1;
        // Allocated: every entry's, a listed one's its own, an inode once per row.
        const bool counted = e.Listed() || e.excluded.empty();
        int64_t bytes = counted ? Add(0, e.dsize) : 0;
        if (level == path_.size()) {
            if (e.Listed()) {
                names_.emplace_back(e.name);
                sums_.push_back(0);
                dsums_.push_back(bytes);
                return;
            }
            if (bytes > 0 && (e.hlnkc || e.nlink > 1) && e.ino != 0)
                bytes = Claim(UINT64_MAX, e.hasDev ? e.dev : devs_.back(), e.ino, bytes);
            dloose_ = Add(dloose_, bytes);
            if (e.Regular()) loose_ = Add(loose_, e.asize);
        } else {
            if (bytes > 0 && !e.Listed() && (e.hlnkc || e.nlink > 1) && e.ino != 0)
                bytes = Claim(dsums_.size() - 1, e.hasDev ? e.dev : devs_.back(), e.ino, bytes);
            dsums_.back() = Add(dsums_.back(), bytes);
            if (e.Regular()) sums_.back() = Add(sums_.back(), e.asize);
        }
    }

    void Leave() override {
        // Names hold no '/': the last one is what follows the last '/' after the root's name.
        where_.resize(depth_ > 2 ? where_.rfind('/') : depth_ == 2 ? rootLen_ : 0);
        named_.pop_back();
        devs_.pop_back();
        if (skipFrom_ == depth_) skipFrom_ = 0;
        if (matched_ == depth_ - 1 && depth_ > 1) --matched_;
        --depth_;
    }

    ScanResult Result(const std::string& decimalSeparator) {
        sums_.push_back(loose_);
        dsums_.push_back(dloose_);
        ScanResult result = RowsOf(names_, sums_, decimalSeparator, &dsums_);
        result.AllDSize -= std::min(overcount_, result.AllDSize);
        result.unreadable = notRead_.unreadable;
        result.firstUnreadable = std::move(notRead_.firstUnreadable);
        return result;
    }
    bool found() const { return found_; }

private:
    // Whether an entry listed as a folder at level (1 below the root) is the next step of path
    // there, its parent being the step before; counts the entries of that name met so far.
    bool Meets(std::string_view name, uint64_t level) {
        if (level < 1 || level > path_.size() || matched_ != level - 1 ||
            name != path_[level - 1].first)
            return false;
        return seen_[level - 1]++ == path_[level - 1].second;
    }
    // In the wanted folder or below it.
    bool Inside() const { return matched_ == path_.size() && depth_ - 1 >= path_.size(); }
    void AppendName(std::string_view name) {
        if (where_.empty() || where_.back() != '/') where_ += '/';
        where_.append(name);
    }
    // The open folder was not read in full; it counts once.
    void NotRead() {
        if (named_.back()) return;
        named_.back() = true;
        Count();
    }
    void Count() {
        if (notRead_.firstUnreadable.size() < ScanResult::kUnreadableKept)
            notRead_.firstUnreadable.push_back({where_, 0});
        ++notRead_.unreadable;
    }
    // bytes when the inode is not counted in that row yet, else 0.
    int64_t Claim(uint64_t row, uint64_t dev, uint64_t ino, int64_t bytes) {
        if (!claimed_.insert({row, dev, ino}).second) return 0;
        if (!anyRow_.insert({0, dev, ino}).second) overcount_ = Add(overcount_, bytes);
        return bytes;
    }
    static int64_t Add(int64_t sum, uint64_t bytes) {
        const int64_t b = bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
        int64_t r;
        return __builtin_add_overflow(sum, b, &r) ? INT64_MAX : r;
    }

    std::vector<std::pair<std::string_view, uint32_t>> path_;
    std::vector<uint32_t> seen_;  // per step: entries of its name met in the folder before it
    uint64_t depth_ = 0;
    uint64_t matched_ = 0;   // how many names of path the open folders match
    uint64_t skipFrom_ = 0;  // the depth from which nothing counts, 0 when counting
    bool found_ = false;
    std::vector<std::string> names_;
    std::vector<int64_t> sums_;
    int64_t loose_ = 0;
    std::vector<int64_t> dsums_;  // allocated alike
    int64_t dloose_ = 0;
    std::vector<uint64_t> devs_;  // of the open folders
    // Row, device and inode of the files of several names counted, in their row and in any.
    std::set<std::tuple<uint64_t, uint64_t, uint64_t>> claimed_, anyRow_;
    int64_t overcount_ = 0;
    // The path of the open folder: the root's name, then names; whether each open folder has
    // been counted as not read.
    std::string where_;
    size_t rootLen_ = 0;
    std::vector<bool> named_;
    ScanResult notRead_;
};

}  // namespace

std::string ExportStep(std::string_view name, uint32_t nth) {
    std::string step(name);
    if (nth > 0) {
        step += '\0';
        step += std::to_string(nth);
    }
    return step;
}

std::pair<std::string_view, uint32_t> SplitExportStep(std::string_view step) {
    const size_t nul = step.find('\0');
    if (nul == std::string_view::npos) return {step, 0};
    uint32_t nth = 0;
    const char* const end = step.data() + step.size();
    const auto [at, ec] = std::from_chars(step.data() + nul + 1, end, nth);
    // A step no export can hold meets nothing: a name with a NUL in it.
    if (ec != std::errc() || at != end) return {step, 0};
    return {step.substr(0, nul), nth};
}

void NumberEqualNames(DirRecList& rows) {
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto before = [&](uint32_t a, uint32_t b) {
        return std::tie(rows[a].isFolder, rows[a].name) < std::tie(rows[b].isFolder, rows[b].name);
    };
    // Rows from the kept folders come sorted by name already.
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    for (size_t k = 0; k < order.size(); ++k) {
        TDSizeRec& r = rows[order[k]];
        const TDSizeRec* prev = k > 0 ? &rows[order[k - 1]] : nullptr;
        r.nth = prev && prev->isFolder == r.isFolder && prev->name == r.name ? prev->nth + 1 : 0;
    }
}

ScanResult ImportRows(int fd, const std::vector<std::string>& path,
                      const std::string& decimalSeparator) {
    RowsHandler rows(path);
    ReadExport(fd, rows);
    if (!rows.found()) throw ExportNotFound();
    ScanResult result = rows.Result(decimalSeparator);
    NumberEqualNames(result.rows);
    return result;
}

}  // namespace ombrel
