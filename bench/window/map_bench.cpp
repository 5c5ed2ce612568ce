// The map in the window at 1600 by 1000: laying out and painting the folder shown (the root of
// the tree after a scan asked for), against a warm walk of the same tree and against filling
// the same tiles' rectangles with QPainter alone (the floor), all in the same rounds,
// interleaved; then the hover's hit test at random points and a new layout after a resize.
// Times are wall and CPU (the walk's on all its threads), medians in milliseconds.
//
// Usage: map_bench DIR [ROUNDS]   (default 7 rounds); QT_QPA_PLATFORM=offscreen suits it.
// ROUNDS 0: the map from nothing and the floor once each, between callgrind's marks, for
// valgrind --tool=callgrind --instr-atstart=no --dump-instr=no (two dumps: map, then floor);
// callgrind_annotate --inclusive=yes on the first gives the names' share
// (MapLabelPainter::Paint), to hold against the floor.
#include <sys/resource.h>
#include <time.h>

#include <QMouseEvent>
#include <QPainter>
#include <cstdio>
#include <random>
#include <string>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name)
#define CALLGRIND_ZERO_STATS
#endif

#include "measure/fs/listing.h"
#include "measure/map/palette.h"
#include "measure/walk/scan.h"
#include "window/button_edit.h"
#include "window/grid_panel.h"
#include "window/map_view.h"
#include "window/result_scroll_box.h"
#include "window_bench.h"

using ombrel::bench::Clock;
using ombrel::bench::Median;
using ombrel::bench::Ms;
using ombrel::bench::RunUntil;

