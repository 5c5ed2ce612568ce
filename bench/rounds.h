#pragma once
// Timing the variants of a benchmark in one process: alternating rounds, so that the load of a
// shared machine falls on all alike, and a table line of medians and quartiles per variant.
#include <functional>
#include <utility>
#include <vector>

namespace ombrel::bench {

struct Times {
    std::vector<double> wall, cpu;  // milliseconds
};

// This process's processor time so far, user and system.
double CpuMs();
// The q-quantile (0 to 1) of v, between its two nearest values.
double Quantile(std::vector<double> v, double q);
// Runs step once, adding its wall and processor times to t.
void Time(Times& t, const std::function<void()>& step);
// Runs the variants `rounds` times each, in turned-round order every other round.
void Interleave(int rounds, std::vector<std::pair<Times*, std::function<void()>>> variants);
// A table line: the median wall time, its quartiles, the median processor time, and against
// base (when given) the ratios of the medians and the median of the same rounds' ratios.
void Line(const char* what, const Times& t, const Times* base);

}  // namespace ombrel::bench
