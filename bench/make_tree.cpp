// make-tree: builds a reproducible folder tree for the benchmarks.
//
//   make-tree KIND DIR [--seed N]     builds the tree in DIR (which must not exist yet)
//   make-tree --id KIND [--seed N]    prints only the identity line
//
// The first output line identifies the generator version, kind and seed, so that a script can
// tell whether a tree on disk is the one it wants. The following lines give the counts and the
// total that the walk rules give (regular file lengths, once per name, nothing below a dot
// folder under an immediate subfolder, links never followed), computed while generating, so
// that a walker's total can be checked without trusting any other walker.
//
// Files are made sparse (ftruncate), so that a tree of a million files with a realistic size
// mix costs inodes, not gigabytes: a walk reads metadata only, and lengths are what it sums.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kVersion = 2;

// Own generator and mapping: std's distributions differ between libraries, which would make
// "the same seed" give different trees.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t Below(uint64_t n) { return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64); }
    bool Chance(unsigned perMille) { return Below(1000) < perMille; }

private:
    uint64_t s_;
};

// prefix followed by n; built by appending, as "literal" + std::string trips a false
// -Wrestrict in GCC 12 at -O3.
std::string Numbered(const char* prefix, uint64_t n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "make-tree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Folder {
    int parent;       // -1 for the root
    std::string name;
    bool counted;     // files here count under the walk rules
    int depth;        // 0 for the root
    unsigned weight;  // share of files it draws
};

struct Stats {
    uint64_t files = 0, folders = 0, symlinks = 0, hardlinks = 0, fifos = 0;
    uint64_t bytesCounted = 0;  // the walk rules' total
    uint64_t bytesAll = 0;      // every regular file name, dot folders included
};

struct Params {
    uint64_t files;
    unsigned topFolders;
    unsigned heavyPerMille;  // share of files in the first immediate subfolder's subtree (0: none)
};

// A realistic mix: many small files, few large ones, some empty.
uint64_t FileSize(Rng& rng) {
    const uint64_t r = rng.Below(1000);
    if (r < 80) return 0;
    if (r < 600) return 1 + rng.Below(4096);
    if (r < 900) return 4096 + rng.Below(256 * 1024);
    if (r < 990) return 256 * 1024 + rng.Below(16ull << 20);
    return (16ull << 20) + rng.Below(1ull << 30);
}

const char* const kExt[] = {".c", ".h", ".txt", ".png", ".json", ".o", ".md", "", ".so", ".log"};
const char* const kDotNames[] = {".git", ".cache", ".svn", ".hidden", ".venv"};
const char* const kTopNames[] = {"src", "docs", "build", "node_modules", "photos", "music",
                                 "Downloads", "projects", "var", "archive", "tmp", "data"};
// Immediate subfolders whose names exercise the output escaping and the row rules.
const char* const kOddTopNames[] = {"Files", "with space", "tab\there", "new\nline", "back\\slash",
                                    "bad\xff\xfe", "\xc3\xbcml\xc3\xa4ut \xe5\x90\x8d\xe5\x89\x8d",
                                    ".git", ".cache", "a.b"};

class Builder {
public:
    Builder(std::string root, uint64_t seed) : root_(std::move(root)), rng_(seed) {}

    void Generic(const Params& p, bool oddNames) {
        MakeRootFolder();
        std::vector<int> heavy, light;
        const unsigned top = p.topFolders;
        for (unsigned i = 0; i < top; ++i) {
            std::string name = i < std::size(kTopNames) ? kTopNames[i] : Numbered("top", i);
            Add(0, name, 1);
            (i == 0 && p.heavyPerMille ? heavy : light).push_back(static_cast<int>(folders_.size() - 1));
        }
        if (oddNames)
            for (const char* n : kOddTopNames) {
                Add(0, n, 1);
                light.push_back(static_cast<int>(folders_.size() - 1));
            }
        // About twelve files per folder; parents drawn uniformly from earlier folders, which gives
        // uneven subtrees and a depth growing with the logarithm of the count, as real trees do.
        const uint64_t want = p.files / 12 + 1;
        // Parents come from the folders of a group that are not dot folders; files from all.
        std::vector<int> heavyParents = heavy, lightParents = light;
        while (folders_.size() < want) {
            const bool inHeavy = p.heavyPerMille && rng_.Chance(p.heavyPerMille);
            std::vector<int>& parents = inHeavy ? heavyParents : lightParents;
            const int parent = parents[rng_.Below(parents.size())];
            std::string name = rng_.Chance(20) ? std::string(kDotNames[rng_.Below(std::size(kDotNames))])
                                               : Numbered("d", folders_.size());
            if (rng_.Chance(5)) name += ".d";
            const unsigned weight = rng_.Chance(10) ? 100 : rng_.Chance(90) ? 10 : 1;
            Add(parent, name, weight);
            const int added = static_cast<int>(folders_.size() - 1);
            (inHeavy ? heavy : light).push_back(added);
            // Dot folders take files but no subfolders, so that what the dot rule leaves out
            // stays a few percent: a walk that skips more would win against du by doing less.
            if (name[0] != '.') parents.push_back(added);
        }
        MakeFolders();

        // Files: the root holds a few loose ones; the rest are drawn by folder weight, with the
        // heavy subtree taking its share first.
        std::vector<uint64_t> perFolder(folders_.size(), 0);
        perFolder[0] = p.files / 200 + 3;
        uint64_t left = p.files - perFolder[0];
        auto spread = [&](const std::vector<int>& pool, uint64_t n) {
            std::vector<uint64_t> prefix;
            uint64_t sum = 0;
            for (int f : pool) prefix.push_back(sum += folders_[f].weight);
            for (uint64_t i = 0; i < n; ++i) {
                const uint64_t r = rng_.Below(sum);
                const size_t k = std::upper_bound(prefix.begin(), prefix.end(), r) - prefix.begin();
                ++perFolder[pool[k]];
            }
        };
        if (p.heavyPerMille) {
            const uint64_t h = left * p.heavyPerMille / 1000;
            spread(heavy, h);
            spread(light, left - h);
        } else {
            spread(light, left);
        }
        for (size_t f = 0; f < folders_.size(); ++f) FillFolder(static_cast<int>(f), perFolder[f]);
        Extras();
    }

