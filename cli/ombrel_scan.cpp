// ombrel-scan: the window's measurement for scripts, servers and benchmarks.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "cli/progress_line.h"
#include "measure/listing.h"
#include "measure/order.h"
#include "measure/scan.h"
#include "measure/size_text.h"

namespace {

constexpr const char* kUsage =
    "usage: ombrel-scan [OPTION]... [--] DIR\n"
    "Sums the regular files below each immediate subfolder of DIR and the files lying in DIR,\n"
    "largest first. Prints \"Ombrel TOTAL\", then one line per row: SIZE<TAB>SIZE TEXT<TAB>NAME\n"
    "(a folder's NAME ends with \"/\"; \"Files\" is the loose files). Folders whose names\n"
    "begin with \".\" are not entered below DIR's subfolders, links are not followed.\n"
    "  -a, --all               enter folders whose names begin with \".\" at every depth\n"
    "      --disk-usage        count the space allocated on disk (as du does) instead of\n"
    "                          lengths: every entry's blocks, folders and links included,\n"
    "                          a file with several names once per row and once in the total,\n"
    "                          which may then be less than the sum of the rows\n"
    "  -x, --one-file-system   do not enter folders on another file system than DIR's\n"
    "      --exclude PATTERN   neither count nor enter entries whose name matches the shell\n"
    "                          PATTERN; a PATTERN holding \"/\" matches the path below DIR\n"
    "      --exclude-from FILE  the same for each line of FILE\n"
    "      --jobs N            walk with N threads (default: four per online processor, at\n"
    "                          most 64)\n"
    "      --help              show this text\n"
    "      --version           show the version\n"
    "Exit status: 0 when every folder was read; 1 when DIR cannot be used or the output\n"
    "cannot be written; 2 for a wrong command line; 3 when the rows were printed but some\n"
    "folders below DIR could not be read (they count 0; standard error names the first few).\n";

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

int writeError = 0;  // the first failed write's errno

bool WriteAll(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
    if (!writeError) writeError = errno ? errno : EIO;
    return false;
}

// Flushes standard output; a write that failed on the way or now is reported like any other,
// but a reader that has gone away ends the program as it ends du or ls: by SIGPIPE, quietly.
int FinishOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    const int err = writeError ? writeError : errno ? errno : EIO;
    if (err == EPIPE) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
        return 128 + SIGPIPE;
    }
    std::fprintf(stderr, "ombrel-scan: %s\n", std::strerror(err));
    return 1;
}

std::string Escaped(std::string_view text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

// "ombrel-scan: PATH: MESSAGE" on standard error.
void Complain(std::string_view path, std::string_view message) {
    std::fprintf(stderr, "ombrel-scan: %s: %.*s\n", Escaped(path).c_str(),
                 static_cast<int>(message.size()), message.data());
}

// The listing takes a folder it cannot read for an empty one, as the window must; a script
// must not: 0 when DIR can be opened and read, else the errno.
int ReadError(const char* dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::unique_ptr<DIR, int (*)(DIR*)> d(fdopendir(fd), closedir);
    if (!d) {
        const int err = errno;
        close(fd);
        return err;
    }
    errno = 0;
    if (!readdir(d.get()) && errno) return errno;
    return 0;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null when it has none.
const char* OptionValue(std::string_view name, int argc, char** argv, int& i) {
    const std::string_view arg = argv[i];
    if (arg == name) return i + 1 < argc ? argv[++i] : nullptr;
    return argv[i] + name.size() + 1;
}

bool IsOption(std::string_view arg, std::string_view name) {
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() &&
                           arg[name.size()] == '=');
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard error must not end the scan; a closed standard output ends it in
    // FinishOutput, once the rows are written or cannot be.
    signal(SIGPIPE, SIG_IGN);
    setlocale(LC_NUMERIC, "");
    ombrel::SetDecimalSeparator(ombrel::DecimalSeparatorFromLocale());

    unsigned jobs = 0;
    ombrel::MeasureOptions options;
    ombrel::Exclusions exclude;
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
        } else if (!optionsEnded && arg == "--all") {
            options.all = true;
        } else if (!optionsEnded && arg == "--disk-usage") {
            options.diskUsage = true;
        } else if (!optionsEnded && arg == "--one-file-system") {
            options.oneFileSystem = true;
        } else if (!optionsEnded && IsOption(arg, "--exclude")) {
            const char* value = OptionValue("--exclude", argc, argv, i);
            if (!value) return Usage("--exclude takes a pattern");
            exclude.Add(value);
        } else if (!optionsEnded && IsOption(arg, "--exclude-from")) {
            const char* value = OptionValue("--exclude-from", argc, argv, i);
            if (!value) return Usage("--exclude-from takes a file");
            if (!*value) return Usage("the --exclude-from argument is empty");
            if (!exclude.AddFromFile(value)) {
                Complain(value, std::strerror(errno));
                return 2;
            }
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
                   arg.find_first_not_of("ax", 1) == std::string_view::npos) {
            for (const char c : arg.substr(1)) (c == 'a' ? options.all : options.oneFileSystem) = true;
        } else if (!optionsEnded && IsOption(arg, "--jobs")) {
            const char* value = OptionValue("--jobs", argc, argv, i);
            if (!value) value = "";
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
    if (!*dir) return Usage("the folder argument is empty");

    try {
        std::vector<std::string> dc;
        try {
            dc = ombrel::GetDirectories(dir);
        } catch (const ombrel::ListingError& e) {
            Complain(dir, ombrel::ErrorBoxText(e.what()));
            return 1;
        }
        if (const int err = ReadError(dir)) {
            Complain(dir, std::strerror(err));
            return 1;
        }
        if (!exclude.empty()) {
            std::erase_if(dc, [&](const std::string& path) {
                return exclude.Matches({}, std::string(ombrel::FileNamePart(path)).c_str());
            });
            options.exclude = &exclude;
        }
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
        if (const int rc = FinishOutput()) return rc;
        if (result.unreadable == 0) return 0;
        for (const auto& u : result.firstUnreadable) Complain(u.path, std::strerror(u.error));
        std::fprintf(stderr, "ombrel-scan: %lld folder%s could not be read; %s 0 bytes\n",
                     static_cast<long long>(result.unreadable), result.unreadable == 1 ? "" : "s",
                     result.unreadable == 1 ? "it counts" : "they count");
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel-scan: %s\n", e.what());
        return 1;
    }
}
