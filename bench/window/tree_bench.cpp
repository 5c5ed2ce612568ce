// The folder tree following a scan into a folder whose parent holds many folders: how long the
// window's own thread is held at most (a timer's longest gap between two of its turns) from the
// follow until all the parent's rows are in and a second after, how long Follow takes to
// return, and when the folder is selected and in view. On a busy machine the gaps hold other
// processes' turns too: the thread's own processor time in its longest gap says what the
// window itself spent.
//
// Usage: tree_bench [FOLDERS] [LIMIT_S]   (default 66000 folders, give up after 600 s);
// QT_QPA_PLATFORM=offscreen suits it. The fixture is made in $TMPDIR and removed after.
#include <ftw.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "window/directory_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double ThreadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int folders = argc > 1 ? std::atoi(argv[1]) : 66000;
    const int limit = argc > 2 ? std::atoi(argv[2]) : 600;
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrel-tree-bench-XXXXXX";
    if (!mkdtemp(root.data())) return 1;
    const std::string wide = root + "/wide";
    mkdir(wide.c_str(), 0755);
    char name[32];
    for (int i = 0; i < folders; ++i) {
        std::snprintf(name, sizeof name, "/d%06d", i);
        mkdir((wide + name).c_str(), 0755);
    }
    std::snprintf(name, sizeof name, "/d%06d", folders / 2);
    const QString target = QString::fromStdString(wide + name);

    ombrel::DirectoryTree tree;
    tree.resize(161, 400);
    tree.show();
    // Shown and painted first, its fonts loaded: what the window did at its start is not the
    // follow's.
    const Clock::time_point shownAt = Clock::now();
    while (Ms(shownAt, Clock::now()) < 500)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    // The timer turns every millisecond while the thread is free: its longest gap is the
    // longest the window could not answer.
    double longest = 0, longestCpu = 0, followMs = 0, lastCpu = ThreadMs();
    int over100 = 0;
    Clock::time_point last = Clock::now();
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double cpu = ThreadMs();
        longest = std::max(longest, Ms(last, now));
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        over100 += cpu - lastCpu > 100;
        last = now;
        lastCpu = cpu;
    });
    const Clock::time_point start = Clock::now();
    bool followed = false;
    QTimer::singleShot(0, [&] {
        const Clock::time_point t0 = Clock::now();
        tree.Follow(target);
        followMs = Ms(t0, Clock::now());
        followed = true;
    });
    last = Clock::now();
    lastCpu = ThreadMs();
    beat.start();
    const auto shown = [&] {
        if (!followed || tree.Directory() != target) return false;
        const QRect r = tree.visualRect(tree.currentIndex());
        return r.isValid() && r.top() >= 0 && r.bottom() < tree.viewport()->height();
    };
    const auto past = [&] { return Ms(start, Clock::now()) >= limit * 1000.0; };
    while (!shown() && !past()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const bool selected = shown();
    const double selectedMs = Ms(start, Clock::now());
    // The rows keep coming after the selection; the window must answer meanwhile too.
    const auto all = [&] {
        return tree.model()->rowCount(tree.currentIndex().parent()) >= folders;
    };
    while (!all() && !past()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const bool filled = all();
    const double filledMs = Ms(start, Clock::now());
    const Clock::time_point settle = Clock::now();
    while (Ms(settle, Clock::now()) < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    std::printf(
        "%d folders: Follow returned in %.1f ms; %s after %.0f ms; %s after %.0f ms; "
        "longest stall %.1f ms, of it the thread's own %.1f ms; %d stalls of over 100 ms of its "
        "own\n",
        folders, followMs, selected ? "selected and in view" : "NOT selected", selectedMs,
        filled ? "all rows in" : "NOT all rows in", filledMs, longest, longestCpu, over100);
    std::fflush(stdout);

    nftw(
        root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 64,
        FTW_DEPTH | FTW_PHYS);
    return selected && filled ? 0 : 1;
}
