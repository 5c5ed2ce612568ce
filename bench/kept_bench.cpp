// kept-bench: what keeping the walked folders costs a scan, and what it saves a navigation.
//
//   kept-bench scan DIR [--rounds N] [--jobs N]   a scan with keep against one without
//   kept-bench nav DIR [--rounds N] [--jobs N]    drill-down and up, from the tree and fresh
//   kept-bench fanout DIR [--rounds N] [--jobs N] the same into a folder of 1,000 subfolders,
//                                                 made in DIR (which must not exist) and removed
//   kept-bench largest DIR [--rounds N] [--jobs N] the window's scan with the 1,000 largest
//                                                 files by each figure collected, against
//                                                 without
//   kept-bench peak DIR keep|both|window|plain [--jobs N] one scan (both: keeping, with
//                                                 allocated bytes beside lengths; window: and
//                                                 the largest files too, as the window scans);
//                                                 prints the process's peak memory
//                                                 (KiB), the kept tree's bytes and folders
//   kept-bench ceiling DIR BYTES [--jobs N]       a scan keeping within BYTES against one
//                                                 keeping nothing: the tree's bytes, and the
//                                                 heap's peak of the one less the other's
//
// Each timed step is what the window does: list the folder, then measure it (with keep, by
// AnswerFromKept when the tree answers everything, else MeasureScan with from). Variants run
// in alternating rounds, the order turned round every round, so that the load of a shared
// machine falls on both alike; each line gives the median and the quartiles over the rounds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/heap_count.h"
#include "bench/rounds.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace {

using namespace ombrel;
using namespace ombrel::bench;

unsigned gJobs = 0;

void Header() {
    std::printf(
        "| step | median wall ms | quartiles ms | median CPU ms | wall ÷ base | CPU ÷ base | "
        "wall ÷ base, same round |\n"
        "|---|---:|---:|---:|---:|---:|---:|\n");
}

// Scans keep as the window's do when set: lengths and allocated bytes.
bool gBoth = false;
// With gBoth: the largest files by each figure, collected as the window does.
bool gTop = false;
size_t gLargest = 0;

MeasureOptions Options(bool keep, std::shared_ptr<const KeptTree> from = nullptr) {
    MeasureOptions o;
    o.bothSums = gBoth;
    o.jobs = gJobs;
    o.decimalSeparator = std::string(1, '.');  // a literal here trips GCC 12's -Wrestrict at -O3
    o.keep = keep;
    o.from = std::move(from);
    return o;
}

// A fresh pair of lists per scan, as the window's controller makes them.
ScanResult MeasureLargest(const std::string& dir, const std::vector<std::string>& dc,
                          MeasureOptions o) {
    std::optional<TopFiles> top, dtop;
    if (gTop) {
        o.top = &top.emplace(1000);
        o.dtop = &dtop.emplace(1000);
    }
    ScanResult r = MeasureScan(dir, dc, o);
    if (gTop) gLargest = top->Largest().size() + dtop->Largest().size();  // merged, as there
    return r;
}

ScanResult Scan(const std::string& dir, bool keep, std::shared_ptr<const KeptTree> from = nullptr,
                bool* atOnce = nullptr) {
    const std::vector<std::string> dc = GetDirectories(dir);
    if (from)
        if (auto answer = AnswerFromKept(from, dir, dc, ".")) {
            if (atOnce) *atOnce = true;
            return std::move(*answer);
        }
    if (atOnce) *atOnce = false;
    return MeasureLargest(dir, dc, Options(keep, std::move(from)));
}

void Describe(const KeptTree& t) {
    std::printf(
        "Kept tree of %s: %zu folders, %zu bytes (%.1f MiB), %.1f bytes per folder "
        "(%.1f of them names)%s.\n",
        t.root().c_str(), t.folders(), t.bytes(), t.bytes() / 1048576.0,
        static_cast<double>(t.bytes()) / static_cast<double>(t.folders()),
        static_cast<double>(t.nameBytes()) / static_cast<double>(t.folders()),
        t.truncated() ? ", cut by the ceiling" : "");
}

bool Same(const ScanResult& a, const ScanResult& b) {
    if (a.AllSize != b.AllSize || a.rows.size() != b.rows.size()) return false;
    for (size_t i = 0; i < a.rows.size(); ++i)
        if (a.rows[i].name != b.rows[i].name || a.rows[i].size != b.rows[i].size) return false;
    return true;
}

int ScanMode(const std::string& dir, int rounds) {
    Times plain, keep, both;
    size_t folders = 0;
    Interleave(rounds, {{&plain, [&] { Scan(dir, false); }},
                        {&keep, [&] { folders = Scan(dir, true).kept->folders(); }},
                        {&both, [&] {
                             gBoth = true;
                             Scan(dir, true);
                             gBoth = false;
                         }}});
    Header();
    Line("scan, keeping nothing", plain, nullptr);
    Line("scan, keeping the folders", keep, &plain);
    Line("scan, keeping, lengths and allocated bytes", both, &keep);
    std::printf("\n");
    Describe(*Scan(dir, true).kept);
    gBoth = true;
    Describe(*Scan(dir, true).kept);
    gBoth = false;
    return folders ? 0 : 1;
}