    // The chosen folder holds `count` immediate subfolders with a few files each.
    void Wide(unsigned count) {
        MakeRootFolder();
        for (unsigned i = 0; i < count; ++i) Add(0, Numbered("w", i), 1);
        MakeFolders();
        FillFolder(0, 20);
        for (size_t f = 1; f < folders_.size(); ++f) FillFolder(static_cast<int>(f), rng_.Below(4));
        Extras();
    }

    // Chains of nested folders, each path far beyond PATH_MAX: built with *at calls relative to
    // the parent, as nothing else works past 4096 bytes.
    void Deep(unsigned chains, unsigned levels, unsigned filesPerLevel) {
        MakeRootFolder();
        MakeFolders();
        FillFolder(0, 5);
        const int rootFd = OpenDir(AT_FDCWD, root_.c_str());
        for (unsigned c = 0; c < chains; ++c) {
            int fd = MkOpen(rootFd, Numbered("chain", c).c_str());
            for (unsigned l = 0; l < levels; ++l) {
                FillFd(fd, filesPerLevel, true);
                if (l % 97 == 50) {  // a dot folder now and then, not counted below the top
                    const int dot = MkOpen(fd, ".cache");
                    FillFd(dot, 3, false);
                    close(dot);
                }
                if (l % 211 == 7) Symlink("../..", fd, "up");
                char name[16];
                std::snprintf(name, sizeof name, "lvl%05u", l);
                const int next = MkOpen(fd, name);
                close(fd);
                fd = next;
            }
            FillFd(fd, filesPerLevel, true);
            close(fd);
        }
        close(rootFd);
    }

    void Print(std::FILE* out) const {
        std::fprintf(out,
                     "files %" PRIu64 "\nfolders %" PRIu64 "\nsymlinks %" PRIu64 "\nhardlinks %" PRIu64
                     "\nfifos %" PRIu64 "\nall-file-bytes %" PRIu64 "\nexpected-total %" PRIu64 "\n",
                     stats_.files, stats_.folders, stats_.symlinks, stats_.hardlinks, stats_.fifos,
                     stats_.bytesAll, stats_.bytesCounted);
    }

private:
    void MakeRootFolder() {
        if (mkdir(root_.c_str(), 0755) != 0) Die("mkdir " + root_);
        folders_.push_back({-1, "", true, 0, 1});
    }

    void Add(int parent, std::string name, unsigned weight) {
        const Folder& p = folders_[parent];
        // The dot rule: a dot folder is entered only as an immediate subfolder.
        const bool counted = p.counted && !(p.depth >= 1 && name[0] == '.');
        // Drawn dot names repeat; a suffix keeps names unique within a parent.
        if (name[0] == '.' && p.depth >= 1) name += std::to_string(folders_.size());
        folders_.push_back({parent, std::move(name), counted, p.depth + 1, weight});
    }

    void MakeFolders() {
        paths_.resize(folders_.size());
        paths_[0] = root_;
        for (size_t f = 1; f < folders_.size(); ++f) {
            paths_[f] = paths_[folders_[f].parent] + "/" + folders_[f].name;
            if (mkdir(paths_[f].c_str(), 0755) != 0) Die("mkdir " + paths_[f]);
        }
        stats_.folders += folders_.size();
    }

