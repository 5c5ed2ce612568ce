#pragma once
// What the window's benchmarks share: timing, medians, and running the event loop to a state.
#include <QApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window/startup.h"
#include "window/tform1.h"

namespace ombrel::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline void RunUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The application and a shown window, for a benchmark run as NAME PATH [ROUNDS].
struct WindowBench {
    WindowBench(int argc, char** argv, const char* usage, int defaultRounds)
        : qtArgv{argv[0], nullptr}, app(qtArgc, qtArgv) {
        if (argc < 2) {
            std::fprintf(stderr, "usage: %s\n", usage);
            std::exit(2);
        }
        path = argv[1];
        rounds = argc > 2 ? std::atoi(argv[2]) : defaultRounds;
        PrepareApplication(app);
        form = std::make_unique<TForm1>();
        form->show();
    }
    int qtArgc = 1;
    char* qtArgv[2];
    QApplication app;
    std::string path;
    int rounds = 0;
    std::unique_ptr<TForm1> form;
};

}  // namespace ombrel::bench