int LargestMode(const std::string& dir, int rounds) {
    Times without, with;
    gBoth = true;
    Interleave(rounds, {{&without, [&] { Scan(dir, true); }}, {&with, [&] {
                                                                   gTop = true;
                                                                   Scan(dir, true);
                                                                   gTop = false;
                                                               }}});
    Header();
    Line("the window's scan (keeping, both figures)", without, nullptr);
    Line("the same, collecting the 1,000 largest files by each", with, &without);
    return 0;
}

// Folders below dir that a kept tree of dir holds (no dot folders below its rows, no links),
// with their number of subfolders.
std::vector<std::pair<std::string, size_t>> KeptFolders(const std::string& dir) {
    std::vector<std::pair<std::string, size_t>> out;
    std::vector<std::pair<std::string, int>> stack = {{dir, 0}};
    while (!stack.empty()) {
        auto [path, depth] = stack.back();
        stack.pop_back();
        const auto dc = GetDirectories(path);
        out.emplace_back(path, dc.size());
        for (const auto& sub : dc) {
            struct stat st;
            if (lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (depth >= 1 && FileNamePart(sub)[0] == '.') continue;
            stack.emplace_back(sub, depth + 1);
        }
    }
    return out;
}

int NavMode(const std::string& dir, int rounds) {
    const ScanResult top = Scan(dir, true);
    const auto kept = top.kept;
    Describe(*kept);
    // The largest subfolder, and the folder with the most subfolders up to 1,000.
    const auto largest = std::max_element(
        top.rows.begin(), top.rows.end(), [](const TDSizeRec& a, const TDSizeRec& b) {
            return a.isFolder < b.isFolder || (a.isFolder == b.isFolder && a.size < b.size);
        });
    const std::string big = dir + "/" + largest->name;
    std::string wide = dir;
    size_t wideCount = 0;
    for (const auto& [path, count] : KeptFolders(dir))
        if (count <= 1000 && count > wideCount) {
            wide = path;
            wideCount = count;
        }
    std::printf("Largest subfolder: %s (%zu subfolders); most subfolders: %s (%zu).\n\n",
                big.c_str(), GetDirectories(big).size(), wide.c_str(), wideCount);

    const auto keptBig = Scan(big, true).kept;
    bool bigAtOnce = false, wideAtOnce = false;
    int wrong = 0;
    const auto check = [&](const ScanResult& got, const std::string& at) {
        if (!Same(got, Scan(at, false))) ++wrong;
    };
    check(Scan(big, true, kept, &bigAtOnce), big);
    check(Scan(wide, true, kept, &wideAtOnce), wide);
    check(Scan(dir, true, keptBig), dir);

    Times bigFresh, bigKept, wideFresh, wideKept, upFresh, upKept;
    Interleave(rounds, {{&bigFresh, [&] { Scan(big, false); }},
                        {&bigKept, [&] { Scan(big, true, kept); }},
                        {&wideFresh, [&] { Scan(wide, false); }},
                        {&wideKept, [&] { Scan(wide, true, kept); }},
                        {&upFresh, [&] { Scan(dir, false); }},
                        {&upKept, [&] { Scan(dir, true, keptBig); }}});
    Header();
    Line("into the largest subfolder, fresh", bigFresh, nullptr);
    Line(bigAtOnce ? "into the largest subfolder, from the tree (at once)"
                   : "into the largest subfolder, from the tree (walks its dot folders)",
         bigKept, &bigFresh);
    Line("into the folder with most subfolders, fresh", wideFresh, nullptr);
    Line(wideAtOnce ? "into the folder with most subfolders, from the tree (at once)"
                    : "into the folder with most subfolders, from the tree (walks its dot folders)",
         wideKept, &wideFresh);
    Line("up from the largest subfolder, fresh", upFresh, nullptr);
    Line("up from the largest subfolder, from its tree (walks the siblings)", upKept, &upFresh);
    if (wrong) std::printf("\n%d answers differ from a fresh scan\n", wrong);
    return wrong ? 1 : 0;
}

void Drill(const std::string& into, const std::shared_ptr<const KeptTree>& kept, int rounds) {
    bool atOnce = false;
    if (!Same(Scan(into, true, kept, &atOnce), Scan(into, false)))
        std::printf("the answer differs from a fresh scan\n");
    Times fresh, fromTree;
    Interleave(rounds, {{&fresh, [&] { Scan(into, false); }},
                        {&fromTree, [&] { Scan(into, true, kept); }}});
    Header();
    Line("into it, fresh", fresh, nullptr);
    Line(atOnce ? "into it, from the tree (at once)" : "into it, from the tree (walks)", fromTree,
         &fresh);
}

// 1,000 subfolders of 12 files and a subfolder of 12 files each, beside a sibling folder.
int FanoutMode(const std::string& dir, int rounds) {
    if (mkdir(dir.c_str(), 0755) != 0) {
        std::perror(dir.c_str());
        return 1;
    }
    const auto file = [](const std::string& path, off_t size) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ftruncate(fd, size) != 0) std::abort();
        close(fd);
    };
    const std::string many = dir + "/many";
    mkdir(many.c_str(), 0755);
    mkdir((dir + "/other").c_str(), 0755);
    file(dir + "/other/f", 1);
    for (int i = 0; i < 1000; ++i) {
        const std::string sub = many + "/s" + std::to_string(i);
        mkdir(sub.c_str(), 0755);
        mkdir((sub + "/inner").c_str(), 0755);
        for (int f = 0; f < 12; ++f) {
            file(sub + "/f" + std::to_string(f), (i * 12 + f) * 1000);
            file(sub + "/inner/f" + std::to_string(f), f * 100);
        }
    }
    const auto kept = Scan(dir, true).kept;
    Describe(*kept);
    std::printf("Into many/ (1,000 subfolders, 24,000 files below):\n\n");
    Drill(many, kept, rounds);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}

