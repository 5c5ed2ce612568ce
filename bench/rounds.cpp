/*
 * Times benchmark variants and prints each as a table row of medians and quartiles. Interleave
 * passes each step to Time, which appends one wall and one processor sample to the caller's Times,
 * and Line later reads these through Quantile. Equal indexes in two Times must mean the same
 * round, since Line pairs them.
 */
#include "bench/rounds.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ombrel::bench {

double CpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Counts all threads of the process, so a step's processor time can exceed its wall time.
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    // Needs a non-empty v. Four values at q 0.25 give 0.75: three quarters of the way from v[0] to
    // v[1].
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    // At q = 1 lo is already the last index.
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

void Time(Times& t, const std::function<void()>& step) {
    const double cpu = CpuMs();
    const auto start = std::chrono::steady_clock::now();
    step();
    t.wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    t.cpu.push_back(CpuMs() - cpu);
}

// Runs the variants `rounds` times each, in turned-round order every other round.
void Interleave(int rounds, std::vector<std::pair<Times*, std::function<void()>>> variants) {
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) std::reverse(variants.begin(), variants.end());
        for (auto& [times, step] : variants) Time(*times, step);
        // Restores the given order, or round 2 would still run reversed.
        if (r % 2) std::reverse(variants.begin(), variants.end());
    }
}

void Line(const char* what, const Times& t, const Times* base) {
    const double wall = Quantile(t.wall, 0.5), cpu = Quantile(t.cpu, 0.5);
    std::printf("| %s | %.3f | %.3f–%.3f | %.3f |", what, wall, Quantile(t.wall, 0.25),
                Quantile(t.wall, 0.75), cpu);
    if (base) {
        // Runs of one round ran side by side, so their ratio shuts out the load's slow drift.
        std::vector<double> paired;
        // base needs at least as many samples as t.
        for (size_t i = 0; i < t.wall.size(); ++i) paired.push_back(t.wall[i] / base->wall[i]);
        std::printf(" %.4f | %.4f | %.4f |\n", wall / Quantile(base->wall, 0.5),
                    cpu / Quantile(base->cpu, 0.5), Quantile(paired, 0.5));
    } else {
        std::printf(" 1 | 1 | 1 |\n");
    }
}

}  // namespace ombrel::bench
