#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel {

// The size text's units, smallest first, 1024 apart.
inline constexpr std::string_view kSizeUnits[] = {"Bytes", "KB", "MB", "GB", "TB"};

// The size text: about three significant digits, a blank and a unit (steps of 1024 above a
// threshold of 1000), halfway cases rounded up, or "ERROR" from 1000 TB on.
std::string FormatSize(int64_t count, std::string_view decimalSeparator);

// Same, written at out, which has room for kSizeTextMax bytes beside the separator's; the
// text's end. For text made in bulk, where a string apiece would cost more than the digits.
inline constexpr size_t kSizeTextMax = 20;
char* WriteSize(char* out, int64_t count, std::string_view decimalSeparator);

// Same, with the process-wide separator (see SetDecimalSeparator). Safe on any thread.
std::string FormatSize(int64_t count);

// The process-wide separator: one character of up to four UTF-8 bytes, held in an atomic so
// that a scan thread can read it while the UI thread changes it. Anything that is not exactly
// one character (empty, two characters, broken UTF-8) gives ".".
void SetDecimalSeparator(std::string_view separator);
std::string DecimalSeparator();

// The decimal point of the C library's current LC_NUMERIC locale, checked as above. Call it on
// the thread that owns the locale (setlocale is not thread-safe), then hand it to
// SetDecimalSeparator.
std::string DecimalSeparatorFromLocale();

}  // namespace ombrel
