// Rows from an export: the walk's rules applied to what it recorded.
#include <cstdint>
#include <string>
#include <vector>

#include "measure/export/export_read.h"
#include "measure/walk/walk_visitor.h"

namespace ombrel {
namespace {

// The walk's rules on the export, for the folder at path.
class RowsHandler : public ExportHandler {
public:
    explicit RowsHandler(const std::vector<std::string>& path) : path_(path) {}

    void Enter(const ExportEntry& f) override {
        ++depth_;                           // the root is at 1
        const uint64_t level = depth_ - 1;  // below the root
        if (matched_ == level - 1 && level >= 1 && level <= path_.size() &&
            f.name == path_[level - 1])
            matched_ = level;
        if (!Inside()) return;
        if (level == path_.size()) {
            found_ = true;
            return;
        }
        if (level == path_.size() + 1) {
            names_.emplace_back(f.name);
            sums_.push_back(0);
        }
        // Not entered by the rules: a dot folder below a row, or one excluded.
        if (skipFrom_ == 0 &&
            (!f.excluded.empty() || (level > path_.size() + 1 && f.name[0] == '.')))
            skipFrom_ = depth_;
    }

    void Item(const ExportEntry& e) override {
        // The path ends at an entry a listing shows as a folder that the export did not enter
        // (a link to one, another file system): no rows.
        if (!path_.empty() && matched_ + 1 == path_.size() && depth_ == path_.size() &&
            e.Listed() && e.name == path_.back())
            found_ = true;
        if (!Inside() || skipFrom_ != 0) return;
        const uint64_t level = depth_ - 1;
        if (level == path_.size()) {
            if (e.Listed()) {
                names_.emplace_back(e.name);
                sums_.push_back(0);
            } else if (e.Regular()) {
                loose_ = Add(loose_, e.asize);
            }
        } else if (e.Regular()) {
            sums_.back() = Add(sums_.back(), e.asize);
        }
    }

    void Leave() override {
        if (skipFrom_ == depth_) skipFrom_ = 0;
        if (matched_ == depth_ - 1 && depth_ > 1) --matched_;
        --depth_;
    }

    ScanResult Result(const std::string& decimalSeparator) {
        sums_.push_back(loose_);
        return RowsOf(names_, sums_, decimalSeparator);
    }
    bool found() const { return found_; }

private:
    // In the wanted folder or below it.
    bool Inside() const { return matched_ == path_.size() && depth_ - 1 >= path_.size(); }
    static int64_t Add(int64_t sum, uint64_t bytes) {
        const int64_t b = bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
        int64_t r;
        return __builtin_add_overflow(sum, b, &r) ? INT64_MAX : r;
    }

    const std::vector<std::string>& path_;
    uint64_t depth_ = 0;
    uint64_t matched_ = 0;   // how many names of path the open folders match
    uint64_t skipFrom_ = 0;  // the depth from which nothing counts, 0 when counting
    bool found_ = false;
    std::vector<std::string> names_;
    std::vector<int64_t> sums_;
    int64_t loose_ = 0;
};

}  // namespace

ScanResult ImportRows(int fd, const std::vector<std::string>& path,
                      const std::string& decimalSeparator) {
    RowsHandler rows(path);
    ReadExport(fd, rows);
    if (!rows.found()) throw ExportNotFound();
    return rows.Result(decimalSeparator);
}

}  // namespace ombrel
