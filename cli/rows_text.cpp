/*
 * Turns scan results into tab-separated lines on standard output and messages on standard error.
 * The printers gather lines in one string, pass names through AppendEscaped, and hand the string
 * to WriteAll once it is large and again at the end. A failed write only makes a printer stop
 * early: its errno stays in writeError until FinishOutput turns it into an exit status, so
 * FinishOutput has to come after the last printing. Rows are printed as they stand, so
 * CountAllocated must run before PrintRows to have an effect.
 */
#include "cli/rows_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "measure/fs/refused.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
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
    // The length is tested first, so a sequence cut short by the end of the name gives 0 before
    // b(i + 1) could read past it.
    if (i + len > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Printable ASCII stands for itself, but for the backslash: a run of it goes at once.
    const auto plainAt = [&](size_t k) {
        const auto c = static_cast<unsigned char>(name[k]);
        return c >= 0x20 && c < 0x7F && c != '\\';
    };
    for (size_t i = 0; i < name.size();) {
        size_t plain = i;
        while (plain < name.size() && plainAt(plain)) ++plain;
        if (plain > i) {
            out.append(name.substr(i, plain - i));
            i = plain;
            continue;
        }
        const auto c = static_cast<unsigned char>(name[i]);
        const size_t len = Utf8SequenceLength(name, i);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (len == 0 || c < 0x20 || c == 0x7F) {
            // Only this one byte is consumed, and the next is judged afresh: E2 82 41 becomes
            // \xe2\x82A, since 41 continues no sequence.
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

namespace {
int writeError = 0;  // the first failed write's errno
}  // namespace

int EndByClosedPipe() {
    // A write reports EPIPE only when the signal did not end the process, for instance because it
    // was ignored; raise needs the default action back to do so.
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    return 128 + SIGPIPE;  // were the signal blocked
}

bool WriteAll(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
    // Later failures must not replace the first reason, and EIO stands in for an errno of 0 so
    // that writeError never stays 0 after a failure.
    if (!writeError) writeError = errno ? errno : EIO;
    return false;
}

// Flushes standard output; a write that failed on the way or now is reported like any other,
// but a reader that has gone away ends the program as it ends du or ls: by SIGPIPE, quietly.
int FinishOutput() {
    // fflush can succeed with nothing left to write although an earlier write failed; the stream's
    // error flag still tells.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    const int err = writeError ? writeError : errno ? errno : EIO;
    if (err == EPIPE) return EndByClosedPipe();
    std::fprintf(stderr, "ombrel-scan: %s\n", std::strerror(err));
    return 1;
}

bool WriteWhenFull(std::string& out) {
    if (out.size() < (1 << 16)) return true;
    const bool ok = WriteAll(out);
    // Emptied even when the write failed, so the text is lost and callers stop at false instead of
    // trying again.
    out.clear();
    return ok;
}

void PrintTop(const std::vector<TopFiles::File>& files) {
    std::string out;
    for (const auto& f : files) {
        out += std::to_string(f.size);
        out += '\t';
        out += FormatSize(f.size);
        out += '\t';
        AppendEscaped(out, f.path);
        out += '\n';
        if (!WriteWhenFull(out)) return;
    }
    WriteAll(out);
}

std::string TotalLine(int64_t bytes) {
    return std::to_string(bytes) + '\t' + FormatSize(bytes) + "\ttotal\n";
}

std::string GroupedCount(uint64_t n) {
    const char* sep = nl_langinfo(THOUSEP);
    const std::string_view by = sep && *sep ? sep : ",";
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes where the digits left are a multiple of three: 1234567 gets one at i =
        // 1 (6 left) and i = 4 (3 left), giving 1,234,567. i > 0 keeps 123456 from starting with
        // one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += by;
        out += digits[i];
    }
    return out;
}

std::string TimeText(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    char text[64];
    // A time whose year does not fit struct tm makes localtime_r return null and is shown as "-"
    // too.
    if (seconds == kNoTime || !localtime_r(&t, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
        return "-";
    return text;
}

namespace {

// A row's or the total's fields before its name, each followed by a tab.
void AppendFigures(std::string& out, int64_t size, const std::string& hsize, uint64_t count,
                   int64_t newest, RowColumns columns) {
    // Either way two fields are written, so the name is the third field, or the fourth with time.
    if (columns.counts) {
        out += std::to_string(count);
        out += '\t';
        out += GroupedCount(count);
    } else {
        out += std::to_string(size);
        out += '\t';
        out += hsize;
    }
    out += '\t';
    if (columns.time) {
        out += TimeText(newest);
        out += '\t';
    }
}

}  // namespace

std::string TotalLine(const ScanResult& result, RowColumns columns) {
    std::string out;
    AppendFigures(out, result.AllSize, FormatSize(result.AllSize), result.AllCount,
                  result.AllNewest, columns);
    return out + "total\n";
}

void CountAllocated(ScanResult& result) {
    for (TDSizeRec& r : result.rows) {
        r.size = r.dsize;
        // PrintRows takes a row's size text from hsize without working it out again, so it has to
        // change along with size.
        r.hsize = FormatSize(r.dsize);
    }
    result.AllSize = result.AllDSize;
}

void PrintRows(const ScanResult& result, bool total, RowColumns columns) {
    std::string out =
        "Ombrel " + (columns.counts ? GroupedCount(result.AllCount) : FormatSize(result.AllSize)) +
        "\n";
    for (const auto& row : result.rows) {
        AppendFigures(out, row.size, row.hsize, row.count, row.newest, columns);
        AppendEscaped(out, row.name);
        if (row.isFolder) out += '/';
        out += '\n';
        if (!WriteWhenFull(out)) return;
    }
    if (total) out += TotalLine(result, columns);
    WriteAll(out);
}

int UnreadableStatus(const ScanResult& result) {
    if (result.unreadable == 0) return 0;
    for (const auto& u : result.firstUnreadable) {
        std::string path;
        AppendEscaped(path, u.path);
        std::fprintf(stderr, "ombrel-scan: %s: %s\n", path.c_str(),
                     u.error == Unreadable::kWalkedAbove
                         ? "a folder already being walked, shown again by a mount; not entered"
                     : u.error ? std::strerror(u.error)
                               : "read_error in the export");
    }
    // The number is the full count, which can be larger than the list of folders printed above it.
    std::fprintf(stderr, "ombrel-scan: %lld folder%s could not be read; %s 0 bytes\n",
                 static_cast<long long>(result.unreadable), result.unreadable == 1 ? "" : "s",
                 result.unreadable == 1 ? "it counts" : "they count");
    return 3;
}

ScanResult UnreadableOfBoth(const ScanResult& before, const ScanResult& now) {
    ScanResult both;
    // The counts add up in full while the list is capped, so the old side alone may fill it. No
    // rows or sizes are carried over.
    both.unreadable = before.unreadable + now.unreadable;
    for (const ScanResult* side : {&before, &now})
        for (const Unreadable& u : side->firstUnreadable)
            if (both.firstUnreadable.size() < ScanResult::kUnreadableKept)
                both.firstUnreadable.push_back(u);
    return both;
}

std::string ListingErrorText(const ListingError& e) {
    std::string text = ErrorBoxText(e.what());
    if (e.error()) text += std::string(" (") + std::strerror(e.error()) + ')';
    return text;
}

int DirReadError(const char* dir, bool listed) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Closes fd on each return below; a returned errno is read before the destructor runs, so
    // close cannot change it.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (!listed) {
        char buf[4096];
        const long got = ReadEntries(fd, buf, sizeof buf);
        if (got < 0) return errno;
        for (long off = 0; off < got && !listed;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + off);
            off += e->d_reclen;
            listed = std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        }
    }
    if (!listed) return 0;  // empty: nothing to look at, as for du
    // Opening "." through fd needs the search right, which opening the folder for reading did not:
    // a folder with read right alone fails here with EACCES.
    const int self = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (self < 0) return errno;
    close(self);
    return 0;
}

}  // namespace ombrel