namespace {

double CpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double ProcessCpuMs() { return CpuMs(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuMs() { return CpuMs(CLOCK_THREAD_CPUTIME_ID); }

// The floor: the map's tiles' rectangles, each filled in its row's colour.
void FillFloor(ombrel::MapView& map, QImage& image) {
    QPainter painter(&image);
    const std::vector<uint8_t> colours = ombrel::MapRowColours(map.Tiles());
    for (const ombrel::MapTile& t : map.Tiles()) {
        const ombrel::MapColour c = ombrel::kMapPalette[colours[t.row]];
        painter.fillRect(QRectF(t.rect.x, t.rect.y, t.rect.w, t.rect.h), QColor(c.r, c.g, c.b));
    }
}

// Brings the map to width by height, the window growing or shrinking around it.
void SizeMap(ombrel::TForm1& form, int width, int height) {
    ombrel::MapView& map = *form.MapView1;
    for (int i = 0; i < 5 && map.size() != QSize(width, height); ++i) {
        form.resize(form.width() + width - map.width(), form.height() + height - map.height());
        QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ombrel::bench::WindowBench bench(argc, argv, "map_bench DIR [ROUNDS]", 7);
    ombrel::TForm1& form = *bench.form;
    ombrel::MapView& map = *form.MapView1;
    const std::string& dir = bench.path;
    const auto idle = [&] { return !form.Scans().Running(); };

    form.RzButtonEdit1->setText(QString::fromStdString(dir));
    form.RzButtonEdit1ButtonClick();
    RunUntil(idle);
    map.SetShowing(true);
    SizeMap(form, 1600, 1000);
    std::printf("tree %s, %d rows, map %dx%d\n", dir.c_str(), form.GridPanel1->RowCount(),
                map.width(), map.height());

    if (bench.rounds == 0) {
        map.SetShowing(false);
        QImage image(map.size() * map.devicePixelRatioF(), QImage::Format_RGB32);
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
        map.SetShowing(true);
        map.repaint();
        CALLGRIND_DUMP_STATS_AT("map");
        FillFloor(map, image);
        CALLGRIND_DUMP_STATS_AT("floor");
        CALLGRIND_STOP_INSTRUMENTATION;
        std::printf("%zu tiles\n", map.Tiles().size());
        return 0;
    }
    std::vector<double> walkWall, walkCpu, mapWall, mapCpu, layoutMs, paintMs, floorWall, floorCpu,
        resizeWall, resizeCpu, resizeMap;
    size_t tiles = 0;
    for (int r = 0; r < bench.rounds; ++r) {
        // A warm walk of the tree, as a scan asked for measures it.
        double c0 = ProcessCpuMs();
        auto t0 = Clock::now();
        const ombrel::ScanResult walked = ombrel::MeasureScan(dir, ombrel::GetDirectories(dir));
        walkWall.push_back(Ms(t0, Clock::now()));
        walkCpu.push_back(ProcessCpuMs() - c0);

        // The map from nothing: laid out and painted into its picture, and onto the screen.
        map.SetShowing(false);
        c0 = ThreadCpuMs();
        t0 = Clock::now();
        map.SetShowing(true);
        map.repaint();
        mapWall.push_back(Ms(t0, Clock::now()));
        mapCpu.push_back(ThreadCpuMs() - c0);
        layoutMs.push_back(map.LayoutNs() / 1e6);
        paintMs.push_back(map.PaintNs() / 1e6);
        tiles = map.Tiles().size();

        // The floor: the same tiles' rectangles, each filled in its row's colour.
        QImage image(map.size() * map.devicePixelRatioF(), QImage::Format_RGB32);
        c0 = ThreadCpuMs();
        t0 = Clock::now();
        FillFloor(map, image);
        floorWall.push_back(Ms(t0, Clock::now()));
        floorCpu.push_back(ThreadCpuMs() - c0);

        // A resize: the map laid out and painted again at the new size, then back.
        for (int step : {-40, 40}) {
            c0 = ThreadCpuMs();
            t0 = Clock::now();
            SizeMap(form, 1600 + (step < 0 ? step : 0), 1000 + (step < 0 ? step : 0));
            map.repaint();
            resizeWall.push_back(Ms(t0, Clock::now()));
            resizeCpu.push_back(ThreadCpuMs() - c0);
            resizeMap.push_back((map.LayoutNs() + map.PaintNs()) / 1e6);
        }
    }

    // The hover: the tile under the pointer at random places, and a whole move event.
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> x(0, map.width()), y(0, map.height());
    std::vector<double> hit, move;
    for (int i = 0; i < 2000; ++i) {
        const QPointF at(x(random), y(random));
        auto t0 = Clock::now();
        const int tile = map.TileAt(at);
        hit.push_back(Ms(t0, Clock::now()));
        if (tile < 0) std::fprintf(stderr, "no tile at %g,%g\n", at.x(), at.y());
        QMouseEvent event(QEvent::MouseMove, at, map.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        t0 = Clock::now();
        QCoreApplication::sendEvent(&map, &event);
        move.push_back(Ms(t0, Clock::now()));
    }
    std::sort(hit.begin(), hit.end());
    std::sort(move.begin(), move.end());

    const size_t tileBytes = map.Tiles().capacity() * sizeof(ombrel::MapTile);
    const double mapBytes = map.size().width() * map.size().height() * 4.0;
    map.SetShowing(false);
    std::printf("tiles %zu: %zu bytes (%zu a tile), picture %.1f MB; with the rows shown: %zu\n",
                tiles, tileBytes, tiles ? tileBytes / tiles : 0, mapBytes / 1e6,
                map.Tiles().capacity());
    std::printf("%-28s %10s %10s\n", "median ms", "wall", "cpu");
    std::printf("%-28s %10.1f %10.1f\n", "warm walk", Median(walkWall), Median(walkCpu));
    std::printf("%-28s %10.2f %10.2f\n", "map: layout + first paint", Median(mapWall),
                Median(mapCpu));
    std::printf("%-28s %10.2f\n", "  of which layout", Median(layoutMs));
    std::printf("%-28s %10.2f\n", "  of which picture", Median(paintMs));
    std::printf("%-28s %10.2f %10.2f\n", "floor: fill the rectangles", Median(floorWall),
                Median(floorCpu));
    std::printf("%-28s %10.2f %10.2f\n", "resize: the whole window", Median(resizeWall),
                Median(resizeCpu));
    std::printf("%-28s %10s %10.2f\n", "  of which the map's", "", Median(resizeMap));
    std::printf(
        "map / walk: %.3f wall, %.3f cpu; map / floor: %.2f wall, %.2f cpu; "
        "resize (the map's) / floor: %.2f cpu\n",
        Median(mapWall) / Median(walkWall), Median(mapCpu) / Median(walkCpu),
        Median(mapWall) / Median(floorWall), Median(mapCpu) / Median(floorCpu),
        Median(resizeMap) / Median(floorCpu));
    const auto at = [](const std::vector<double>& v, double share) {
        return v[static_cast<size_t>(share * (v.size() - 1))];
    };
    std::printf(
        "hover hit test: median %.4f ms, 99%% %.4f, max %.4f; move event: median %.4f, "
        "99%% %.4f, max %.4f\n",
        at(hit, 0.5), at(hit, 0.99), hit.back(), at(move, 0.5), at(move, 0.99), move.back());
    return 0;
}
