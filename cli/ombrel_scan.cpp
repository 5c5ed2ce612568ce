// ombrel-scan: the window's measurement for scripts, servers and benchmarks.
#include <locale.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "cli/progress_line.h"
#include "measure/listing.h"
#include "measure/order.h"
#include "measure/scan.h"
#include "measure/size_text.h"

namespace {

constexpr const char* kUsage =
    "usage: ombrel-scan [--jobs N] [--] DIR\n"
    "Sums the regular files below each immediate subfolder of DIR and the files lying in DIR,\n"
    "largest first. Prints \"Ombrel TOTAL\", then one line per row: SIZE<TAB>SIZE TEXT<TAB>NAME\n"
    "(a folder's NAME ends with \"/\"; \"Files\" is the loose files).\n"
    "  --jobs N   walk with N threads (default: four per online processor, at most 64)\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

int Usage(const char* problem) {
    std::fprintf(stderr, "ombrel-scan: %s\n%s", problem, kUsage);
    return 2;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else
        return 0;
    if (i + len > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

void AppendEscaped(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const size_t len = Utf8SequenceLength(name, i);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (len == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out.append(name.substr(i, len));
            i += len;
            continue;
        }
        ++i;
    }
}

bool WriteAll(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// Flushes standard output; a write that failed on the way or now is reported like any other.
int FinishOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "ombrel-scan: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe must be a failed write with a message, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    setlocale(LC_NUMERIC, "");
    ombrel::SetDecimalSeparator(ombrel::DecimalSeparatorFromLocale());

    unsigned jobs = 0;
    const char* dir = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--help") {
            std::fputs(kUsage, stdout);
            return FinishOutput();
        } else if (!optionsEnded && arg == "--version") {
            std::fputs("ombrel-scan " OMBREL_RELEASE "\n", stdout);
            return FinishOutput();
        } else if (!optionsEnded && (arg == "--jobs" || arg.starts_with("--jobs="))) {
            const char* value = arg == "--jobs" ? (i + 1 < argc ? argv[++i] : "") : argv[i] + 7;
            // Decimal digits and nothing else: no sign, blank, prefix or exponent; no wrapping.
            const std::string_view text = value;
            unsigned n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > 256)
                return Usage("--jobs takes a whole number from 1 to 256");
            jobs = n;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + std::string(arg)).c_str());
        } else if (dir) {
            return Usage("one folder only");
        } else {
            dir = argv[i];
        }
    }
    if (!dir) return Usage("no folder given");
    if (!*dir) return Usage("the folder is empty");

    try {
        std::vector<std::string> dc;
        try {
            dc = ombrel::GetDirectories(dir);
        } catch (const ombrel::ListingError& e) {
            std::fprintf(stderr, "%s\n", ombrel::ErrorBoxText(e.what()).c_str());
            return 1;
        }
        ombrel::MeasureOptions options;
        options.jobs = jobs;
        ombrel::ScanResult result = ombrel::MeasureShowingProgress(dir, dc, options);
        ombrel::SortRec(result.rows);

        std::string out = "Ombrel " + ombrel::FormatSize(result.AllSize) + "\n";
        for (const auto& row : result.rows) {
            out += std::to_string(row.size);
            out += '\t';
            out += row.hsize;
            out += '\t';
            AppendEscaped(out, row.name);
            if (row.isFolder) out += '/';
            out += '\n';
            if (out.size() >= (1 << 16)) {
                if (!WriteAll(out)) break;
                out.clear();
            }
        }
        WriteAll(out);  // a failed write leaves the stream's error flag for FinishOutput
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel-scan: %s\n", e.what());
        return 1;
    }
    return FinishOutput();
}
