#include "window/percent.h"

#include <algorithm>
#include <cmath>

namespace ombrel {

int PercentOf(int64_t size, int64_t all) {
    if (all <= 0 || size <= 0) return 0;
    // Both counts convert exactly; each step rounds to the type's significand, so near-ties
    // come out as the rule has them (59 of 200 gives 29.4999..., so 29).
    const long double quotient = static_cast<long double>(size) / static_cast<long double>(all);
    const long double percent = quotient * 100;
    // The default rounding mode, which nothing here changes, takes ties to the even number.
    return static_cast<int>(std::clamp(std::nearbyint(percent), 0.0L, 100.0L));
}

}  // namespace ombrel
