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

#include "cli/export_commands.h"
#include "cli/progress_line.h"
#include "cli/rows_text.h"
#include "measure/listing.h"
#include "measure/order.h"
#include "measure/scan.h"
#include "measure/size_text.h"

namespace {

constexpr const char* kUsage =
    "usage: ombrel-scan [--jobs N] [--] DIR\n"
    "       ombrel-scan [--jobs N] --export FILE [--] DIR\n"
    "       ombrel-scan --import FILE\n"
    "       ombrel-scan [--jobs N] --compare OLD NEW\n"
    "Sums the regular files below each immediate subfolder of DIR and the files lying in DIR,\n"
    "largest first. Prints \"Ombrel TOTAL\", then one line per row: SIZE<TAB>SIZE TEXT<TAB>NAME\n"
    "(a folder's NAME ends with \"/\"; \"Files\" is the loose files).\n"
    "  --jobs N   walk with N threads (default: four per online processor, at most 64)\n"
    "  --export FILE  also write every folder and file below DIR to FILE in the JSON export\n"
    "             format that ncdu -f and gdu -f read (\"-\": standard output, and no rows)\n"
    "  --import FILE  print the rows of an export's root as the scan printed them when it was\n"
    "             made (\"-\": standard input); reads ncdu's and gdu's exports too\n"
    "  --compare OLD NEW  each an export or a folder: the heading of NEW, then per row of either\n"
    "             DIFF<TAB>NEW<TAB>OLD<TAB>NAME, largest change first (a row missing counts 0)\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

int Usage(const char* problem) {
    std::fprintf(stderr, "ombrel-scan: %s\n%s", problem, kUsage);
    return 2;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null when it has none.
const char* OptionValue(int argc, char** argv, int& i, std::string_view name) {
    const std::string_view arg = argv[i];
    if (arg == name) return i + 1 < argc ? argv[++i] : nullptr;
    return argv[i] + name.size() + 1;
}

bool IsOption(std::string_view arg, std::string_view name) {
    return arg == name ||
           (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

using ombrel::FinishOutput;

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe must be a failed write with a message, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    setlocale(LC_NUMERIC, "");
    ombrel::SetDecimalSeparator(ombrel::DecimalSeparatorFromLocale());

    unsigned jobs = 0;
    const char* dir = nullptr;
    const char* exportFile = nullptr;
    const char* importFile = nullptr;
    const char* compare[2] = {};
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
        } else if (!optionsEnded && (IsOption(arg, "--export") || IsOption(arg, "--import"))) {
            const bool out = IsOption(arg, "--export");
            const char* value = OptionValue(argc, argv, i, out ? "--export" : "--import");
            if (!value || !*value)
                return Usage(out ? "--export takes a file" : "--import takes a file");
            (out ? exportFile : importFile) = value;
        } else if (!optionsEnded && arg == "--compare") {
            if (i + 2 >= argc) return Usage("--compare takes two exports or folders");
            compare[0] = argv[++i];
            compare[1] = argv[++i];
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + std::string(arg)).c_str());
        } else if (dir) {
            return Usage("one folder only");
        } else {
            dir = argv[i];
        }
    }
    if ((importFile != nullptr) + (compare[0] != nullptr) + (exportFile != nullptr) > 1)
        return Usage("--export, --import and --compare go alone");
    if (importFile || compare[0]) {
        if (dir) return Usage("no folder goes with --import or --compare");
        return importFile ? ombrel::RunImport(importFile)
                          : ombrel::RunCompare(compare[0], compare[1], jobs);
    }
    if (!dir) return Usage("no folder given");
    if (!*dir) return Usage("the folder is empty");

    if (exportFile) return ombrel::RunExport(exportFile, dir, jobs);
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

        ombrel::PrintRows(result);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel-scan: %s\n", e.what());
        return 1;
    }
    return FinishOutput();
}
