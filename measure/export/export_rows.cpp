// Rows from an export: the walk's rules applied to what it recorded.
#include <cstdint>
#include <string>
#include <string_view>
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
        if (depth_ == 1) {
            where_.assign(f.name);
            rootLen_ = where_.size();
        } else {
            AppendName(f.name);
        }
        named_.push_back(false);
        if (!Inside()) return;
        if (f.readError) NotRead();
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
        // Names hold no '/': the last one is what follows the last '/' after the root's name.
        where_.resize(depth_ > 2 ? where_.rfind('/') : depth_ == 2 ? rootLen_ : 0);
        named_.pop_back();
        if (skipFrom_ == depth_) skipFrom_ = 0;
        if (matched_ == depth_ - 1 && depth_ > 1) --matched_;
        --depth_;
    }

    ScanResult Result(const std::string& decimalSeparator) {
        sums_.push_back(loose_);
        ScanResult result = RowsOf(names_, sums_, decimalSeparator);
        result.unreadable = notRead_.unreadable;
        result.firstUnreadable = std::move(notRead_.firstUnreadable);
        return result;
    }
    bool found() const { return found_; }

private:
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
    // The path of the open folder: the root's name, then names; whether each open folder has
    // been counted as not read.
    std::string where_;
    size_t rootLen_ = 0;
    std::vector<bool> named_;
    ScanResult notRead_;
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
