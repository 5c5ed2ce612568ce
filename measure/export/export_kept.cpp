// An export's folders kept for moving around in it.
#include "measure/export/export_kept.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "measure/fs/unique_fd.h"
#include "measure/kept/kept_build.h"
#include "measure/saturating.h"
#include "measure/walk/walk_visitor.h"

namespace ombrel {
namespace {

int64_t Saturated(int64_t sum, uint64_t bytes) {
    const int64_t b = bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
    int64_t r;
    return __builtin_add_overflow(sum, b, &r) ? INT64_MAX : r;
}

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
// without entering them, are kept unread. Allocated bytes as the walk with both sums takes them:
// every entry's "dsize", a folder's own in its record and, for a dot folder, its parent's too;
// an inode of several names once per row of a scan that would list it (each of the root's
// rows, each dot folder's content), whose first name met takes it.
class TreeBuilder : public ExportHandler {
public:
    TreeBuilder(size_t ceiling, const std::string& file, ScanProgress* progress,
                size_t filesCeiling)
        : budget_(ceiling, file.size(), 1),
          arena_(budget_),
          progress_(progress),
          entries_(filesCeiling) {}

    void Enter(const ExportEntry& f) override {
        const int64_t own = Saturated(0, f.dsize);
        if (open_.empty()) {
            KeptRec* root = arena_.Add(nullptr, {}, 0, 0);
            if (root) root->dloose = own;
            if (root) CountIn(root, f);
            root_ = root;
            entries_.Enter(f.name, root != nullptr);
            open_.push_back({root, root, root != nullptr, false, 0, true, f.hasDev ? f.dev : 0});
            return;
        }
        const Open p = open_.back();
        if (p.skip) {
            entries_.Enter(f.name, false);
            open_.push_back({nullptr, nullptr, false, true});
            return;
        }
        const bool excluded = !f.excluded.empty();
        const bool dot = f.name[0] == '.';
        KeptRec* rec = p.rec ? arena_.Add(p.rec, f.name, excluded ? KeptAccess::kOpaque : 0,
                                          static_cast<uint32_t>(open_.size()))
                             : nullptr;
        Own(p, rec, dot, own);
        if (rec)
            CountIn(rec, f);
        else if (p.counts && !dot)
            CountIn(p.ancestor, f);
        entries_.Enter(f.name, rec != nullptr);
        // The root's rows and a dot folder's content are rows of their own to a scan.
        const bool row = open_.size() == 1 || dot;
        const uint64_t scope = row ? ++scopes_ : p.scope;
        const bool rootRows = row ? open_.size() == 1 : p.rootRows;
        const uint64_t dev = f.hasDev ? f.dev : p.dev;
        if (rec)
            open_.push_back({rec, rec, true, excluded, scope, rootRows, dev});
        else
            open_.push_back(
                {nullptr, p.ancestor, p.counts && !dot, excluded, scope, rootRows, dev});
    }

    void Item(const ExportEntry& e) override {
        Open& p = open_.back();
        if (p.skip) return;
        if (e.Listed()) {
            KeptRec* rec = p.rec ? arena_.Add(p.rec, e.name, KeptAccess::kOpaque,
                                              static_cast<uint32_t>(open_.size()))
                                 : nullptr;
            Own(p, rec, e.name[0] == '.', Saturated(0, e.dsize));
            if (rec)
                rec->count.store(1, std::memory_order_relaxed);
            else if (p.rec || p.counts)
                CountIn(p.rec ? p.rec : p.ancestor, e, false);
            return;
        }
        if (!e.excluded.empty()) return;
        int64_t bytes = Saturated(0, e.dsize);
        const bool first = !((e.hlnkc || e.nlink > 1) && e.ino != 0) ||
                           Claim(p, e.hasDev ? e.dev : p.dev, e.ino, bytes);
        if (!first) bytes = 0;
        if (first && (p.rec || p.counts)) CountIn(p.rec ? p.rec : p.ancestor, e, e.Regular());
        if (p.rec) {
            p.rec->dloose = Saturated(p.rec->dloose, bytes);
            p.dfiles = Saturated(p.dfiles, bytes);
        } else if (p.counts) {
            KeptArena::Credit(p.ancestor->dbelow, bytes);
        }
        if (!e.Regular()) return;
        entries_.File(e.name, e.asize, e.dsize);
        if (progress_) progress_->Add(0, Saturated(0, e.asize), 1);
        if (p.rec)
            p.rec->loose = Saturated(p.rec->loose, e.asize);
        else if (p.counts)
            arena_.Credit(p.ancestor, Saturated(0, e.asize));
    }

