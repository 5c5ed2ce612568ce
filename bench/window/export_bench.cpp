// Opening an export in the window: the time from the press to its rows on screen, against
// reading the same file for the root's rows alone (what ombrel-scan --import does, without the
// printing), round by round in turn; then a step into the largest folder and back up, answered
// from the export's folders; the memory those folders and the files take; and the largest files
// below the root from the files kept.
//
// Usage: export_bench FILE [ROUNDS]   (default 5 rounds); QT_QPA_PLATFORM=offscreen suits it.
// Medians in milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure/export/export_kept.h"
#include "window/button_edit.h"
#include "window/grid_panel.h"
#include "window/startup.h"
#include "window/tform1.h"
#include "window_bench.h"

using ombrel::bench::Clock;
using ombrel::bench::Median;
using ombrel::bench::Ms;
using ombrel::bench::RunUntil;

int main(int argc, char** argv) {
    ombrel::bench::WindowBench bench(argc, argv, "export_bench FILE [ROUNDS]", 5);
    const std::string& file = bench.path;
    const int rounds = bench.rounds;
    ombrel::TForm1& form = *bench.form;
    const auto idle = [&] { return !form.Scans().Running(); };

    std::vector<double> import, window, down, up;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const ombrel::ScanResult rows = ombrel::ImportRows(fd);
        close(fd);
        import.push_back(Ms(t0, Clock::now()));

        const auto t1 = Clock::now();
        form.RzButtonEdit1->setText(QString::fromStdString(file));
        form.RzButtonEdit1ButtonClick();
        RunUntil(idle);
        window.push_back(Ms(t1, Clock::now()));
        if (form.DirRec.size() != rows.rows.size() || form.AllSize != rows.AllSize)
            std::fprintf(stderr, "the window's rows differ from the file's\n");

        const auto t2 = Clock::now();
        form.OpenRow(0);
        RunUntil(idle);
        down.push_back(Ms(t2, Clock::now()));
        const auto t3 = Clock::now();
        form.GoUp();
        RunUntil(idle);
        up.push_back(Ms(t3, Clock::now()));
    }
    const auto opened =
        ombrel::OpenExport({file, {}}, ".", nullptr, nullptr, ombrel::kKeptCeiling, true);
    const ombrel::KeptTree* tree = opened ? opened->tree->tree.get() : nullptr;
    std::printf("%-28s %10.1f\n", "root rows, file read (ms)", Median(import));
    std::printf("%-28s %10.1f\n", "window, press to rows (ms)", Median(window));
    std::printf("%-28s %10.2f\n", "window / file read", Median(window) / Median(import));
    std::printf("%-28s %10.2f\n", "into the largest (ms)", Median(down));
    std::printf("%-28s %10.2f\n", "back up (ms)", Median(up));
    if (tree)
        std::printf("%-28s %10zu folders, %.1f MiB%s\n", "export's folders kept", tree->folders(),
                    tree->bytes() / 1048576.0, tree->truncated() ? " (ceiling reached)" : "");
    if (opened) {
        const ombrel::ExportFiles& files = opened->tree->files;
        std::printf("%-28s %10zu files, %.1f MiB, %.1f bytes a file%s\n", "export's files kept",
                    files.count(), files.bytes() / 1048576.0,
                    files.count() ? double(files.bytes()) / double(files.count()) : 0.0,
                    files.held() ? "" : " (ceiling reached: none)");
        // F8 at the root: every file kept offered to both lists, as each step into the export
        // does for the folder it shows.
        std::vector<double> largest;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            ombrel::TopFiles top(1000), dtop(1000);
            ombrel::OfferLargestInExport(*opened->tree, {}, top, dtop);
            top.Largest();
            dtop.Largest();
            largest.push_back(Ms(t0, Clock::now()));
        }
        std::printf("%-28s %10.2f\n", "largest files, root (ms)", Median(largest));
    }
    return 0;
}
