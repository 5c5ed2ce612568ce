#include "cli/map_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "cli/progress_line.h"
#include "cli/rows_text.h"
#include "measure/export/export_kept.h"
#include "measure/fs/listing.h"
#include "measure/map/cushion.h"
#include "measure/map/layout.h"
#include "measure/map/palette.h"
#include "measure/order.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

bool IsStdout(const char* file) { return std::strcmp(file, "-") == 0; }

// Text as XML character data or an attribute's value.
void AppendXml(std::string& out, std::string_view text) {
    if (text.find_first_of("&<>\"") == std::string_view::npos) {
        out += text;
        return;
    }
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
}

// A coordinate to a hundredth of a pixel, without trailing zeros; in whole hundredths, as
// printing a double with two decimals takes ten times as long.
void AppendNumber(std::string& out, float v) {
    long long hundredths = std::llround(static_cast<double>(v) * 100);
    char buf[32];
    char* end = buf;
    if (hundredths < 0) {
        *end++ = '-';
        hundredths = -hundredths;
    }
    end = std::to_chars(end, buf + sizeof buf, hundredths / 100).ptr;
    if (const int cents = static_cast<int>(hundredths % 100)) {
        *end++ = '.';
        *end++ = static_cast<char>('0' + cents / 10);
        if (cents % 10) *end++ = static_cast<char>('0' + cents % 10);
    }
    out.append(buf, end);
}

void AppendColour(std::string& out, MapColour c, float light) {
    char buf[8];
    const auto channel = [&](uint8_t v) { return static_cast<unsigned>(v * light + 0.5f); };
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(c.r), channel(c.g), channel(c.b));
    out += buf;
}

void AppendRect(std::string& out, const MapRect& r) {
    out += "<rect x=\"";
    AppendNumber(out, r.x);
    out += "\" y=\"";
    AppendNumber(out, r.y);
    out += "\" width=\"";
    AppendNumber(out, r.w);
    out += "\" height=\"";
    AppendNumber(out, r.h);
    out += '"';
}

}  // namespace

bool ParseMapSize(std::string_view text, MapPageSize& size) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    const auto number = [](std::string_view t, int& v) {
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        return ec == std::errc() && end == t.data() + t.size() && !t.empty() && t[0] != '-' &&
               t[0] != '+' && v >= 1 && v <= 16384;
    };
    MapPageSize s;
    if (!number(text.substr(0, x), s.width) || !number(text.substr(x + 1), s.height)) return false;
    size = s;
    return true;
}

std::string MapPage(const KeptTree* tree, uint32_t shown, const DirRecList& rows,
                    const std::string& base, MapPageSize size) {
    const std::vector<MapTile> tiles =
        LayOutMap(tree, MapRowsFor(tree, shown, rows),
                  {0, 0, static_cast<float>(size.width), static_cast<float>(size.height)});
    std::string out;
    out.reserve(256 + tiles.size() * 150);
    const std::string w = std::to_string(size.width), h = std::to_string(size.height);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
        "\" shape-rendering=\"crispEdges\" style=\"background:";
    AppendColour(out, kMapBackground, 1);
    out += "\">\n<title>";
    int64_t total = 0;
    for (const TDSizeRec& r : rows)
        if (__builtin_add_overflow(total, r.size, &total)) total = INT64_MAX;
    std::string text;
    AppendEscaped(text, base);
    AppendXml(out, text);
    out += ' ';
    AppendXml(out, FormatSize(total));
    out += "</title>\n<defs>\n";
    // A cushion of the row's colour on every undivided tile, lit at its middle.
    for (size_t k = 0; k < kMapPaletteSize; ++k) {
        out += "<radialGradient id=\"c" + std::to_string(k) + "\"><stop offset=\"0\" stop-color=\"";
        AppendColour(out, kMapPalette[k], 1);
        out += "\"/><stop offset=\"1\" stop-color=\"";
        AppendColour(out, kMapPalette[k], 0.45f);
        out += "\"/></radialGradient>\n";
    }
    out += "</defs>\n";

    // Paths as the page prints them, escaped, by depth: a tile's is its parent's and its name.
    std::vector<std::string> paths(1);
    const auto appendEscaped = [&](std::string& to, std::string_view bytes) {
        text.clear();
        AppendEscaped(text, bytes);
        AppendXml(to, text);
    };
    std::string top;
    appendEscaped(top, base);
    const std::string_view slash = base.ends_with('/') ? "" : "/";
    const auto visit = [&](const MapTile& t) {
        if (paths.size() <= t.depth) paths.resize(t.depth + 1);
        std::string& path = paths[t.depth];
        path = t.depth == 0 ? top : paths[t.depth - 1];
        if (t.flags & MapTile::kFiles) return;
        std::string_view name;
        if (t.folder != kMapNoFolder && tree)
            name = tree->name(t.folder);
        else if (t.row < rows.size())
            name = rows[t.row].name;
        else
            return;
        path += t.depth == 0 ? slash : "/";
        appendEscaped(path, name);
    };
    const auto title = [&](const MapTile& t) {
        out += "<title>";
        out += paths[t.depth];
        out += '\n';
        AppendXml(out, FormatSize(t.bytes));
        out += "</title></rect>\n";
    };
    static_assert(kMapPaletteSize <= 10, "a gradient's id is one digit");
    const auto leaf = [&](const MapTile& t) {
        AppendRect(out, t.rect);
        out += " fill=\"url(#c";
        out += static_cast<char>('0' + t.row % kMapPaletteSize);
        out += ")\">";
        title(t);
    };
    // A divided tile is a frame drawn over its tiles, thinner at each level.
    const auto frame = [&](const MapTile& t) {
        AppendRect(out, t.rect);
        out += " fill=\"none\" stroke=\"#000\" stroke-opacity=\"0.7\" stroke-width=\"";
        out += t.depth == 0 ? "2" : t.depth == 1 ? "1" : "0.5";
        out += "\">";
        title(t);
    };
    // Each row's tiles follow the rows' own, depth first: frames go out once their tiles have,
    // before the next tile of their depth takes their path's place.
    size_t first = 0;
    while (first < tiles.size() && tiles[first].depth == 0) ++first;
    size_t at = first;
    std::vector<size_t> open;
    for (size_t k = 0; k < first; ++k) {
        visit(tiles[k]);
        if (tiles[k].flags & MapTile::kWhole) {
            leaf(tiles[k]);
            continue;
        }
        for (; at < tiles.size() && tiles[at].row == tiles[k].row; ++at) {
            const MapTile& t = tiles[at];
            while (!open.empty() && tiles[open.back()].depth >= t.depth) {
                frame(tiles[open.back()]);
                open.pop_back();
            }
            visit(t);
            if (t.flags & MapTile::kWhole)
                leaf(t);
            else
                open.push_back(at);
        }
        for (; !open.empty(); open.pop_back()) frame(tiles[open.back()]);
        frame(tiles[k]);
    }
    out += "</svg>\n";
    return out;
}

