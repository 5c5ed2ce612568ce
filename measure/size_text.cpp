#include "measure/size_text.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstring>

#include "measure/text_put.h"

namespace ombrel {
namespace {

// Up to four UTF-8 bytes, little end first; 0 never occurs for a valid separator.
std::atomic<uint32_t> g_separator{'.'};

// Bytes of the one UTF-8 character that s must be, or 0 when s is not exactly one character.
size_t SingleCharLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto lead = static_cast<unsigned char>(s[0]);
    size_t len = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (len == 0 || s.size() != len) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return len;
}

uint32_t Pack(std::string_view s) {
    uint32_t v = 0;
    std::memcpy(&v, s.data(), s.size());
    return v;
}

std::string Unpack(uint32_t v) {
    char bytes[4];
    std::memcpy(bytes, &v, 4);
    return std::string(bytes, strnlen(bytes, 4));
}

}  // namespace

char* WriteSize(char* out, int64_t count, std::string_view decimalSeparator) {
    // Callers never pass a negative count; show it as 0 rather than garbage.
    const uint64_t n = count < 0 ? 0 : static_cast<uint64_t>(count);
    // Step k holds while n / 1024^k < 1000, that is n < 1000 * 1024^k: exact, no real division.
    int step = 0;
    while (step < 5 && n >= (uint64_t{1000} << (10 * step))) ++step;
    if (step >= 5) return Put(out, "ERROR");

    if (step == 0) {
        out = WriteUnsigned(out, n);
        *out++ = ' ';
        return Put(out, kSizeUnits[0]);
    }
    const int shift = 10 * step;
    const uint64_t whole = n >> shift;  // the integer part before rounding, below 1000
    const int decimals = whole < 10 ? 2 : whole < 100 ? 1 : 0;
    const uint64_t scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
    // Round n * 10^d / 2^shift to an integer, halfway up. n * 100 can pass 2^64.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(n) * scale;
    const auto rounded = static_cast<uint64_t>(
        (scaled + (static_cast<unsigned __int128>(1) << (shift - 1))) >> shift);
    out = WriteUnsigned(out, rounded / scale);
    if (decimals > 0) {
        out = Put(out, decimalSeparator);
        const uint64_t frac = rounded % scale;
        if (decimals == 2 && frac < 10) *out++ = '0';
        out = WriteUnsigned(out, frac);
    }
    *out++ = ' ';
    return Put(out, kSizeUnits[step]);
}

std::string FormatSize(int64_t count, std::string_view decimalSeparator) {
    char buf[kSizeTextMax + 4];  // a separator is one character, of up to four bytes
    if (decimalSeparator.size() <= 4)
        return std::string(buf, WriteSize(buf, count, decimalSeparator));
    std::string text(kSizeTextMax + decimalSeparator.size(), '\0');
    text.resize(static_cast<size_t>(WriteSize(text.data(), count, decimalSeparator) - text.data()));
    return text;
}

std::string FormatSize(int64_t count) {
    return FormatSize(count, Unpack(g_separator.load(std::memory_order_relaxed)));
}

void SetDecimalSeparator(std::string_view separator) {
    g_separator.store(SingleCharLength(separator) ? Pack(separator) : uint32_t{'.'},
                      std::memory_order_relaxed);
}

std::string DecimalSeparator() { return Unpack(g_separator.load(std::memory_order_relaxed)); }

std::string DecimalSeparatorFromLocale() {
    const char* point = nl_langinfo(RADIXCHAR);
    std::string_view s = point ? point : "";
    return SingleCharLength(s) ? std::string(s) : std::string(".");
}

}  // namespace ombrel
