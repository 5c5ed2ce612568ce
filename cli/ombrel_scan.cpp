// ombrel-scan: the window's measurement for scripts, servers and benchmarks.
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
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/export_commands.h"
#include "cli/map_page.h"
#include "cli/progress_line.h"
#include "cli/rows_text.h"
#include "measure/fs/listing.h"
#include "measure/fs/refused.h"
#include "measure/kept/kept_build.h"
#include "measure/order.h"
#include "measure/size_text.h"
#include "measure/walk/scan.h"

namespace {

// Printed by fputs and not as a format, so a percent sign in it would need no doubling. Its
// figures repeat what code elsewhere decides and must change together with it: the 1600x1000 page
// is MapPageSize's default, and status 2 is what Usage returns.
constexpr const char* kUsage =
    "usage: ombrel-scan [OPTION]... [--] DIR\n"
    "       ombrel-scan [--jobs N] --export FILE [--] DIR\n"
    "       ombrel-scan [--disk-usage] --import FILE\n"
    "       ombrel-scan [--jobs N] --compare OLD NEW\n"
    "       ombrel-scan [--jobs N] --map FILE [--map-size WxH] [--] DIR\n"
    "       ombrel-scan --map FILE [--map-size WxH] [--disk-usage] --import EXPORT\n"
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
    "      --exclude PATTERN   neither count nor enter entries whose path matches the shell\n"
    "                          PATTERN as du matches it: DIR as given joined with the names\n"
    "                          below it, or any part of that after a \"/\"\n"
    "      --exclude-from FILE  the same for each line of FILE (\"-\": standard input)\n"
    "      --top N             print the N largest files below DIR instead of the rows,\n"
    "                          largest first (equal sizes by path): SIZE<TAB>SIZE TEXT<TAB>PATH\n"
    "      --total             end with a line BYTES<TAB>SIZE TEXT<TAB>total: the heading's\n"
    "                          total exact to the byte (with --compare, the totals' change)\n"
    "      --inodes            count entries instead of bytes, as du --inodes does: each\n"
    "                          row's folder and every entry below it that the rules count\n"
    "                          (a dot folder not entered as one), a file with several names\n"
    "                          once per row and once in the total; lines COUNT<TAB>COUNT\n"
    "                          GROUPED<TAB>NAME, most first, \"Files\" for any loose entry\n"
    "      --time              add the newest modification time below each row after its\n"
    "                          size text, as du --time gives it: YYYY-MM-DD HH:MM, local\n"
    "      --jobs N            walk with N threads (default: four per online processor, at\n"
    "                          most 64)\n"
    "      --export FILE       also write every folder and file below DIR to FILE in the JSON\n"
    "                          export format that ncdu -f and gdu -f read (\"-\": standard\n"
    "                          output, and no rows)\n"
    "      --import FILE       print the rows of an export's root as the scan printed them\n"
    "                          when it was made (\"-\": standard input); reads ncdu's and\n"
    "                          gdu's exports too\n"
    "      --compare OLD NEW   each an export or a folder: the heading of NEW, then per row of\n"
    "                          either DIFF<TAB>NEW<TAB>OLD<TAB>NAME, largest change first (a\n"
    "                          row missing counts 0)\n"
    "      --map FILE          also write the folder's map to FILE: one SVG page of nested\n"
    "                          tiles, each folder's area by its bytes, each tile's path and\n"
    "                          size as its tooltip (\"-\": standard output, and no rows)\n"
    "      --map-size WxH      the page's size in pixels (default 1600x1000)\n"
    "      --help              show this text\n"
    "      --version           show the version\n"
    "-a, --disk-usage, -x, the exclusions and --top apply to the rows (and -a, --disk-usage,\n"
    "-x and the exclusions to --map's tiles), not to --export or --compare; of them only\n"
    "--disk-usage goes with --import: the export's rows by each entry's \"dsize\".\n"
    "Exit status: 0 when every folder was read; 1 when DIR\n"
    "cannot be used or the output cannot be written; 2 for a wrong command line; 3 when the\n"
    "rows (or files) were printed but some folders below DIR could not be read (they count 0;\n"
    "standard error names the first few).\n";

// One line, as du and ls give it: the whole usage would bury the problem.
int Usage(const char* problem) {
    std::fprintf(stderr, "ombrel-scan: %s\nTry 'ombrel-scan --help' for more information.\n",
                 problem);
    // Returning the status lets each check in main end the program with a plain "return
    // Usage(...)".
    return 2;
}

// Decimal digits and nothing else: no sign, blank, prefix or exponent; no wrapping.
template <typename Number>
bool ParseCount(std::string_view text, Number& n) {
    // Empty text and a number too large for the type both come back as an error in ec, while "12x"
    // parses as 12 but stops at the x, so end falls short of the text's end. In both cases the
    // answer is false. The refusal of a minus sign holds for unsigned types only, which is what
    // the callers pass.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size();
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null when it has none.
const char* OptionValue(int argc, char** argv, int& i, std::string_view name) {
    const std::string_view arg = argv[i];
    // Stepping i makes main's loop skip the value, which is taken whatever it begins with, so
    // "--export -" works. Null comes only when the name is the last argument.
    if (arg == name) return i + 1 < argc ? argv[++i] : nullptr;
    // Reached only for the "=" form, which IsOption must have confirmed: for "--jobs=8" the name
    // has 6 characters, so the value starts at index 7. "--jobs=" gives an empty string and not
    // null, which callers that need text must test for themselves.
    return argv[i] + name.size() + 1;
}

bool IsOption(std::string_view arg, std::string_view name) {
    // The character after the name must be "=", which keeps "--exclude-from=F" from being read as
    // --exclude and "--map-size=WxH" as --map. The length is compared first so that the index
    // stays inside arg.
    return arg == name ||
           (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

using ombrel::AppendEscaped;
using ombrel::FinishOutput;

std::string Escaped(std::string_view text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

// "ombrel-scan: PATH: MESSAGE" on standard error.
void Complain(std::string_view path, std::string_view message) {
    // The escaped copy is a temporary that lives until fprintf returns. The message is printed by
    // its length because a string_view need not end in a null.
    std::fprintf(stderr, "ombrel-scan: %s: %.*s\n", Escaped(path).c_str(),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace

// Reads the options in one pass, refuses combinations that do not go together, then hands
// --import, --compare and --export to their own commands. What remains is a walk of one folder:
// list its subfolders, drop the excluded ones, measure, sort, start the map's page if one is
// wanted, print, and wait for the page. Refusals come before any output file is opened or folder
// listed, so a wrong command line leaves nothing behind.
int main(int argc, char** argv) {
    // A closed standard error must not end the scan; a closed standard output ends it in
    // FinishOutput, once the rows are written or cannot be.
    signal(SIGPIPE, SIG_IGN);
    setlocale(LC_NUMERIC, "");
    setlocale(LC_MESSAGES, "");  // the system's reasons in the user's language, as du gives them
    // Must follow the setlocale calls: until they run, the program is in the "C" locale, whatever
    // the user's settings are.
    ombrel::SetDecimalSeparator(ombrel::DecimalSeparatorFromLocale());

    // 0 stands for "not given"; --jobs refuses 0, so the two cannot be confused.
    unsigned jobs = 0;
    ombrel::MeasureOptions options;
    // Lives outside the try block because options keeps a pointer to it during the walk.
    ombrel::Exclusions exclude;
    const char* dir = nullptr;
    const char* exportFile = nullptr;
    const char* importFile = nullptr;
    // Both entries are set together, so the tests below look at the first alone.
    const char* compare[2] = {};
    const char* mapFile = nullptr;
    const char* mapSize = nullptr;
    bool optionsEnded = false;
    bool total = false;
    ombrel::RowColumns columns;
    // Kept apart from options.diskUsage, which is cleared for an import further down; the import
    // commands are given this one.
    bool onDisk = false;  // --disk-usage, of a walk or an export
    size_t top = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Only the first "--" is taken here. After it every option branch is closed, so a second
        // "--" or a name such as "-a" is read as the folder.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--help") {
            // Acts as soon as it is reached: a mistake earlier on the line is still reported,
            // later arguments are not looked at.
            std::fputs(kUsage, stdout);
            return FinishOutput();
        } else if (!optionsEnded && arg == "--version") {
            std::fputs("ombrel-scan " OMBREL_RELEASE "\n", stdout);
            return FinishOutput();
        } else if (!optionsEnded && arg == "--all") {
            options.all = true;
        } else if (!optionsEnded && arg == "--disk-usage") {
            options.diskUsage = onDisk = true;
        } else if (!optionsEnded && arg == "--total") {
            total = true;
        } else if (!optionsEnded && arg == "--inodes") {
            columns.counts = true;
        } else if (!optionsEnded && arg == "--time") {
            columns.time = true;
        } else if (!optionsEnded && arg == "--one-file-system") {
            options.oneFileSystem = true;
        } else if (!optionsEnded && IsOption(arg, "--exclude")) {
            const char* value = OptionValue(argc, argv, i, "--exclude");
            // Only a missing value is refused; an empty pattern is passed on.
            if (!value) return Usage("--exclude takes a pattern");
            exclude.Add(value);
        } else if (!optionsEnded && IsOption(arg, "--exclude-from")) {
            const char* value = OptionValue(argc, argv, i, "--exclude-from");
            if (!value) return Usage("--exclude-from takes a file");
            if (!*value) return Usage("the --exclude-from argument is empty");
            const bool read = std::strcmp(value, "-") == 0 ? exclude.AddFromStream(stdin)
                                                           : exclude.AddFromFile(value);
            if (!read) {
                // errno is read before Complain runs, since the calls made inside it could change
                // the value.
                Complain(value, std::strerror(errno));
                return 2;
            }
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
                   arg.find_first_not_of("ax", 1) == std::string_view::npos) {
            // The condition has let through only letters a and x after a single dash, so anything
            // but "a" is "x": "-ax" sets both, while "-an" falls through to the unknown options.
            for (const char c : arg.substr(1))
                (c == 'a' ? options.all : options.oneFileSystem) = true;
        } else if (!optionsEnded && IsOption(arg, "--jobs")) {
            const char* value = OptionValue(argc, argv, i, "--jobs");
            // A missing value becomes empty text, which ParseCount refuses, so both mistakes give
            // the same message and no string_view is built from null.
            if (!value) value = "";
            unsigned n = 0;
            if (!ParseCount(value, n) || n < 1 || n > 256)
                return Usage("--jobs takes a whole number from 1 to 256");
            jobs = n;
        } else if (!optionsEnded && IsOption(arg, "--top")) {
            const char* value = OptionValue(argc, argv, i, "--top");
            if (!value || !ParseCount(value, top) || top < 1)
                return Usage("--top takes a whole number from 1 up");
        } else if (!optionsEnded && (IsOption(arg, "--export") || IsOption(arg, "--import"))) {
            const bool out = IsOption(arg, "--export");
            const char* value = OptionValue(argc, argv, i, out ? "--export" : "--import");
            if (!value || !*value)
                return Usage(out ? "--export takes a file" : "--import takes a file");
            (out ? exportFile : importFile) = value;
        } else if (!optionsEnded && (IsOption(arg, "--map") || IsOption(arg, "--map-size"))) {
            const bool file = IsOption(arg, "--map");
            const char* value = OptionValue(argc, argv, i, file ? "--map" : "--map-size");
            if (!value || !*value)
                return Usage(file ? "--map takes a file" : "--map-size takes WIDTHxHEIGHT");
            (file ? mapFile : mapSize) = value;
        } else if (!optionsEnded && arg == "--compare") {
            // Both operands must exist: with "--compare A B" alone, i is 1 and argc 4, so 3 >= 4
            // is false and the option is accepted; without B, argc is 3 and it is refused.
            if (i + 2 >= argc) return Usage("--compare takes two exports or folders");
            compare[0] = argv[++i];
            compare[1] = argv[++i];
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is one character long and does not come here; it is taken as the folder's
            // name.
            return Usage(("unknown option " + std::string(arg)).c_str());
        } else if (dir) {
            return Usage("one folder only");
        } else {
            dir = argv[i];
        }
    }
    // Each comparison counts as 0 or 1, so the sum is the number of these modes given.
    if ((importFile != nullptr) + (compare[0] != nullptr) + (exportFile != nullptr) > 1)
        return Usage("--export, --import and --compare go alone");
    // An export holds every entry's allocated bytes, but was made under the default rules.
    options.diskUsage = options.diskUsage && !importFile;
    // Tested after --disk-usage has been taken out of the options for an import, so that flag
    // cannot cause a refusal there.
    if ((importFile || compare[0] || exportFile) && (options.OwnRules() || !exclude.empty()))
        return Usage(importFile ? "-a, -x and --exclude do not go with --import"
                                : "-a, --disk-usage, -x and --exclude do not go with --export or "
                                  "--compare");
    const bool ages = columns.counts || columns.time;
    if (ages && (importFile || compare[0] || exportFile || mapFile || top))
        return Usage(
            "--inodes and --time do not go with --export, --import, --compare, --map "
            "or --top");
    options.lookAtAll = ages;
    if ((importFile || compare[0] || exportFile) && top)
        return Usage("--top does not go with --export, --import or --compare");
    // The total's line would land in the same stream as the JSON. With a real file the two are
    // apart and --total is allowed.
    if (total && exportFile && std::strcmp(exportFile, "-") == 0)
        return Usage("--total does not go with --export -");
    ombrel::MapPageSize pageSize;
    if (mapSize && !mapFile) return Usage("--map-size goes with --map");
    // Without --map-size, pageSize keeps its defaults.
    if (mapSize && !ombrel::ParseMapSize(mapSize, pageSize))
        return Usage("--map-size takes WIDTHxHEIGHT, each from 1 to 16384");
    if (mapFile && (exportFile || compare[0]))
        return Usage("--map does not go with --export or --compare");
    if (mapFile && top) return Usage("--top does not go with --map");
    if (mapFile && total && (importFile || std::strcmp(mapFile, "-") == 0))
        return Usage("--total does not go with --map - or --map with --import");
    // Must come before the plain import below, which would take the same importFile and make no
    // page.
    if (mapFile && importFile) {
        if (dir) return Usage("no folder goes with --import");
        return ombrel::RunMapImport(mapFile, importFile, pageSize, onDisk);
    }
    if (importFile || compare[0]) {
        if (dir) return Usage("no folder goes with --import or --compare");
        return importFile ? ombrel::RunImport(importFile, total, onDisk)
                          : ombrel::RunCompare(compare[0], compare[1], jobs, total);
    }
    if (!dir) return Usage("no folder given");
    if (!*dir) return Usage("the folder argument is empty");

    if (exportFile) return ombrel::RunExport(exportFile, dir, jobs, total);
    // The map is laid out from the folders the scan keeps, which a path with a "." or ".."
    // name cannot keep: the same folder by its real path can.
    std::string mapDir = dir;
    if (mapFile && !ombrel::KeptAccess::Matchable(mapDir)) {
        // realpath allocates its result, hence the copy and the free. When it fails, the path
        // stays as given and the listing below meets the problem.
        if (char* real = realpath(dir, nullptr)) {
            mapDir = real;
            std::free(real);
        }
    }
    bool mapOk = true;
    // Null has two meanings here, standard output or failure, and mapOk tells them apart.
    auto mapOut = mapFile ? ombrel::OpenMapFile(mapFile, mapOk) : nullptr;
    if (!mapOk) return 1;
    const bool mapToStdout = mapFile && !mapOut;
    // From here dir points into mapDir, which must not change any more; messages name this path
    // too.
    if (mapFile) dir = mapDir.c_str();
    try {
        std::vector<std::string> dc;
        try {
            dc = ombrel::GetDirectories(dir);
        } catch (const ombrel::ListingError& e) {
            Complain(dir, ombrel::ListingErrorText(e));
            return 1;
        }
        // An empty listing may hide a refusal; one with entries, a DIR that cannot be entered.
        if (const int err = ombrel::DirReadError(dir, !dc.empty())) {
            Complain(dir, std::strerror(err));
            return 1;
        }
        // SetRoot comes before the first match. The folder's own subfolders are filtered here,
        // before the list is handed to the walk.
        if (!exclude.empty()) {
            exclude.SetRoot(dir);
            std::erase_if(dc, [&](const std::string& path) {
                return exclude.Matches({}, std::string(ombrel::FileNamePart(path)).c_str());
            });
            options.exclude = &exclude;
        }
        options.jobs = jobs;
        options.keep = mapFile != nullptr;
        // options.top points into this object, so it must outlive the walk. --top and --map were
        // refused together, so it is filled at most once.
        std::optional<ombrel::TopFiles> largest;
        if (top) options.top = &largest.emplace(top);
        const time_t began = time(nullptr);
        // The map's large files are tiles of their own.
        if (mapFile) options.top = &largest.emplace(ombrel::kMapFiles);
        ombrel::ScanResult result = ombrel::MeasureShowingProgress(dir, dc, options);
        // Three empty loose files have a count of 3 but may have no row; one of size 0 is added
        // for them. The test relies on the loose row being last, so it must run before the sort.
        if (columns.counts) {
            // Loose entries count whatever their bytes.
            if (result.looseCount > 0 && (result.rows.empty() || result.rows.back().isFolder))
                result.rows.push_back({ombrel::kFilesRowName, ombrel::FormatSize(0), 0, false, 0, 0,
                                       result.looseCount, result.looseNewest});
            ombrel::SortByCount(result.rows);
        } else {
            ombrel::SortRec(result.rows);
        }

        std::future<bool> page;
        if (mapFile) {
            ombrel::MapPageFigures figures;
            figures.heading = {result.AllSize, options.diskUsage, false, began};
            // The page may be made on another thread that reads result's rows and tree, so result
            // must stay unchanged until page.get() returns. largest is set whenever mapFile is.
            page = ombrel::StartMapFile(mapOut.get(), mapFile, result.kept.get(), result.rows, dir,
                                        pageSize, figures, largest->Largest());
            // get() also empties the future, which is why the later wait asks valid() first.
            if (mapToStdout && !page.get()) return 1;
        }
        if (top)
            ombrel::PrintTop(largest->Largest());
        else if (!mapToStdout)
            ombrel::PrintRows(result, false, columns);
        if (total) ombrel::WriteAll(ombrel::TotalLine(result, columns));
        // The page whole in its place, or gone, before a reader gone from the rows ends us.
        const bool pageDone = !page.valid() || page.get();
        // Only after the wait, since the page's thread writes through this object.
        mapOut.reset();
        const int rc = FinishOutput();
        // A failed map outranks failed output, and both outrank folders that could not be read.
        if (!pageDone) return 1;
        if (rc) return rc;
        return ombrel::UnreadableStatus(result);
    } catch (const std::exception& e) {
        // An exception stored in the page's future arrives here too, rethrown by get().
        std::fprintf(stderr, "ombrel-scan: %s\n", ombrel::FailureText(e).c_str());
        return 1;
    }
}