long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int PeakMode(const std::string& dir, bool keep) {
    const ScanResult r = Scan(dir, keep);
    std::printf("%ld %zu %zu\n", PeakKiB(), r.kept ? r.kept->bytes() : 0,
                r.kept ? r.kept->folders() : 0);
    return 0;
}

// Heap peak of one scan above what was live when it began.
size_t HeapPeak(const std::string& dir, const std::vector<std::string>& dc, const MeasureOptions& o,
                ScanResult* out) {
    const size_t base = heap::Restart();
    ScanResult r = MeasureScan(dir, dc, o);
    const size_t peak = heap::peak.load() - base;
    if (out) *out = std::move(r);
    return peak;
}

int CeilingMode(const std::string& dir, size_t ceiling) {
    const std::vector<std::string> dc = GetDirectories(dir);
    MeasureOptions plain = Options(false), keep = Options(true);
    keep.keepCeiling = ceiling;
    // The smallest of three of each, so that a worker's stack or a late thread counts less.
    size_t plainPeak = SIZE_MAX, keepPeak = SIZE_MAX;
    ScanResult kept, fresh;
    for (int i = 0; i < 3; ++i) {
        plainPeak = std::min(plainPeak, HeapPeak(dir, dc, plain, &fresh));
        keepPeak = std::min(keepPeak, HeapPeak(dir, dc, keep, &kept));
    }
    const size_t bytes = kept.kept ? kept.kept->bytes() : 0;
    const long extra = static_cast<long>(keepPeak) - static_cast<long>(plainPeak);
    std::printf("| %zu | %zu | %zu | %.2f | %s | %ld | %.2f | %s |\n", ceiling,
                kept.kept ? kept.kept->folders() : 0, bytes,
                static_cast<double>(bytes) / static_cast<double>(ceiling),
                kept.kept ? (kept.kept->truncated() ? "yes" : "no") : "no tree", extra,
                static_cast<double>(extra) / static_cast<double>(ceiling),
                Same(kept, fresh) ? "same" : "DIFFER");
    return Same(kept, fresh) ? 0 : 1;
}

int Usage() {
    std::fputs(
        "usage: kept-bench scan|nav|fanout DIR [--rounds N] [--jobs N]\n"
        "       kept-bench largest DIR [--rounds N] [--jobs N]\n"
        "       kept-bench peak DIR keep|both|window|plain [--jobs N]\n"
        "       kept-bench ceiling DIR BYTES [--jobs N]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    int rounds = 11;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--jobs" && i + 1 < argc)
            gJobs = static_cast<unsigned>(std::atoi(argv[++i]));
        else
            args.push_back(a);
    }
    if (args.size() < 2) return Usage();
    try {
        if (args[0] == "scan" && args.size() == 2) return ScanMode(args[1], rounds);
        if (args[0] == "nav" && args.size() == 2) return NavMode(args[1], rounds);
        if (args[0] == "fanout" && args.size() == 2) return FanoutMode(args[1], rounds);
        if (args[0] == "largest" && args.size() == 2) return LargestMode(args[1], rounds);
        if (args[0] == "peak" && args.size() == 3) {
            gBoth = args[2] == "both" || args[2] == "window";
            gTop = args[2] == "window";
            return PeakMode(args[1], args[2] != "plain");
        }
        if (args[0] == "ceiling" && args.size() == 3)
            return CeilingMode(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kept-bench: %s\n", e.what());
        return 1;
    }
    return Usage();
}
