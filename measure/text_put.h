#pragma once
// Text written straight into room the caller made; each gives the end of what it wrote. For
// text made in bulk (exports, map pages, size texts), where a string apiece costs more than
// the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ombrel {

template <size_t N>
char* Put(char* p, const char (&literal)[N]) {
    std::memcpy(p, literal, N - 1);
    return p + N - 1;
}

inline char* Put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

namespace digits {

inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

[[gnu::always_inline]] inline char* Put2(char* p, uint32_t v) {  // v < 100, both digits
    std::memcpy(p, kPairs + 2 * v, 2);
    return p + 2;
}

[[gnu::always_inline]] inline char* Put4(char* p, uint32_t v) {  // v < 10000, all four digits
    return Put2(Put2(p, v / 100), v % 100);
}

[[gnu::always_inline]] inline char* PutUpTo4(char* p, uint32_t v) {  // v < 10000
    if (v < 100) {
        if (v < 10) {
            *p = static_cast<char>('0' + v);
            return p + 1;
        }
        return Put2(p, v);
    }
    if (v < 1000) {
        *p = static_cast<char>('0' + v / 100);
        return Put2(p + 1, v % 100);
    }
    return Put4(p, v);
}

[[gnu::always_inline]] inline char* PutUpTo8(char* p, uint32_t v) {  // v < 100000000
    if (v < 10000) return PutUpTo4(p, v);
    return Put4(PutUpTo4(p, v / 10000), v % 10000);
}

[[gnu::always_inline]] inline char* Put8(char* p, uint32_t v) {  // all eight digits
    return Put4(Put4(p, v / 10000), v % 10000);
}

}  // namespace digits

// v in decimal digits (room for 20). Most figures are below 10^8, which 32-bit steps write;
// larger ones take a 64-bit division or two first.
[[gnu::always_inline]] inline char* WriteUnsigned(char* p, uint64_t v) {
    using namespace digits;
    constexpr uint64_t k8 = 100000000;
    if (v < k8) [[likely]]
        return PutUpTo8(p, static_cast<uint32_t>(v));
    const uint64_t high = v / k8;
    const auto low = static_cast<uint32_t>(v - high * k8);
    if (high < k8)
        p = PutUpTo8(p, static_cast<uint32_t>(high));
    else
        p = Put8(PutUpTo8(p, static_cast<uint32_t>(high / k8)), static_cast<uint32_t>(high % k8));
    return Put8(p, low);
}

}  // namespace ombrel
