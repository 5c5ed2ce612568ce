// An export's folders kept for moving around in it.
#include "measure/export/export_kept.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "measure/kept/kept_build.h"
#include "measure/walk/walk_visitor.h"

namespace ombrel {
namespace {

int64_t Saturated(int64_t sum, uint64_t bytes) {
    const int64_t b = bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
    int64_t r;
    return __builtin_add_overflow(sum, b, &r) ? INT64_MAX : r;
}

// Closes on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// A regular file read from its start, or -1. Non-blocking, so a pipe named there cannot hold
// the caller; it is refused as no regular file anyway.
int OpenRegular(const std::string& file) {
    int fd;
    do fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Begins as an export does: '[', the major version 1, ',' (JSON blanks allowed between).
bool StartsAsExport(int fd) {
    char buf[256];
    ssize_t got;
    do got = pread(fd, buf, sizeof buf, 0);
    while (got < 0 && errno == EINTR);
    static constexpr char kWant[] = {'[', '1', ','};
    size_t next = 0;
    for (ssize_t i = 0; i < got && next < sizeof kWant; ++i) {
        const char c = buf[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c != kWant[next++]) return false;
    }
    return next == sizeof kWant;
}

// The folders of an export into kept records, by the walk's rules: a folder's records hold the
// regular files lying in it; a folder past the ceiling counts in its nearest kept ancestor
// unless a dot folder lies between; excluded folders, and entries a listing shows as folders
// without entering them, are kept unread.
class TreeBuilder : public ExportHandler {
public:
    TreeBuilder(size_t ceiling, const std::string& file, ScanProgress* progress)
        : budget_(ceiling, file.size(), 1), arena_(budget_), progress_(progress) {}

    void Enter(const ExportEntry& f) override {
        if (open_.empty()) {
            KeptRec* root = arena_.Add(nullptr, {}, 0, 0);
            open_.push_back({root, root, root != nullptr, false});
            return;
        }
        const Open p = open_.back();
        if (p.skip) {
            open_.push_back({nullptr, nullptr, false, true});
            return;
        }
        const bool excluded = !f.excluded.empty();
        KeptRec* rec = p.rec ? arena_.Add(p.rec, f.name, excluded ? KeptAccess::kOpaque : 0,
                                          static_cast<uint32_t>(open_.size()))
                             : nullptr;
        if (rec)
            open_.push_back({rec, rec, true, excluded});
        else
            open_.push_back({nullptr, p.ancestor, p.counts && f.name[0] != '.', excluded});
    }

    void Item(const ExportEntry& e) override {
        const Open& p = open_.back();
        if (p.skip) return;
        if (e.Listed()) {
            if (p.rec)
                arena_.Add(p.rec, e.name, KeptAccess::kOpaque, static_cast<uint32_t>(open_.size()));
            return;
        }
        if (!e.Regular()) return;
        if (progress_) progress_->Add(0, Saturated(0, e.asize), 1);
        if (p.rec)
            p.rec->loose = Saturated(p.rec->loose, e.asize);
        else if (p.counts)
            arena_.Credit(p.ancestor, Saturated(0, e.asize));
    }

    void Leave() override { open_.pop_back(); }

    void Timestamp(uint64_t seconds) override { timestamp_ = seconds; }

    std::shared_ptr<ExportTree> Tree(std::string file, const struct stat& st) {
        auto t = std::make_shared<ExportTree>();
        const bool truncated = budget_.truncated.load(std::memory_order_relaxed);
        t->fullDepth = truncated ? budget_.level.load(std::memory_order_relaxed) : UINT32_MAX;
        if (arena_.count() > 0)
            t->tree =
                KeptAccess::Build(file, st.st_dev, st.st_ino, {&arena_}, nullptr, false, truncated);
        if (!t->tree) t->fullDepth = 0;
        t->file = std::move(file);
        t->timestamp = timestamp_;
        return t;
    }

private:
    struct Open {
        KeptRec* rec;       // null when the ceiling left it out
        KeptRec* ancestor;  // its nearest kept folder, itself when kept
        bool counts;        // its files count in ancestor's sum
        bool skip;          // not entered by the rules: nothing below counts
    };
    KeptBudget budget_;
    KeptArena arena_;
    ScanProgress* progress_;
    std::vector<Open> open_;
    std::optional<uint64_t> timestamp_;
};

}  // namespace

std::optional<ExportPlace> FindExportFile(const std::string& path) {
    // Each leading part in turn: folders lead on, the first other entry ends the search.
    std::string part = !path.empty() && path[0] == '/' ? "/" : "";
    size_t at = 0;
    while (at < path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at) {
            if (!part.empty() && part.back() != '/') part += '/';
            part.append(path, at, end - at);
            struct stat st;
            if (stat(part.c_str(), &st) != 0) return std::nullopt;
            if (!S_ISDIR(st.st_mode)) {
                if (!S_ISREG(st.st_mode)) return std::nullopt;
                ExportPlace place{part, {}};
                for (size_t i = end; i < path.size();) {
                    const size_t e = std::min(path.find('/', i), path.size());
                    const std::string name = path.substr(i, e - i);
                    i = e + 1;
                    if (name.empty() || name == ".") continue;
                    if (name == "..") {
                        if (place.names.empty()) return std::nullopt;
                        place.names.pop_back();
                    } else {
                        place.names.push_back(name);
                    }
                }
                return place;
            }
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<OpenedExport> OpenExport(const ExportPlace& place, const std::string& separator,
                                       const ScanStop* stop, ScanProgress* progress,
                                       size_t ceiling) {
    const Fd fd{OpenRegular(place.file)};
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !StartsAsExport(fd.fd)) return std::nullopt;
    TreeBuilder builder(ceiling, place.file, progress);
    ReadExport(fd.fd, builder, stop);
    OpenedExport opened;
    opened.tree = builder.Tree(place.file, st);
    opened.result = RowsInExport(*opened.tree, place.names, separator);
    return opened;
}

ScanResult RowsInExport(const ExportTree& tree, const std::vector<std::string>& names,
                        const std::string& separator) {
    std::vector<std::string> rowNames;
    std::vector<int64_t> sums;
    const KeptAccess::Held held =
        tree.tree ? KeptAccess::Rows(*tree.tree, names, tree.fullDepth, rowNames, sums)
                  : KeptAccess::Held::kNotHeld;
    if (held == KeptAccess::Held::kFound) {
        ScanResult result = RowsOf(rowNames, sums, separator);
        NumberEqualNames(result.rows);
        return result;
    }
    if (held == KeptAccess::Held::kMissing) throw ExportNotFound();
    // Left out by the ceiling: the file has it.
    const Fd fd{OpenRegular(tree.file)};
    if (fd.fd < 0) throw ExportError(std::strerror(errno), 0);
    return ImportRows(fd.fd, names, separator);
}

KeptAccess::Held KeptAccess::Rows(const KeptTree& tree, const std::vector<std::string>& names,
                                  uint32_t fullDepth, std::vector<std::string>& rowNames,
                                  std::vector<int64_t>& sums) {
    if (tree.folders_.empty()) return Held::kNotHeld;
    uint32_t f = 0;
    for (size_t depth = 0; depth < names.size(); ++depth) {
        // What is not read has nothing below it.
        if (tree.folders_[f].flags & kOpaque) return Held::kMissing;
        const auto [name, nth] = SplitExportStep(names[depth]);
        const uint32_t c = tree.Child(f, name, nth);
        if (c == KeptTree::kNoParent) return depth < fullDepth ? Held::kMissing : Held::kNotHeld;
        f = c;
    }
    rowNames.clear();
    sums.clear();
    const KeptTree::Folder& folder = tree.folders_[f];
    if (folder.flags & kOpaque) {
        sums.push_back(0);
        return Held::kFound;
    }
    if (names.size() >= fullDepth) return Held::kNotHeld;
    for (uint32_t c = folder.firstChild; c < folder.firstChild + folder.children; ++c) {
        rowNames.emplace_back(tree.Name(c));
        sums.push_back(tree.folders_[c].whole);
    }
    sums.push_back(folder.loose);
    return Held::kFound;
}

}  // namespace ombrel
