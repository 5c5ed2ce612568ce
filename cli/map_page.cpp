#include "cli/map_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <vector>

#include "cli/map_heading.h"
#include "cli/map_labels.h"
#include "cli/progress_line.h"
#include "cli/rows_text.h"
#include "measure/export/export_files.h"
#include "measure/export/export_kept.h"
#include "measure/fs/listing.h"
#include "measure/map/cushion.h"
#include "measure/map/layout.h"
#include "measure/map/palette.h"
#include "measure/order.h"
#include "measure/size_text.h"
#include "measure/text_put.h"

namespace ombrel {
namespace {

bool IsStdout(const char* file) { return std::strcmp(file, "-") == 0; }

}  // namespace

void AppendXml(std::string& out, std::string_view text) {
    if (text.find_first_of("&<>\"\xEF") == std::string_view::npos) {
        out += text;
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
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
            case '\xEF':
                if (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF") {
                    out += text[i + 2] == '\xBE' ? "\\xef\\xbf\\xbe" : "\\xef\\xbf\\xbf";
                    i += 2;
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
}

namespace {

// Bytes that stand for themselves in a path as the rows print it and in XML alike.
constexpr auto kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[c] = c != '\\' && c != '&' && c != '<' && c != '>' && c != '"';
    return plain;
}();

bool Plain(std::string_view bytes) {
    for (const char c : bytes)
        if (!kPlainByte[static_cast<unsigned char>(c)]) return false;
    return true;
}

}  // namespace

void AppendPathText(std::string& to, std::string_view bytes) {
    if (Plain(bytes)) {
        to += bytes;
        return;
    }
    std::string text;
    AppendEscaped(text, bytes);
    AppendXml(to, text);
}

namespace {

void AppendColour(std::string& out, MapColour c, float light) {
    char buf[8];
    const auto channel = [&](uint8_t v) { return static_cast<unsigned>(v * light + 0.5f); };
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(c.r), channel(c.g), channel(c.b));
    out += buf;
}

// The page's text as it is made: written out a block at a time when there is somewhere to
// write it, so that a page of any size takes a block of memory; else kept whole.
class PageText {
public:
    using Flush = std::function<bool(std::string_view)>;
    // Kept whole, it starts at `expected` bytes: growing it by doubling would copy it all.
    PageText(std::string& text, Flush flush, size_t expected = 0)
        : text_(text), flush_(std::move(flush)) {
        text_.resize(flush_ ? kBlock : std::max(kBlock, expected));
    }

    // Room for n bytes at the end, for the caller to write and then hand its end to Done.
    char* Room(size_t n) {
        if (text_.size() - used_ < n) Grow(n);
        return text_.data() + used_;
    }
    void Done(const char* end) { used_ = static_cast<size_t>(end - text_.data()); }
    void Add(std::string_view s) { Done(Put(Room(s.size()), s)); }
    std::string& Tail() {  // for appending by std::string; Room or Done after it
        text_.resize(used_);
        return text_;
    }
    void Taken() { used_ = text_.size(); }
    bool Streams() const { return static_cast<bool>(flush_); }
    // Text made elsewhere, written out as it is when there is somewhere to write it.
    void Pass(std::string_view s) {
        if (!flush_) return Add(s);
        WriteOut();
        ok_ = ok_ && flush_(s);
    }

    // Everything written out, or kept in text; false when a write failed.
    bool Finish() {
        WriteOut();
        text_.resize(used_);
        return ok_;
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    void WriteOut() {
        if (flush_ && used_ > 0) {
            ok_ = ok_ && flush_(std::string_view(text_.data(), used_));
            used_ = 0;
        }
    }
    void Grow(size_t n) {
        WriteOut();
        if (text_.size() - used_ < n) text_.resize(std::max({kBlock, 2 * text_.size(), used_ + n}));
    }
    std::string& text_;
    Flush flush_;
    size_t used_ = 0;
    bool ok_ = true;
};

// A coordinate to a hundredth of a pixel, without trailing zeros; in whole hundredths, as
// printing a double with two decimals takes ten times as long. A float times 100 is exact as
// a double, so adding a half and cutting rounds it as llround does.
char* PutNumber(char* to, float v) {
    double d = static_cast<double>(v) * 100;
    if (d < 0) {
        *to++ = '-';
        d = -d;
    }
    // Pages are at most 16384 pixels a side; anything past that is not a coordinate.
    const auto hundredths = static_cast<uint64_t>(std::min(d + 0.5, 1e15));
    to = WriteUnsigned(to, hundredths / 100);
    if (const auto cents = static_cast<unsigned>(hundredths % 100)) {
        *to++ = '.';
        *to++ = static_cast<char>('0' + cents / 10);
        if (cents % 10) *to++ = static_cast<char>('0' + cents % 10);
    }
    return to;
}

constexpr size_t kRectMax = 128;  // "<rect" and four coordinates, with room to spare

char* PutRect(char* to, const MapRect& r) {
    to = Put(to, "<rect x=\"");
    to = PutNumber(to, r.x);
    to = Put(to, "\" y=\"");
    to = PutNumber(to, r.y);
    to = Put(to, "\" width=\"");
    to = PutNumber(to, r.w);
    to = Put(to, "\" height=\"");
    to = PutNumber(to, r.h);
    *to++ = '"';
    return to;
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

namespace {

// The tiles' text: the rows' own tiles, each followed by those below it, depth first.
class TileText {
public:
    struct Page {
        const KeptTree* tree;
        const DirRecList& rows;
        const std::vector<MapTile>& tiles;
        const std::string& top;               // the folder's path as the page prints it
        std::string_view slash;               // between it and a row's name
        const std::vector<uint8_t>& colours;  // of each row, in kMapPalette
        const std::vector<MapFile>& files;
    };
    TileText(const Page& how, PageText& page)
        : how_(how),
          page_(page),
          path_(how.top),
          separator_(DecimalSeparator()),
          plainSeparator_(Plain(separator_)) {}

    // The rows' own tiles from `begin` to `end`, those below the first of them from `at` on.
    void Rows(size_t begin, size_t end, size_t at) {
        const std::vector<MapTile>& tiles = how_.tiles;
        std::vector<size_t> open;
        for (size_t k = begin; k < end; ++k) {
            Visit(tiles[k]);
            if (tiles[k].flags & MapTile::kWhole) {
                Leaf(tiles[k]);
                continue;
            }
            // Frames go out once their tiles have, before the next tile of their depth takes
            // their path's place.
            for (; at < tiles.size() && tiles[at].row == tiles[k].row; ++at) {
                const MapTile& t = tiles[at];
                while (!open.empty() && tiles[open.back()].depth >= t.depth) {
                    Frame(tiles[open.back()]);
                    open.pop_back();
                }
                Visit(t);
                if (t.flags & MapTile::kWhole)
                    Leaf(t);
                else
                    open.push_back(at);
            }
            for (; !open.empty(); open.pop_back()) Frame(tiles[open.back()]);
            Frame(tiles[k]);
        }
    }

private:
    // Paths as the page prints them: the last tile visited at each depth has the first
    // ends_[depth] bytes of path_, its parent's and its name.
    void Visit(const MapTile& t) {
        if (ends_.size() <= t.depth) ends_.resize(t.depth + 1);
        path_.resize(t.depth == 0 ? how_.top.size() : ends_[t.depth - 1]);
        ends_[t.depth] = path_.size();
        if (t.flags & MapTile::kFiles) return;
        std::string_view name;
        if (t.flags & MapTile::kFile)
            name = t.folder < how_.files.size() ? std::string_view(how_.files[t.folder].name)
                                                : std::string_view();
        else if (t.folder != kMapNoFolder && how_.tree)
            name = how_.tree->name(t.folder);
        else if (t.row < how_.rows.size())
            name = how_.rows[t.row].name;
        else
            return;
        path_ += t.depth == 0 ? how_.slash : "/";
        AppendPathText(path_, name);
        ends_[t.depth] = path_.size();
    }

    // Ends the tile whose rectangle is written up to `to`. A files tile below the top counts
    // its folder's files and the folders too small to draw: neither the folder nor a row.
    void Title(char* to, const MapTile& t) {
        static constexpr std::string_view kFilesIn = "Files in ",
                                          kCounted = " (files and folders too small to draw)";
        const size_t length = ends_[t.depth];
        const bool files = t.flags & MapTile::kFiles;
        page_.Done(to);
        to = page_.Room(length + kSizeTextMax + separator_.size() + 96);
        to = Put(to, "<title>");
        if (files) to = Put(to, kFilesIn);
        to = Put(to, std::string_view(path_.data(), length));
        *to++ = '\n';
        if (plainSeparator_) {
            to = WriteSize(to, t.bytes, separator_);
        } else {
            page_.Done(to);
            std::string& tail = page_.Tail();
            AppendXml(tail, FormatSize(t.bytes));
            page_.Taken();
            to = page_.Room(96);
        }
        if (files && t.depth > 0) to = Put(to, kCounted);
        to = Put(to, "</title></rect>\n");
        page_.Done(to);
    }

    void Leaf(const MapTile& t) {
        static_assert(kMapPaletteSize <= 100, "a gradient's id is two digits at most");
        char* to = PutRect(page_.Room(kRectMax + 32), t.rect);
        to = Put(to, " fill=\"url(#c");
        to = WriteUnsigned(to, how_.colours[t.row]);
        to = Put(to, ")\">");
        Title(to, t);
    }

    // A divided tile is a frame drawn over its tiles, thinner at each level.
    void Frame(const MapTile& t) {
        char* to = PutRect(page_.Room(kRectMax + 96), t.rect);
        to = Put(to, " fill=\"none\" stroke=\"#000\" stroke-opacity=\"0.7\" stroke-width=\"");
        to = Put(to, t.depth == 0 ? "2" : t.depth == 1 ? "1" : "0.5");
        to = Put(to, "\">");
        Title(to, t);
    }

    const Page& how_;
    PageText& page_;
    std::string path_;
    std::vector<size_t> ends_;
    const std::string separator_;
    const bool plainSeparator_;
};

// When the export says it was made, else when its file was last written.
time_t ExportMade(const char* file, std::optional<uint64_t> timestamp) {
    if (timestamp && *timestamp <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<time_t>(*timestamp);
    struct stat st;
    return stat(file, &st) == 0 ? st.st_mtime : 0;
}

// Below this many tiles a second thread costs more than it saves.
constexpr size_t kTilesToShare = 8192;

// The page into text, a block at a time through flush when one is given.
bool MakePage(const KeptTree* tree, uint32_t shown, const DirRecList& rows, const std::string& base,
              MapPageSize size, const MapPageFigures& figures, const std::vector<MapFile>& files,
              std::string& text, PageText::Flush flush) {
    const float top = MapHeadingHeight(size.height);
    const std::vector<MapTile> tiles =
        LayOutMap(tree, MapRowsFor(tree, shown, rows, figures.allocated),
                  {0, top, static_cast<float>(size.width), static_cast<float>(size.height) - top},
                  3.0f, figures.allocated, MapDetail{kPageLabels.Strip(), &files, shown});
    const std::vector<uint8_t> colours = MapRowColours(tiles);
    PageText page(text, std::move(flush), 1024 + tiles.size() * 200);
    std::string& out = page.Tail();
    const std::string w = std::to_string(size.width), h = std::to_string(size.height);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
        "\" shape-rendering=\"crispEdges\" style=\"background:";
    AppendColour(out, kMapBackground, 1);
    out += "\">\n<title>";
    std::string path;  // the folder's path as the page prints it
    AppendPathText(path, base);
    out += MapHeadingTitle(path, figures.heading);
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
    AppendMapHeadingLine(out, path, figures.heading, size.width, size.height);
    page.Taken();

    // With a file to write to, the text of the second half of the tiles is made on a thread
    // of its own meanwhile: a page of many tiles takes as long as a walk's last tenth.
    size_t first = 0;
    while (first < tiles.size() && tiles[first].depth == 0) ++first;
    size_t mid = first, midAt = tiles.size();
    if (page.Streams() && tiles.size() >= kTilesToShare)
        for (size_t k = 0, at = first; k < first; ++k) {
            if (2 * (k + at - first) >= tiles.size()) {
                mid = k;
                midAt = at;
                break;
            }
            if (!(tiles[k].flags & MapTile::kWhole))
                while (at < tiles.size() && tiles[at].row == tiles[k].row) ++at;
        }
    const TileText::Page how{tree, rows, tiles, path, base.ends_with('/') ? "" : "/", colours,
                             files};
    std::future<std::vector<std::string>> second;
    if (mid < first) {
        try {
            // Kept in blocks as made: one string grown by doubling would copy and clear it all.
            second = std::async(std::launch::async, [&how, mid, first, midAt] {
                std::vector<std::string> blocks;
                std::string text;
                PageText part(text, [&blocks](std::string_view block) {
                    blocks.emplace_back(block);
                    return true;
                });
                TileText(how, part).Rows(mid, first, midAt);
                part.Finish();
                return blocks;
            });
        } catch (const std::system_error&) {
            mid = first;  // no thread to be had: all on this one
        }
    }
    TileText(how, page).Rows(0, mid, first);
    if (second.valid())
        for (const std::string& block : second.get()) page.Pass(block);
    page.Pass(PageLabels(tiles, {tree, rows, files}));
    page.Add("</svg>\n");
    return page.Finish();
}

}  // namespace

std::string MapPage(const KeptTree* tree, uint32_t shown, const DirRecList& rows,
                    const std::string& base, MapPageSize size, const MapPageFigures& figures,
                    const std::vector<MapFile>& files) {
    std::string text;
    MakePage(tree, shown, rows, base, size, figures, files, text, nullptr);
    return text;
}

std::unique_ptr<ReplacedFile> OpenMapFile(const char* file, bool& ok) {
    ok = true;
    if (IsStdout(file)) return nullptr;
    int err = 0;
    std::unique_ptr<ReplacedFile> out = ReplacedFile::Open(file, err);
    if (!out) {
        std::fprintf(stderr, "ombrel-scan: %s: %s\n", file, std::strerror(err));
        ok = false;
    }
    return out;
}

bool WriteMapFile(ReplacedFile* out, const char* file, const KeptTree* tree, uint32_t shown,
                  const DirRecList& rows, const std::string& base, MapPageSize size,
                  const MapPageFigures& figures, const std::vector<MapFile>& files) {
    int err = 0;
    const auto write = [&](std::string_view block) {
        if (!out) return WriteAll(block);
        for (size_t done = 0; done < block.size();) {
            const ssize_t n = ::write(out->Fd(), block.data() + done, block.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = n < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    };
    std::string text;
    const bool written = MakePage(tree, shown, rows, base, size, figures, files, text, write);
    // Standard output ends as the rows do: quietly for a reader gone, else with the reason.
    if (!out) return written || FinishOutput() == 0;
    if (err == 0) err = out->Commit();
    if (err == 0) return true;
    std::fprintf(stderr, "ombrel-scan: %s: %s\n", file, std::strerror(err));
    return false;
}

std::future<bool> StartMapFile(ReplacedFile* out, const char* file, const KeptTree* tree,
                               const DirRecList& rows, std::string base, MapPageSize size,
                               const MapPageFigures& figures,
                               std::vector<TopFiles::File> largest) {
    auto make = [=, &rows, base = std::move(base), largest = std::move(largest)] {
        const std::vector<MapFile> files =
            tree ? MapFilesFor(*tree, 0, largest) : std::vector<MapFile>();
        return WriteMapFile(out, file, tree, 0, rows, base, size, figures, files);
    };
    if (out) {
        try {
            return std::async(std::launch::async, make);
        } catch (const std::system_error&) {
            // No thread to be had: made when asked for.
        }
    }
    return std::async(std::launch::deferred, make);
}

int RunMapImport(const char* file, const char* exportFile, MapPageSize size, bool onDisk) {
    if (IsStdout(exportFile)) {
        std::fprintf(stderr, "ombrel-scan: --map reads an export from a file, not from \"-\"\n");
        return 2;
    }
    // The page in the export's place would take the export it is made from.
    struct stat page, from;
    if (!IsStdout(file) && stat(file, &page) == 0 && stat(exportFile, &from) == 0 &&
        page.st_dev == from.st_dev && page.st_ino == from.st_ino) {
        std::fprintf(
            stderr, "ombrel-scan: %s: the page would overwrite the export it is made from\n", file);
        return 2;
    }
    std::optional<OpenedExport> opened;
    try {
        opened = OpenExport(ExportPlace{exportFile, {}}, DecimalSeparator(), nullptr, nullptr,
                            kKeptCeiling, true);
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
    if (onDisk) CountAllocated(result);
    SortRec(result.rows);
    const KeptTree* tree = opened->tree->tree.get();
    bool ok = true;
    const std::unique_ptr<ReplacedFile> out = OpenMapFile(file, ok);
    if (!ok) return 1;
    MapPageFigures figures;
    figures.allocated = onDisk;
    figures.heading = {result.AllSize, onDisk, true,
                       ExportMade(exportFile, opened->tree->timestamp)};
    // Its largest files are tiles of their own, as on a walk's page.
    TopFiles lengths(kMapFiles), allocated(kMapFiles);
    std::vector<MapFile> files;
    if (tree && OfferLargestInExport(*opened->tree, {}, lengths, allocated))
        files = MapFilesFor(*tree, 0, (onDisk ? allocated : lengths).Largest());
    if (!WriteMapFile(out.get(), file, tree, 0, result.rows, exportFile, size, figures, files))
        return 1;
    if (out) PrintRows(result);
    return FinishOutput();
}

}  // namespace ombrel
