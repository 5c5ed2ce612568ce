// progress-cost: what the progress figures cost the walk. Measures DIR with MeasureScan in
// rounds, each round once without progress figures and once with them and a thread reading
// them ten times a second (as the window and ombrel-scan do), the order alternating from round
// to round; prints every run, the medians and their ratio.
//
//   progress-cost [--rounds N] [--jobs N] DIR
//   progress-cost --only with|without [--jobs N] DIR
//
// One run of each comes first, unreported, to warm the cache. --only runs one of the two once,
// for a counting tool such as callgrind, whose figures do not move with the machine's load.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measure/fs/listing.h"
#include "measure/walk/scan.h"
#include "measure/size_text.h"

namespace {

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds of the whole process, the reader included
    int64_t total = 0;
};

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// Reads the figures and makes their size text every 100 ms until destroyed.
class Reader {
public:
    explicit Reader(const ombrel::ScanProgress& progress)
        : thread_([this, &progress] {
              std::unique_lock lock(mutex_);
              while (
                  !wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }))
                  text_ = ombrel::FormatSize(progress.Read().bytes);
          }) {}
    ~Reader() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string text_;
    std::thread thread_;
};

Run Measure(const std::string& dir, unsigned jobs, bool withProgress) {
    const std::vector<std::string> dc = ombrel::GetDirectories(dir);
    ombrel::MeasureOptions options;
    options.jobs = jobs;
    ombrel::ScanProgress progress;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    Run run;
    if (withProgress) {
        options.progress = &progress;
        Reader reader(progress);
        run.total = ombrel::MeasureScan(dir, dc, options).AllSize;
    } else {
        run.total = ombrel::MeasureScan(dir, dc, options).AllSize;
    }
    run.cpu = CpuSeconds() - cpuStart;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (withProgress && progress.Read().bytes != run.total) {
        std::fprintf(stderr, "progress-cost: the figures end at %lld, the total is %lld\n",
                     static_cast<long long>(progress.Read().bytes),
                     static_cast<long long>(run.total));
        std::exit(1);
    }
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Main(int argc, char** argv) {
    int rounds = 7;
    unsigned jobs = 0;
    const char* only = nullptr;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(0, std::atoi(argv[++i])));
        } else if (!dir && argv[i][0] != '-') {
            dir = argv[i];
        } else {
            dir = nullptr;
            break;
        }
    }
    if (!dir || (only && std::strcmp(only, "with") != 0 && std::strcmp(only, "without") != 0)) {
        std::fputs("usage: progress-cost [--rounds N | --only with|without] [--jobs N] DIR\n",
                   stderr);
        return 2;
    }
    if (only) {
        const Run run = Measure(dir, jobs, std::strcmp(only, "with") == 0);
        std::printf("%s: wall %.3f s, CPU %.3f s, total %lld\n", only, run.wall, run.cpu,
                    static_cast<long long>(run.total));
        return 0;
    }

    const Run warmWithout = Measure(dir, jobs, false);
    const Run warmWith = Measure(dir, jobs, true);
    if (warmWith.total != warmWithout.total) {
        std::fputs("progress-cost: the totals differ\n", stderr);
        return 1;
    }
    std::vector<double> without, with, cpuWithout, cpuWith, ratios;
    for (int r = 0; r < rounds; ++r) {
        Run off, on;
        if (r % 2 == 0) {
            off = Measure(dir, jobs, false);
            on = Measure(dir, jobs, true);
        } else {
            on = Measure(dir, jobs, true);
            off = Measure(dir, jobs, false);
        }
        without.push_back(off.wall);
        with.push_back(on.wall);
        cpuWithout.push_back(off.cpu);
        cpuWith.push_back(on.cpu);
        ratios.push_back(on.wall / off.wall);
        std::printf("round %d: without %.3f s (CPU %.3f s), with %.3f s (CPU %.3f s), %.4f\n",
                    r + 1, off.wall, off.cpu, on.wall, on.cpu, ratios.back());
    }
    const double mWithout = Median(without), mWith = Median(with);
    std::printf("total %lld bytes; %d rounds, medians:\n", static_cast<long long>(warmWith.total),
                rounds);
    std::printf("without progress  wall %.3f s  CPU %.3f s\n", mWithout, Median(cpuWithout));
    std::printf("with a 10 Hz reader  wall %.3f s  CPU %.3f s\n", mWith, Median(cpuWith));
    std::printf("ratio of the medians %.4f; median of the rounds' ratios %.4f\n", mWith / mWithout,
                Median(ratios));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "progress-cost: %s\n", e.what());
        return 1;
    }
}
