// export-open: what opening an export costs the window's worker, without the window: reading
// the file into its kept folders and file entries, and the largest files below the root from
// those entries (what each step into an export does for the folder it shows).
//
//   export-open FILE [ROUNDS]   medians and quartiles in ms; the files kept, their bytes and
//                               bytes a file; and the process's peak memory after one open (KiB)
//
// On a busy machine compare instruction counts: perf stat -e instructions export-open FILE 1.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "measure/export/export_kept.h"
#include "rounds.h"

namespace {

long PeakKiB() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: export-open FILE [ROUNDS]\n");
        return 2;
    }
    const std::string file = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    ombrel::bench::Times open, largest;
    long peak = 0;
    for (int r = 0; r < rounds; ++r) {
        std::optional<ombrel::OpenedExport> opened;
        ombrel::bench::Time(open, [&] {
            opened =
                ombrel::OpenExport({file, {}}, ".", nullptr, nullptr, ombrel::kKeptCeiling, true);
        });
        if (!opened) {
            std::fprintf(stderr, "%s: no export\n", file.c_str());
            return 1;
        }
        if (r == 0) {
            peak = PeakKiB();
            const ombrel::ExportFiles& files = opened->tree->files;
            const ombrel::KeptTree* tree = opened->tree->tree.get();
            std::printf("folders kept      %zu, %.1f MiB\n", tree ? tree->folders() : 0,
                        tree ? tree->bytes() / 1048576.0 : 0.0);
            std::printf("files kept        %zu, %.1f MiB, %.1f bytes a file%s\n", files.count(),
                        files.bytes() / 1048576.0,
                        files.count() ? double(files.bytes()) / double(files.count()) : 0.0,
                        files.held() ? "" : " (past the ceiling: none)");
        }
        ombrel::bench::Time(largest, [&] {
            ombrel::TopFiles top(1000), dtop(1000);
            ombrel::OfferLargestInExport(*opened->tree, {}, top, dtop);
            top.Largest();
            dtop.Largest();
        });
    }
    ombrel::bench::Line("open", open, nullptr);
    ombrel::bench::Line("largest, root", largest, nullptr);
    std::printf("peak after open   %ld KiB\n", peak);
    return 0;
}
