// Moving around a scanned tree in the window: the time from the step to its first rows, and to
// the end of the walk that checks them, for a drill-down into the largest subfolder and the
// step back up. "inline" does what the window did before the listing and the answer moved to
// the worker (list, follow in the folder tree and answer on the UI thread, then the completion
// step), in the same rounds,
// interleaved, on the same kept tree.
//
// Usage: nav_bench DIR [ROUNDS]   (default 7 rounds); QT_QPA_PLATFORM=offscreen suits it.
// Medians in milliseconds.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measure/fs/listing.h"
#include "measure/walk/scan.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/grid_panel.h"
#include "window/startup.h"
#include "window/tform1.h"
#include "window_bench.h"

using ombrel::bench::Clock;
using ombrel::bench::Median;
using ombrel::bench::Ms;
using ombrel::bench::RunUntil;

int main(int argc, char** argv) {
    ombrel::bench::WindowBench bench(argc, argv, "nav_bench DIR [ROUNDS]", 7);
    const std::string& dir = bench.path;
    const int rounds = bench.rounds;
    ombrel::TForm1& form = *bench.form;

    Clock::time_point rowsAt, doneAt;
    bool answered = false;
    QObject::connect(&form.Scans(), &ombrel::ScanController::Answered, &form,
                     [&](ombrel::ScanResult&) {
                         rowsAt = Clock::now();
                         answered = true;
                     });
    QObject::connect(&form.Scans(), &ombrel::ScanController::Completed, &form,
                     [&](ombrel::ScanResult&) { doneAt = Clock::now(); });
    const auto idle = [&] { return !form.Scans().Running(); };

    form.RzButtonEdit1->setText(QString::fromStdString(dir));
    form.RzButtonEdit1ButtonClick();
    RunUntil(idle);
    const std::string largest = form.GridPanel1->RowPath(0);
    std::printf("tree %s, largest subfolder %s\n", dir.c_str(), largest.c_str());

    std::vector<double> downRows, downCheck, upRows, upCheck, inlineDown, inlineUp;
    for (int r = 0; r < rounds; ++r) {
        for (bool down : {true, false}) {
            answered = false;
            const auto t0 = Clock::now();
            down ? form.OpenRow(0) : form.GoUp();
            RunUntil(idle);
            if (!answered) std::fprintf(stderr, "not answered from the kept tree\n");
            (down ? downRows : upRows).push_back(Ms(t0, rowsAt));
            (down ? downCheck : upCheck).push_back(Ms(t0, doneAt));

            // The same step as the window took it on its UI thread before.
            const std::string& to = down ? largest : dir;
            const auto t1 = Clock::now();
            const std::vector<std::string> dc = ombrel::GetDirectories(to);
            form.RzDirectoryTree1->Follow(QString::fromStdString(to));
            // A scan asked for keeps the tree rooted at dir, which answers both steps.
            static std::shared_ptr<const ombrel::KeptTree> tree = [&] {
                ombrel::MeasureOptions o;
                o.keep = true;
                return ombrel::MeasureScan(dir, ombrel::GetDirectories(dir), o).kept;
            }();
            std::optional<ombrel::ScanResult> answer = ombrel::AnswerFromKept(tree, to, dc);
            if (answer)
                form.ScanCompleted(*answer);
            else
                std::fprintf(stderr, "inline: not answered from the kept tree\n");
            QCoreApplication::processEvents();
            (down ? inlineDown : inlineUp).push_back(Ms(t1, Clock::now()));
        }
    }
    std::printf("%-10s %14s %14s %16s\n", "step", "first rows", "checked", "inline (before)");
    std::printf("%-10s %14.2f %14.1f %16.2f\n", "down", Median(downRows), Median(downCheck),
                Median(inlineDown));
    std::printf("%-10s %14.2f %14.1f %16.2f\n", "up", Median(upRows), Median(upCheck),
                Median(inlineUp));
    return 0;
}
