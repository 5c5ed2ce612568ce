/*
 * Writes the names and sizes that lie over a map's tiles as one SVG group. MapLabels chooses the
 * tiles and their boxes; PageLabels then finds each name, escapes it as the rows print it, cuts it
 * to the box and writes it as XML over a backing. Widths are estimated from a table of advances,
 * not asked of a font.
 */
#include "cli/map_labels.h"

#include <algorithm>
#include <cstdio>

#include "cli/map_page.h"
#include "cli/rows_text.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

// The advances of ' ' to '~' in hundredths of an em, rounded up: DejaVu Sans's, which are at
// least those of Arial, Helvetica and Liberation Sans.
constexpr unsigned char kAdvance[95] = {
    32, 41, 46, 84, 64, 96, 78, 28, 40,  40, 50, 84, 32, 37, 32, 34, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 34, 34, 84, 84, 84, 54, 100, 69, 69, 70, 78, 64, 58, 78, 76, 30, 30, 66, 56, 87, 75, 79,
    61, 79, 70, 64, 62, 74, 69, 99, 69,  62, 69, 40, 34, 40, 84, 50, 50, 62, 64, 55, 64, 62, 36, 64,
    64, 28, 28, 58, 28, 98, 64, 62, 64,  64, 42, 53, 40, 64, 60, 82, 60, 60, 53, 64, 34, 64, 84};
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr float kTextPad = 2;    // between the backing's edge and the text
constexpr float kGap = 8;        // between a strip's name and its size
constexpr float kBaseline = 11;  // of a line's text, from the line's top

// The length of the UTF-8 sequence c begins, and its width in ems.
size_t Step(unsigned char c, float& ems) {
    if (c >= 0x20 && c < 0x7F) {
        ems = kAdvance[c - 0x20] / 100.0f;
        return 1;
    }
    ems = 1;
    return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// Trailing zeros go, then a bare point: 12.50 becomes "12.5" and 10.00 becomes "10", as the
// stripping of zeros stops at the point.
void AppendNumber(std::string& out, float v) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    out.append(buf, static_cast<size_t>(n));
}

// A tile's folder is an index into files when kFile is set and a folder of the tree otherwise, so
// kFile must be tested first. An index out of range gives an empty name, which PageLabels leaves
// out.
std::string_view NameOf(const MapTile& t, const PageNames& names) {
    if (t.flags & MapTile::kFile)
        return t.folder < names.files.size() ? std::string_view(names.files[t.folder].name)
                                             : std::string_view();
    if (t.flags & MapTile::kFiles) return kFilesRowName;
    if (t.folder != kMapNoFolder && names.tree) return names.tree->name(t.folder);
    return t.row < names.rows.size() ? std::string_view(names.rows[t.row].name)
                                     : std::string_view();
}

// Takes plain text and makes it XML here, after any measuring: "&" is drawn as one character but
// would measure as the five of "&amp;".
void AppendText(std::string& out, float x, float y, std::string_view text, bool end = false) {
    out += "<text x=\"";
    AppendNumber(out, x);
    out += "\" y=\"";
    AppendNumber(out, y);
    out += end ? "\" text-anchor=\"end\">" : "\">";
    AppendXml(out, text);
    out += "</text>";
}

}  // namespace

float PageTextWidth(std::string_view text) {
    float ems = 0;
    for (size_t i = 0; i < text.size();) {
        float e;
        i += Step(static_cast<unsigned char>(text[i]), e);
        ems += e;
    }
    return ems * kPageFontSize;
}

