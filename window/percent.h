#pragma once
#include <cstdint>

namespace ombrel {

// size as whole percent of all: size / all in extended precision (long double, a 64-bit
// significand on x86-64), then times 100, then rounded to the nearest integer, ties to the even
// one (5 of 8 gives 62, 59 of 200 gives 29). 0 when all is 0 or below; at most 100.
int PercentOf(int64_t size, int64_t all);

}  // namespace ombrel