    void Leave() override {
        const Open& o = open_.back();
        if (o.rec && o.dfiles != 0) files_.emplace_back(o.rec, o.dfiles);
        const ExportFiles::Range range = entries_.Leave();
        if (o.rec && range.end > range.at) ranges_.emplace_back(o.rec, range);
        open_.pop_back();
    }

    void Timestamp(uint64_t seconds) override { timestamp_ = seconds; }

    std::shared_ptr<ExportTree> Tree(std::string file, const struct stat& st) {
        auto t = std::make_shared<ExportTree>();
        const bool truncated = budget_.truncated.load(std::memory_order_relaxed);
        t->fullDepth = truncated ? budget_.level.load(std::memory_order_relaxed) : UINT32_MAX;
        std::vector<uint32_t> placed;
        if (arena_.count() > 0) {
            // As a row of its parent the root counts each inode once.
            root_->dloose -= overcount_;
            t->tree = KeptAccess::Build(file, st.st_dev, st.st_ino, {&arena_}, nullptr, false,
                                        truncated, &placed);
        }
        if (t->tree) {
            t->dfiles.assign(t->tree->folders(), 0);
            for (const auto& [rec, bytes] : files_)
                if (placed[rec->id] != KeptTree::kNone) t->dfiles[placed[rec->id]] = bytes;
            t->overcount = overcount_;
            std::vector<std::pair<uint32_t, ExportFiles::Range>> where;
            where.reserve(ranges_.size());
            for (const auto& [rec, range] : ranges_) where.emplace_back(placed[rec->id], range);
            std::vector<std::pair<KeptRec*, ExportFiles::Range>>().swap(ranges_);
            t->files = entries_.Build(t->tree->folders(), where);
        } else {
            t->fullDepth = 0;
        }
        t->file = std::move(file);
        t->timestamp = timestamp_;
        return t;
    }

private:
    struct Open {
        KeptRec* rec;           // null when the ceiling left it out
        KeptRec* ancestor;      // its nearest kept folder, itself when kept
        bool counts;            // its files count in ancestor's sum
        bool skip;              // not entered by the rules: nothing below counts
        uint64_t scope = 0;     // the row its hard links are counted once in
        bool rootRows = false;  // that row is the root's or one of its rows
        uint64_t dev = 0;
        int64_t dfiles = 0;  // allocated, the loose files'
    };
    struct Inode {
        uint64_t scope, dev, ino;
        bool operator==(const Inode&) const = default;
    };
    struct InodeHash {
        size_t operator()(const Inode& i) const {
            return std::hash<uint64_t>()(i.ino * 0x9E3779B97F4A7C15ull ^ i.dev ^ (i.scope << 32));
        }
    };

    // A folder's own bytes, or a not entered one's: in its record, and where its parent counts
    // them when no record of it does (a dot folder's parent does not sum it).
    void Own(const Open& p, KeptRec* rec, bool dot, int64_t own) {
        if (rec) rec->dloose = own;
        if (rec && !dot) return;
        if (p.rec)
            p.rec->dloose = Saturated(p.rec->dloose, own);
        else if (p.counts)
            KeptArena::Credit(p.ancestor->dbelow, own);
    }

    // Whether the inode is not counted in p's row yet.
    bool Claim(const Open& p, uint64_t dev, uint64_t ino, int64_t bytes) {
        if (!claimed_.insert({p.scope, dev, ino}).second) return false;
        if (p.rootRows && !inRoot_.insert({0, dev, ino}).second)
            overcount_ = Saturated(overcount_, bytes);
        return true;
    }