// Six a's take 6.82 pixels each, 40.92 together. In 36 pixels the ellipsis takes 11 and leaves 25,
// enough for three: "aaa…". A width below the ellipsis's own leaves nothing, and the result is
// empty.
std::string FitPageText(std::string_view text, float width) {
    if (PageTextWidth(text) <= width) return std::string(text);
    const float room = width - PageTextWidth(kEllipsis);
    float used = 0;
    size_t cut = 0;
    while (cut < text.size()) {
        float e;
        const size_t n = Step(static_cast<unsigned char>(text[cut]), e);
        // The second test drops a UTF-8 sequence that the text's end breaks off; a cut falls
        // between sequences, never inside one.
        if (used + e * kPageFontSize > room || cut + n > text.size()) break;
        used += e * kPageFontSize;
        cut += n;
    }
    // A name cut to a letter or two says nothing.
    size_t kept = 0;
    // Continuation bytes are passed over, so this counts characters and not bytes.
    for (size_t i = 0; i < cut; ++i) kept += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (kept < 3) return {};
    std::string fitted(text.substr(0, cut));
    fitted += kEllipsis;
    return fitted;
}

std::string PageLabels(const std::vector<MapTile>& tiles, const PageNames& names) {
    const std::vector<MapLabel> labels = MapLabels(tiles, kPageLabels);
    std::string out =
        "<g font-family=\"DejaVu Sans,Verdana,Arial,Helvetica,sans-serif\" font-size=\"11\" "
        "fill=\"#";
    char colour[8];
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", kMapLabelText.r, kMapLabelText.g,
                  kMapLabelText.b);
    out += colour;
    out += "\">\n";
    // The text's colour is already copied into out; from here the buffer holds the backing's,
    // which the loop writes for each label.
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", kMapLabelBacking.r, kMapLabelBacking.g,
                  kMapLabelBacking.b);
    std::string text;
    for (const MapLabel& label : labels) {
        const MapTile& t = tiles[label.tile];
        text.clear();
        // Escaped before it is measured, since an escape is drawn as several characters and needs
        // their room.
        AppendEscaped(text, NameOf(t, names));
        const float room = label.box.w - 2 * kTextPad;
        const std::string name = FitPageText(text, room);
        if (name.empty()) continue;
        const std::string size = FormatSize(t.bytes);
        const float nameWidth = PageTextWidth(name), sizeWidth = PageTextWidth(size);
        // A strip's size at its right end, when both fit whole; a tile's below its name.
        const bool sized = label.strip
                               ? name.size() == text.size() && nameWidth + kGap + sizeWidth <= room
                               : label.lines == 2 && sizeWidth <= room;
        // A strip is backed along its whole width, a tile only behind its wider line: a name of 40
        // pixels over a size of 30 gets 44, if the box has that much.
        const float backing =
            label.strip
                ? label.box.w
                : std::min(label.box.w, std::max(nameWidth, sized ? sizeWidth : 0) + 2 * kTextPad);
        // A two-line label whose size does not fit shrinks to one line, so no empty backing hides
        // the tile below the name.
        const float height = label.strip || !sized ? kPageLabels.line : label.box.h;
        // A viewport of its own clips the text to its room, whatever the font makes of it.
        out += "<svg x=\"";
        AppendNumber(out, label.box.x);
        out += "\" y=\"";
        AppendNumber(out, label.box.y);
        out += "\" width=\"";
        AppendNumber(out, label.box.w);
        out += "\" height=\"";
        AppendNumber(out, height);
        out += "\"><rect width=\"";
        AppendNumber(out, backing);
        out += "\" height=\"";
        AppendNumber(out, height);
        out += "\" fill=\"#";
        out += colour;
        out += "\" fill-opacity=\"";
        AppendNumber(out, kMapLabelOpacity);
        out += "\"/>";
        // Positions in the nested svg count from the label's own corner, not the page's.
        AppendText(out, kTextPad, kBaseline, name);
        if (sized && label.strip)
            AppendText(out, label.box.w - kTextPad, kBaseline, size, true);
        else if (sized)
            AppendText(out, kTextPad, kBaseline + kPageLabels.line, size);
        out += "</svg>\n";
    }
    out += "</g>\n";
    return out;
}

}  // namespace ombrel