int OpenMapFile(const char* file) {
    if (IsStdout(file)) return STDOUT_FILENO;
    const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) std::fprintf(stderr, "ombrel-scan: %s: %s\n", file, std::strerror(errno));
    return fd;
}

bool WriteMapFile(int fd, const char* file, const std::string& page) {
    if (fd == STDOUT_FILENO) return WriteAll(page);
    size_t done = 0;
    int err = 0;
    while (done < page.size()) {
        const ssize_t n = write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0) return true;
    std::fprintf(stderr, "ombrel-scan: %s: %s\n", file, std::strerror(err));
    return false;
}

std::future<bool> StartMapFile(int fd, const char* file, const KeptTree* tree,
                               const DirRecList& rows, std::string base, MapPageSize size) {
    auto make = [=, &rows, base = std::move(base)] {
        return WriteMapFile(fd, file, MapPage(tree, 0, rows, base, size));
    };
    if (fd != STDOUT_FILENO) {
        try {
            return std::async(std::launch::async, make);
        } catch (const std::system_error&) {
            // No thread to be had: made when asked for.
        }
    }
    return std::async(std::launch::deferred, make);
}

int RunMapImport(const char* file, const char* exportFile, MapPageSize size) {
    if (IsStdout(exportFile)) {
        std::fprintf(stderr, "ombrel-scan: --map reads an export from a file, not from \"-\"\n");
        return 2;
    }
    std::optional<OpenedExport> opened;
    try {
        opened = OpenExport(ExportPlace{exportFile, {}}, DecimalSeparator());
        if (!opened) {
            std::fprintf(stderr, "ombrel-scan: %s: %s\n", exportFile,
                         access(exportFile, R_OK) != 0 ? std::strerror(errno) : "not an export");
            return 1;
        }
    } catch (const ExportError& e) {
        std::fprintf(stderr, "ombrel-scan: %s: %s at byte %" PRIu64 "\n", exportFile, e.what(),
                     e.offset());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel-scan: %s: %s\n", exportFile, FailureText(e).c_str());
        return 1;
    }
    ScanResult& result = opened->result;
    SortRec(result.rows);
    const KeptTree* tree = opened->tree->tree.get();
    const int fd = OpenMapFile(file);
    if (fd < 0) return 1;
    if (!WriteMapFile(fd, file, MapPage(tree, 0, result.rows, exportFile, size))) return 1;
    if (fd != STDOUT_FILENO) PrintRows(result);
    return FinishOutput();
}

}  // namespace ombrel
