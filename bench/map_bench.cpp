// map-bench: what the map of a folder costs against walking it.
//
//   map-bench DIR [--rounds N] [--size WxH] [--jobs N] [--count]
//
// In one process, in alternating rounds (the order turned round every other round, so that the
// load of a shared machine falls on all alike): a warm walk of DIR keeping nothing; the layout
// of its map from the tree a scan kept; the cushion painter over those tiles; the floor, the
// same tiles' rectangles filled flat; the page ombrel-scan --map writes; and the scan that
// --map runs (keeping the folders, collecting the largest files) with its page, against the
// plain scan. Then the hit test
// over random points, the tile counts and the tiles' memory. Medians and quartiles.
//
// --count: the layout, the cushion painter, the floor and the page once each and nothing else, for
// valgrind --tool=callgrind --instr-atstart=no, which counts their instructions alone.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench/rounds.h"
#include "cli/map_page.h"
#include "measure/fs/listing.h"
#include "measure/map/cushion.h"
#include "measure/map/layout.h"
#include "measure/order.h"
#include "measure/walk/scan.h"

namespace {

using namespace ombrel;
using namespace ombrel::bench;

// The floor of painting: each undivided tile's pixels filled with one colour.
void PaintFlat(const std::vector<MapTile>& tiles, std::vector<uint32_t>& px, int w, int h) {
    std::fill(px.begin(), px.end(), 0xff1e1e1eu);
    for (const MapTile& t : tiles) {
        if (!(t.flags & MapTile::kWhole)) continue;
        const int x0 = std::clamp(static_cast<int>(t.rect.x + 0.5f), 0, w);
        const int x1 = std::clamp(static_cast<int>(t.rect.x + t.rect.w + 0.5f), 0, w);
        const int y0 = std::clamp(static_cast<int>(t.rect.y + 0.5f), 0, h);
        const int y1 = std::clamp(static_cast<int>(t.rect.y + t.rect.h + 0.5f), 0, h);
        const uint32_t c = 0xff000000u | (t.row * 0x9e3779u & 0xffffffu);
        for (int y = y0; y < y1; ++y) std::fill_n(px.data() + size_t(y) * w + x0, x1 - x0, c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int rounds = 11;
    unsigned jobs = 0;
    bool count = false;
    MapPageSize size;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (a == "--count") {
            count = true;
        } else if (a == "--size" && i + 1 < argc) {
            if (!ParseMapSize(argv[++i], size)) return 2;
        } else {
            dir = a;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr,
                     "usage: map-bench DIR [--rounds N] [--size WxH] [--jobs N] [--count]\n");
        return 2;
    }
    MeasureOptions plain;
    plain.jobs = jobs;
    plain.decimalSeparator = std::string(1, '.');
    MeasureOptions keep = plain;
    keep.keep = true;
    const auto scan = [&](const MeasureOptions& o) {
        ScanResult r = MeasureScan(dir, GetDirectories(dir), o);
        SortRec(r.rows);
        return r;
    };
    const ScanResult kept = scan(keep);  // warms the caches too
    if (!kept.kept) {
        std::fprintf(stderr, "map-bench: no tree kept\n");
        return 1;
    }
    const KeptTree& tree = *kept.kept;
    const std::vector<MapRow> rows = MapRowsFor(&tree, 0, kept.rows);
    const MapRect area{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
    std::vector<MapTile> tiles;
    std::vector<uint32_t> pixels(size_t(size.width) * size.height);
    size_t pageBytes = 0;

    Times walk, layout, cushions, flat, page, scanPlain, scanMap;
    std::vector<std::pair<Times*, std::function<void()>>> steps = {
        {&walk, [&] { scan(plain); }},
        {&layout, [&] { tiles = LayOutMap(&tree, rows, area); }},
        {&cushions, [&] { PaintMap(tiles, pixels.data(), size.width, size.height, size.width); }},
        {&flat, [&] { PaintFlat(tiles, pixels, size.width, size.height); }},
        {&page, [&] { pageBytes = MapPage(&tree, 0, kept.rows, dir, size).size(); }},
        {&scanPlain, [&] { scan(plain); }},
        {&scanMap,
         [&] {
             // As ombrel-scan --map: the folders kept, the largest files collected for tiles.
             TopFiles largest(kMapFiles);
             MeasureOptions o = keep;
             o.top = &largest;
             const ScanResult r = scan(o);
             const std::vector<MapFile> files =
                 r.kept ? MapFilesFor(*r.kept, 0, largest.Largest()) : std::vector<MapFile>();
             pageBytes = MapPage(r.kept.get(), 0, r.rows, dir, size, {}, files).size();
         }},
    };
    if (count) {
        CALLGRIND_START_INSTRUMENTATION;
        for (size_t k = 1; k <= 4; ++k) steps[k].second();
        CALLGRIND_STOP_INSTRUMENTATION;
        std::printf("%zu tiles\n", tiles.size());
        return 0;
    }
    tiles = LayOutMap(&tree, rows, area);
    Interleave(rounds, steps);

    size_t whole = 0, files = 0, deepest = 0;
    for (const MapTile& t : tiles) {
        whole += (t.flags & MapTile::kWhole) != 0;
        files += (t.flags & MapTile::kFiles) != 0;
        deepest = std::max<size_t>(deepest, t.depth);
    }
    std::printf(
        "%s at %dx%d: %zu folders kept; %zu tiles (%zu undivided, %zu of loose files), "
        "%zu levels; %zu bytes a tile, %.2f MiB for all; page %.2f MiB.\n\n",
        dir.c_str(), size.width, size.height, tree.folders(), tiles.size(), whole, files,
        deepest + 1, sizeof(MapTile), tiles.capacity() * sizeof(MapTile) / 1048576.0,
        pageBytes / 1048576.0);
    std::printf(
        "| step | median wall ms | quartiles ms | median CPU ms | wall ÷ walk | "
        "CPU ÷ walk | wall ÷ walk, same round |\n|---|---:|---:|---:|---:|---:|---:|\n");
    Line("warm walk, keeping nothing", walk, nullptr);
    Line("layout", layout, &walk);
    Line("cushion painter", cushions, &walk);
    Line("floor: tiles filled flat", flat, &walk);
    Line("SVG page from the tree", page, &walk);
    std::printf(
        "\n| --map against the plain scan | median wall ms | quartiles ms | median CPU "
        "ms | wall ÷ plain | CPU ÷ plain | wall ÷ plain, same round |\n"
        "|---|---:|---:|---:|---:|---:|---:|\n");
    Line("scan", scanPlain, nullptr);
    Line("scan keeping the folders, and its page", scanMap, &scanPlain);

    // The hit test: random points, each timed alone; then the slowest of them again, alone.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> x(0, area.w), y(0, area.h);
    std::vector<double> hits;
    std::vector<std::pair<float, float>> points;
    int found = 0;
    const auto hit = [&](float px, float py) {
        const auto start = std::chrono::steady_clock::now();
        found += FindMapTile(tiles, px, py) >= 0;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count();
    };
    for (int k = 0; k < 20000; ++k) {
        points.emplace_back(x(random), y(random));
        hits.push_back(hit(points.back().first, points.back().second));
    }
    const size_t slowest = std::max_element(hits.begin(), hits.end()) - hits.begin();
    std::vector<double> again;
    for (int k = 0; k < 101; ++k)
        again.push_back(hit(points[slowest].first, points[slowest].second));
    std::printf(
        "\nHit test over %zu tiles, 20,000 random points: median %.2f µs, 99th "
        "percentile %.2f µs, slowest %.2f µs, which timed alone 101 times takes %.2f µs "
        "(median); a pass over every tile's depth alone takes %.2f µs.\n",
        tiles.size(), Quantile(hits, 0.5), Quantile(hits, 0.99), hits[slowest],
        Quantile(again, 0.5), [&] {
            std::vector<double> scans;
            volatile unsigned sink = 0;
            for (int k = 0; k < 101; ++k) {
                const auto start = std::chrono::steady_clock::now();
                unsigned s = 0;
                for (const MapTile& t : tiles) s += t.depth;
                sink = sink + s;
                scans.push_back(std::chrono::duration<double, std::micro>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
            }
            return Quantile(scans, 0.5);
        }());
    return 0;
}