    static int OpenDir(int at, const char* name) {
        const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) Die(std::string("open ") + name);
        return fd;
    }

    int MkOpen(int at, const char* name) {
        if (mkdirat(at, name, 0755) != 0) Die(std::string("mkdir ") + name);
        ++stats_.folders;
        return OpenDir(at, name);
    }

    void Symlink(const char* target, int at, const char* name) {
        if (symlinkat(target, at, name) != 0) Die(std::string("symlink ") + name);
        ++stats_.symlinks;
    }

    // Makes n files in the folder open as fd; counted tells whether the walk rules count them.
    void FillFd(int fd, uint64_t n, bool counted, int folder = -1) {
        char name[40];
        for (uint64_t i = 0; i < n; ++i) {
            if (rng_.Chance(30))
                std::snprintf(name, sizeof name, ".rc%" PRIu64, i);
            else
                std::snprintf(name, sizeof name, "f%" PRIu64 "%s", i, kExt[rng_.Below(std::size(kExt))]);
            const uint64_t size = FileSize(rng_);
            const int file = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0) Die(std::string("create ") + name);
            if (size && ftruncate(file, static_cast<off_t>(size)) != 0) Die(std::string("truncate ") + name);
            close(file);
            ++stats_.files;
            stats_.bytesAll += size;
            if (counted) stats_.bytesCounted += size;
            if (folder >= 0 && rng_.Chance(1)) candidates_.push_back({folder, name, size});
        }
    }

    void FillFolder(int f, uint64_t n) {
        if (!n) return;
        const int fd = OpenDir(AT_FDCWD, paths_[f].c_str());
        FillFd(fd, n, folders_[f].counted, f);
        close(fd);
    }

    // Links of every kind, hard links across folders, a pipe, and one file past 4 GiB.
    void Extras() {
        const int rootFd = OpenDir(AT_FDCWD, root_.c_str());
        if (folders_.size() > 1) {
            Symlink(folders_[1].name.c_str(), rootFd, "link-to-folder");  // a row measuring 0
            Symlink("nowhere", rootFd, "broken-link");
        }
        if (mkfifoat(rootFd, "pipe", 0644) != 0) Die("mkfifo");
        ++stats_.fifos;
        const int big = openat(rootFd, "big.img", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const uint64_t bigSize = (5ull << 30) + 12345;
        if (big < 0 || ftruncate(big, static_cast<off_t>(bigSize)) != 0) Die("big.img");
        close(big);
        ++stats_.files;
        stats_.bytesAll += bigSize;
        stats_.bytesCounted += bigSize;
        close(rootFd);

        unsigned n = 0;
        for (const Candidate& c : candidates_) {
            if (c.folder < 0 || ++n > 2000) continue;
            const int other = static_cast<int>(rng_.Below(folders_.size()));
            const std::string from = paths_[c.folder] + "/" + c.name;
            const std::string to = paths_[other] + Numbered("/hl-", n);
            if (n % 3 == 0) {
                const std::string target = paths_[c.folder] + "/" + c.name;
                if (symlink(target.c_str(), (paths_[other] + Numbered("/sl-", n)).c_str()) != 0)
                    Die("symlink");
                ++stats_.symlinks;
                continue;
            }
            if (link(from.c_str(), to.c_str()) != 0) Die("link " + to);
            ++stats_.hardlinks;
            stats_.bytesAll += c.size;
            if (folders_[other].counted) stats_.bytesCounted += c.size;
        }
        // A link to an ancestor below the top: a walker that followed links would never end.
        if (folders_.size() > 1 && symlink("..", (paths_.back() + "/loop").c_str()) == 0) ++stats_.symlinks;
        if (folders_.size() > 1 && mkfifo((paths_.back() + "/pipe").c_str(), 0644) == 0) ++stats_.fifos;
    }

    struct Candidate {
        int folder;
        std::string name;
        uint64_t size;
    };

    std::string root_;
    Rng rng_;
    std::vector<Folder> folders_;
    std::vector<std::string> paths_;
    std::vector<Candidate> candidates_;
    Stats stats_;
};

void Usage(std::FILE* out) {
    std::fputs("usage: make-tree KIND DIR [--seed N]\n"
               "       make-tree --id KIND [--seed N]\n"
               "KIND: small (2,000 files), medium (200,000), large (1,000,000), lopsided (200,000,\n"
               "      90% in one subfolder), wide (100,000 immediate subfolders), deep (paths over\n"
               "      4,096 bytes)\n",
               out);
}

bool KnownKind(std::string_view k) {
    return k == "small" || k == "medium" || k == "large" || k == "lopsided" || k == "wide" || k == "deep";
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 20240601;
    bool idOnly = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--id") {
            idOnly = true;
        } else {
            args.emplace_back(a);
        }
    }
    if (args.size() != (idOnly ? 1u : 2u) || !KnownKind(args[0])) {
        Usage(stderr);
        return 2;
    }
    const std::string& kind = args[0];
    std::printf("make-tree %d %s seed=%" PRIu64 "\n", kVersion, kind.c_str(), seed);
    if (idOnly) return 0;
    umask(022);

    Builder b(args[1], seed);
    if (kind == "small") b.Generic({2000, 8, 0}, true);
    else if (kind == "medium") b.Generic({200000, 12, 0}, true);
    else if (kind == "large") b.Generic({1000000, 12, 0}, false);
    else if (kind == "lopsided") b.Generic({200000, 12, 900}, false);
    else if (kind == "wide") b.Wide(100000);
    else b.Deep(4, 1000, 3);
    b.Print(stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
