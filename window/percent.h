#pragma once
#include <cstdint>

namespace ombrel {

// size as whole percent of all: the exact quotient rounded to the nearest integer, ties to the
// even one (5 of 8 gives 62, 1 of 200 gives 0). 0 when all is 0 or below.
int PercentOf(int64_t size, int64_t all);

}  // namespace ombrel
