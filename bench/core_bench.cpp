// Micro-benchmarks of the measurement core: the size text, the result order and the walk on a
// small tree (where thread start-up and per-folder overhead show, as in most scans a window runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "measure/dir_rec.h"
#include "measure/fs/listing.h"
#include "measure/order.h"
#include "measure/walk/scan.h"
#include "measure/size_text.h"

namespace {

using namespace ombrel;

// Counts spread evenly over every unit and boundary, from 0 to the largest count.
std::vector<int64_t> Counts(size_t n) {
    std::mt19937_64 rng(7);
    std::vector<int64_t> counts(n);
    for (auto& c : counts) c = static_cast<int64_t>(rng() >> (1 + rng() % 63));
    return counts;
}

void BM_FormatSize(benchmark::State& state) {
    const auto counts = Counts(4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatSize(counts[i++ & 4095], ","));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatSize);

// With the process-wide separator, read through its atomic on every call.
void BM_FormatSizeShared(benchmark::State& state) {
    SetDecimalSeparator(".");
    const auto counts = Counts(4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatSize(counts[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatSizeShared);

enum Shape { kRandom, kAscending, kDescending, kOneChain, kFewSizes };

DirRecList Rows(size_t n, Shape shape) {
    std::mt19937_64 rng(11);
    DirRecList rows(n);
    for (size_t i = 0; i < n; ++i) {
        int64_t size = 0;
        switch (shape) {
            case kRandom: size = static_cast<int64_t>(rng() >> (20 + rng() % 40)); break;
            case kAscending: size = static_cast<int64_t>(i) * 1000; break;
            case kDescending: size = static_cast<int64_t>(n - i) * 1000; break;
            case kOneChain: size = static_cast<int64_t>(rng() % (n * 100)); break;  // gaps far below 500
            case kFewSizes: size = static_cast<int64_t>(rng() % 4) * 100000; break;
        }
        rows[i].name = std::string("d").append(std::to_string(i));
        rows[i].size = size;
        rows[i].hsize = FormatSize(size, ".");
    }
    return rows;
}

void BM_SortRec(benchmark::State& state) {
    const DirRecList original = Rows(static_cast<size_t>(state.range(0)), static_cast<Shape>(state.range(1)));
    DirRecList rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = original;
        state.ResumeTiming();
        SortRec(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortRec)
    ->ArgNames({"rows", "shape"})
    ->Args({100, kRandom})
    ->Args({100000, kRandom})
    ->Args({100000, kAscending})
    ->Args({100000, kDescending})
    ->Args({100000, kOneChain})
    ->Args({100000, kFewSizes})
    ->Unit(benchmark::kMillisecond);

// A tree of `folders` immediate subfolders with `files` files each, made once per process.
class Tree {
public:
    Tree(int folders, int files) {
        char tmpl[] = "/tmp/ombrel-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root_ = tmpl;
        for (int d = 0; d < folders; ++d) {
            const std::string dir = root_ + "/d" + std::to_string(d);
            mkdir(dir.c_str(), 0755);
            mkdir((dir + "/sub").c_str(), 0755);
            for (int f = 0; f < files; ++f) {
                const std::string file = dir + (f % 2 ? "/sub/f" : "/f") + std::to_string(f);
                const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    if (ftruncate(fd, f * 100) != 0) std::abort();
                    close(fd);
                }
            }
        }
        dc_ = GetDirectories(root_);
    }
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    const std::vector<std::string>& dc() const { return dc_; }

private:
    std::string root_;
    std::vector<std::string> dc_;
};

// The whole measuring step of a scan, thread start-up included: on 2,000 files in 40 folders,
// and on an empty folder (the fixed cost the window pays on every press).
void BM_MeasureScan(benchmark::State& state) {
    static Tree small(20, 100);
    static Tree empty(0, 0);
    const Tree& tree = state.range(1) ? small : empty;
    MeasureOptions options;
    options.jobs = static_cast<unsigned>(state.range(0));
    options.decimalSeparator = ".";
    for (auto _ : state) {
        ScanResult r = MeasureScan(tree.root(), tree.dc(), options);
        benchmark::DoNotOptimize(r.AllSize);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_MeasureScan)
    ->ArgNames({"jobs", "files"})
    ->ArgsProduct({{1, 2, 8}, {0, 2000}})
    ->Unit(benchmark::kMicrosecond);

// The loose files of a flat folder of 10,000 files, without recursion.
void BM_GetDirSizeFlat(benchmark::State& state) {
    static Tree tree(1, 20000);  // half of them directly in d0
    const std::string dir = tree.dc().front();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetDirSize(dir, false));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_GetDirSizeFlat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
