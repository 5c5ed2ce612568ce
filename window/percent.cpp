#include "window/percent.h"

namespace ombrel {

int PercentOf(int64_t size, int64_t all) {
    if (all <= 0 || size <= 0) return 0;
    // 128 bits keep size * 100 exact for every 64-bit size.
    const __int128 scaled = static_cast<__int128>(size) * 100;
    __int128 q = scaled / all;
    const __int128 twice = (scaled % all) * 2;
    if (twice > all || (twice == all && (q & 1) != 0)) ++q;
    return static_cast<int>(q);
}

}  // namespace ombrel
