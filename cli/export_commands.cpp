#include "cli/export_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/progress_line.h"
#include "cli/rows_text.h"
#include "measure/export/export_read.h"
#include "measure/export/export_write.h"
#include "measure/fs/listing.h"
#include "measure/fs/replace_file.h"
#include "measure/order.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

bool IsStdio(const char* file) { return std::strcmp(file, "-") == 0; }

// The folder a file would be made in, for the spool to lie beside it.
std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// The listing of dir, or false with the system's message written: also for a folder that
// cannot be read, which the listing takes for an empty one.
bool List(const char* dir, std::vector<std::string>& dc) {
    try {
        dc = GetDirectories(dir);
        if (const int err = DirReadError(dir, !dc.empty())) {
            std::fprintf(stderr, "ombrel-scan: %s: %s\n", dir, std::strerror(err));
            return false;
        }
        return true;
    } catch (const ListingError& e) {
        std::fprintf(stderr, "ombrel-scan: %s: %s\n", dir, ListingErrorText(e).c_str());
        return false;
    } catch (const std::exception& e) {
        // Out of descriptors or memory, or a read refused by a sandbox: no empty listing.
        std::fprintf(stderr, "ombrel-scan: %s: %s\n", dir, FailureText(e).c_str());
        return false;
    }
}

// The rows of an export's root, or false with a message naming the file and where it failed.
bool ReadRows(const char* file, ScanResult& result) {
    const int fd = IsStdio(file) ? STDIN_FILENO : open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "ombrel-scan: %s: %s\n", file, std::strerror(errno));
        return false;
    }
    bool ok = true;
    try {
        result = ImportRows(fd);
    } catch (const ExportError& e) {
        std::fprintf(stderr, "ombrel-scan: %s: %s at byte %" PRIu64 "\n", file, e.what(),
                     e.offset());
        ok = false;
    }
    if (fd != STDIN_FILENO) close(fd);
    return ok;
}

// A side of a comparison: a folder is scanned, anything else read as an export.
bool Side(const char* path, unsigned jobs, ScanResult& result) {
    struct stat st;
    if (IsStdio(path) || stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return ReadRows(path, result);
    std::vector<std::string> dc;
    if (!List(path, dc)) return false;
    MeasureOptions options;
    options.jobs = jobs;
    result = MeasureShowingProgress(path, dc, options);
    return true;
}

std::string Signed(int64_t v) {
    std::string text = std::to_string(v);
    if (v >= 0) text.insert(text.begin(), '+');
    return text;
}

}  // namespace

int RunExport(const char* file, const char* dir, unsigned jobs, bool total) {
    std::vector<std::string> dc;
    if (!List(dir, dc)) return 1;
    const bool toStdout = IsStdio(file);
    // Written beside FILE, which it replaces only once whole: a failed run leaves it as it was.
    std::unique_ptr<ReplacedFile> out;
    if (!toStdout) {
        int err = 0;
        if (!(out = ReplacedFile::Open(file, err))) {
            std::fprintf(stderr, "ombrel-scan: %s: %s\n", file, std::strerror(err));
            return 1;
        }
    }
    const int fd = out ? out->Fd() : STDOUT_FILENO;
    // The spool lies beside the export, where there is room for it; else in TMPDIR.
    const char* tmp = std::getenv("TMPDIR");
    std::string spoolDir = toStdout ? "" : FolderOf(file);
    if (spoolDir.empty() || access(spoolDir.c_str(), W_OK) != 0)
        spoolDir = tmp && *tmp ? tmp : "/tmp";
    ScanResult result;
    try {
        MeasureOptions options;
        options.jobs = jobs;
        result = ShowingProgress(options, [&](const MeasureOptions& o) {
            return WriteExport(dir, fd, spoolDir, OMBREL_RELEASE, o);
        });
        if (out)
            if (const int err = out->Commit())
                throw std::system_error(err, std::generic_category());
    } catch (const std::exception& e) {
        const auto* failed = dynamic_cast<const std::system_error*>(&e);
        if (toStdout && failed && failed->code().value() == EPIPE) return EndByClosedPipe();
        std::fprintf(stderr, "ombrel-scan: %s: %s\n", file, FailureText(e).c_str());
        return 1;
    }
    if (!toStdout) {
        SortRec(result.rows);
        PrintRows(result, total);
        if (const int rc = FinishOutput()) return rc;
    }
    return UnreadableStatus(result);
}

int RunImport(const char* file, bool total, bool onDisk) {
    ScanResult result;
    if (!ReadRows(file, result)) return 1;
    if (onDisk) CountAllocated(result);
    SortRec(result.rows);
    PrintRows(result, total);
    if (const int rc = FinishOutput()) return rc;
    return UnreadableStatus(result);
}

int RunCompare(const char* oldSide, const char* newSide, unsigned jobs, bool total) {
    ScanResult sides[2];
    try {
        if (!Side(oldSide, jobs, sides[0]) || !Side(newSide, jobs, sides[1])) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel-scan: %s\n", FailureText(e).c_str());
        return 1;
    }
    // Rows meet by their names' bytes, a folder never with the loose files' "Files": a folder
    // that became a file leaves its row and its bytes move to "Files". Rows of one side with
    // the same bytes (an export may hold them) meet in their order, the n-th with the n-th.
    struct Change {
        int64_t now = 0, before = 0;
    };
    using Key = std::pair<std::string, bool>;
    std::map<Key, std::vector<Change>> rows;
    std::map<Key, size_t> met;  // rows of the new side met so far, per key
    for (const TDSizeRec& r : sides[0].rows) rows[{r.name, r.isFolder}].push_back({0, r.size});
    for (const TDSizeRec& r : sides[1].rows) {
        std::vector<Change>& same = rows[{r.name, r.isFolder}];
        const size_t n = met[{r.name, r.isFolder}]++;
        if (n < same.size())
            same[n].now = r.size;
        else
            same.push_back({r.size, 0});
    }
    std::vector<std::pair<const Key*, Change>> order;
    for (const auto& [key, same] : rows)
        for (const Change& c : same) order.emplace_back(&key, c);
    const auto magnitude = [](const Change& c) {
        const int64_t d = c.now - c.before;  // both from 0 up: no overflow
        return d < 0 ? -static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return magnitude(a.second) > magnitude(b.second);
    });
    std::string out = "Ombrel " + FormatSize(sides[1].AllSize) + "\n";
    for (const auto& [key, c] : order) {
        out += Signed(c.now - c.before) + '\t' + std::to_string(c.now) + '\t' +
               std::to_string(c.before) + '\t';
        AppendEscaped(out, key->first);
        if (key->second) out += '/';
        out += '\n';
        if (!WriteWhenFull(out)) break;
    }
    if (total)
        out += Signed(sides[1].AllSize - sides[0].AllSize) + '\t' +
               std::to_string(sides[1].AllSize) + '\t' + std::to_string(sides[0].AllSize) +
               "\ttotal\n";
    WriteAll(out);
    if (const int rc = FinishOutput()) return rc;
    return UnreadableStatus(UnreadableOfBoth(sides[0], sides[1]));
}

}  // namespace ombrel