    // An entry in rec's count, and its time when it tells one: a folder's own, a file's, as
    // the walk takes them.
    static void CountIn(KeptRec* rec, const ExportEntry& e, bool timed = true) {
        rec->count.fetch_add(1, std::memory_order_relaxed);
        if (timed && e.hasMtime)
            RaiseTo(rec->newest, static_cast<int64_t>(std::min<uint64_t>(e.mtime, INT64_MAX)));
    }

    KeptBudget budget_;
    KeptArena arena_;
    ScanProgress* progress_;
    std::vector<Open> open_;
    std::optional<uint64_t> timestamp_;
    KeptRec* root_ = nullptr;
    uint64_t scopes_ = 0;
    std::unordered_set<Inode, InodeHash> claimed_, inRoot_;
    int64_t overcount_ = 0;
    std::vector<std::pair<KeptRec*, int64_t>> files_;
    ExportFilesBuilder entries_;
    std::vector<std::pair<KeptRec*, ExportFiles::Range>> ranges_;  // the kept folders' files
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
                                       const ScanStop* stop, ScanProgress* progress, size_t ceiling,
                                       bool files) {
    const UniqueFd fd{OpenRegular(place.file)};
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !StartsAsExport(fd.get())) return std::nullopt;
    TreeBuilder builder(ceiling, place.file, progress, files ? kExportFilesCeiling : 0);
    ReadExport(fd.get(), builder, stop);
    OpenedExport opened;
    opened.tree = builder.Tree(place.file, st);
    opened.result = RowsInExport(*opened.tree, place.names, separator);
    return opened;
}

ScanResult RowsInExport(const ExportTree& tree, const std::vector<std::string>& names,
                        const std::string& separator) {
    std::vector<std::string> rowNames;
    std::vector<int64_t> sums, dsums, newest;
    std::vector<uint64_t> counts;
    const KeptAccess::Held held =
        tree.tree ? KeptAccess::Rows(*tree.tree, names, tree.fullDepth, rowNames, sums, dsums,
                                     &tree.dfiles, &counts, &newest)
                  : KeptAccess::Held::kNotHeld;
    if (held == KeptAccess::Held::kFound) {
        ScanResult result = RowsOf(rowNames, sums, separator, &dsums, &counts, &newest);
        // An inode of several rows counts once in the root's total, as the walk's does.
        if (names.empty()) result.AllDSize -= std::min(tree.overcount, result.AllDSize);
        NumberEqualNames(result.rows);
        return result;
    }
    if (held == KeptAccess::Held::kMissing) throw ExportNotFound();
    // Left out by the ceiling: the file has it.
    const UniqueFd fd{OpenRegular(tree.file)};
    if (fd.get() < 0) throw ExportError(std::strerror(errno), 0);
    return ImportRows(fd.get(), names, separator);
}

KeptAccess::Held KeptAccess::Rows(const KeptTree& tree, const std::vector<std::string>& names,
                                  uint32_t fullDepth, std::vector<std::string>& rowNames,
                                  std::vector<int64_t>& sums, std::vector<int64_t>& dsums,
                                  const std::vector<int64_t>* dfiles, std::vector<uint64_t>* counts,
                                  std::vector<int64_t>* newest) {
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
    dsums.clear();
    if (counts) counts->clear();
    if (newest) newest->clear();
    const KeptTree::Folder& folder = tree.folders_[f];
    if (folder.flags & kOpaque) {
        sums.push_back(0);
        dsums.push_back(0);
        if (counts) counts->push_back(0);
        if (newest) newest->push_back(kNoTime);
        return Held::kFound;
    }
    if (names.size() >= fullDepth) return Held::kNotHeld;
    for (uint32_t c = folder.firstChild; c < folder.firstChild + folder.children; ++c) {
        rowNames.emplace_back(tree.Name(c));
        sums.push_back(tree.folders_[c].whole);
        dsums.push_back(tree.folders_[c].dwhole);
        if (counts) counts->push_back(tree.folders_[c].count);
        if (newest) newest->push_back(tree.folders_[c].newest);
    }
    if (counts) counts->push_back(LooseCount(tree, f));
    if (newest) newest->push_back(kNoTime);
    sums.push_back(folder.loose);
    dsums.push_back(dfiles && f < dfiles->size() ? (*dfiles)[f] : 0);
    return Held::kFound;
}

}  // namespace ombrel
