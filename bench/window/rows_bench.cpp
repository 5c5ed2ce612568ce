// Time and memory to show n result rows: what the completion step does once the worker has
// handed over its rows (heading, sort, AddInfo, the first paint of the result area), then a
// scroll to the middle and its paint. Each count runs in a child process of its own so that its
// peak memory is its own; counts are interleaved over the rounds.
//
// Usage: rows_bench [ROUNDS] [COUNT...]   (defaults: 5 rounds of 1000 100000 1000000)
// Columns: show = the whole completion step (with the sort of the rows); AddInfo = the window's
// own part (AddInfo and the first paint); scroll = a jump to the middle and its paint; rows =
// memory of the rows as the worker hands them over; window = what showing them adds; peak =
// the process's peak resident memory. Medians; "x1000" is the ratio to the first count.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "measure/size_text.h"
#include "window/grid_panel.h"
#include "window/result_scroll_box.h"
#include "window/startup.h"
#include "window/tform1.h"

namespace {

using Clock = std::chrono::steady_clock;

long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Sample {
    double showMs, rowsMs, scrollMs;
    long rowsKb, windowKb, peakKb;
};

// In the child: one measurement, written to fd as one line.
int Measure(int argc, char** argv, long count, int fd) {
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    (void)argc;
    QApplication app(qtArgc, qtArgv);
    ombrel::PrepareApplication(app);
    ombrel::TForm1 form;
    form.show();
    QCoreApplication::processEvents();

    const long before = StatusKb("VmRSS");
    ombrel::ScanResult result;
    result.rows.reserve(static_cast<size_t>(count));
    uint64_t seed = 88172645463325252ull;
    for (long i = 0; i < count; ++i) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        const int64_t size = static_cast<int64_t>(seed % 50'000'000'000ull);
        char name[32];
        std::snprintf(name, sizeof name, "folder-%07ld", i);
        result.rows.push_back({name, ombrel::FormatSize(size), size, true});
        result.AllSize += size;
    }
    const long withRows = StatusKb("VmRSS");

    const auto t0 = Clock::now();
    form.ScanCompleted(result);
    QCoreApplication::processEvents();
    form.ScrollBox1->viewport()->repaint();
    const auto t1 = Clock::now();
    QScrollBar* bar = form.ScrollBox1->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    form.ScrollBox1->viewport()->repaint();
    const auto t2 = Clock::now();
    const long after = StatusKb("VmRSS");

    // The window's own part again, without the sort: AddInfo and the first paint.
    bar->setValue(0);
    form.GridPanel1->Clear();
    form.GridPanel1->SetHeight(0);
    const auto t3 = Clock::now();
    form.AddInfo();
    QCoreApplication::processEvents();
    form.ScrollBox1->viewport()->repaint();
    const auto t4 = Clock::now();

    const Sample s{Ms(t0, t1),        Ms(t3, t4),       Ms(t1, t2),
                   withRows - before, after - withRows, StatusKb("VmHWM")};
    char line[200];
    const int n = std::snprintf(line, sizeof line, "%ld %.3f %.3f %.3f %ld %ld %ld\n", count,
                                s.showMs, s.rowsMs, s.scrollMs, s.rowsKb, s.windowKb, s.peakKb);
    return write(fd, line, static_cast<size_t>(n)) == n ? 0 : 1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<long> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atol(argv[i]));
    if (counts.empty()) counts = {1000, 100'000, 1'000'000};

    std::map<long, std::vector<Sample>> samples;
    for (int r = 0; r < rounds; ++r) {
        for (long count : counts) {
            int pipefd[2];
            if (pipe(pipefd) != 0) return 1;
            const pid_t pid = fork();
            if (pid == 0) {
                close(pipefd[0]);
                if (!std::freopen("/dev/null", "w", stderr)) _exit(1);
                _exit(Measure(argc, argv, count, pipefd[1]));
            }
            close(pipefd[1]);
            char buf[200] = {};
            const ssize_t got = read(pipefd[0], buf, sizeof buf - 1);
            close(pipefd[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            Sample s{};
            long c = 0;
            if (got <= 0 ||
                std::sscanf(buf, "%ld %lf %lf %lf %ld %ld %ld", &c, &s.showMs, &s.rowsMs,
                            &s.scrollMs, &s.rowsKb, &s.windowKb, &s.peakKb) != 7)
                return 1;
            samples[count].push_back(s);
        }
    }

    std::printf("%9s %9s %7s %9s %7s %9s %9s %10s %9s %10s\n", "rows", "show ms", "x1000",
                "AddInfo", "x1000", "scroll ms", "rows MiB", "window MiB", "peak MiB",
                "peak x1000");
    const auto median = [](const std::vector<Sample>& v, auto field) {
        std::vector<double> xs;
        for (const Sample& s : v) xs.push_back(static_cast<double>(s.*field));
        return Median(xs);
    };
    const double baseShow = median(samples.begin()->second, &Sample::showMs);
    const double baseRows = median(samples.begin()->second, &Sample::rowsMs);
    const double basePeak = median(samples.begin()->second, &Sample::peakKb);
    for (const auto& [count, v] : samples) {
        const double show = median(v, &Sample::showMs);
        const double rows = median(v, &Sample::rowsMs);
        const double peak = median(v, &Sample::peakKb);
        std::printf("%9ld %9.2f %7.1f %9.2f %7.1f %9.2f %9.1f %10.1f %9.1f %10.2f\n", count, show,
                    show / baseShow, rows, rows / baseRows, median(v, &Sample::scrollMs),
                    median(v, &Sample::rowsKb) / 1024, median(v, &Sample::windowKb) / 1024,
                    peak / 1024, peak / basePeak);
    }
    return 0;
}
