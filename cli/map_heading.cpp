/*
 * Makes the words that head a map page, as a title and as a line of SVG. Both take their size, way
 * of counting and date from Facts, so the two agree. The path comes in as XML already and is
 * appended as it is, while the size is escaped here.
 */
#include "cli/map_heading.h"

#include <algorithm>
#include <cstdio>

#include "cli/map_page.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

constexpr std::string_view kDash = " \u2014 ";

// What follows the path: "SIZE, file lengths, scanned DATE".
std::string Facts(const MapHeading& heading) {
    std::string out;
    AppendXml(out, FormatSize(heading.total));
    out += heading.onDisk ? ", size on disk, " : ", file lengths, ";
    out += heading.exported ? "exported " : "scanned ";
    out += MapMadeText(heading.made);
    return out;
}

// Wide enough for the text of a sans-serif line of that many characters.
float TextWidth(size_t characters, float fontSize) {
    return static_cast<float>(characters) * fontSize * 0.62f;
}

}  // namespace

// A quarter of the page up to 24 pixels: 96 and taller give 24, a page of 40 gives 10. MakePage
// starts the tiles at this height.
float MapHeadingHeight(int pageHeight) {
    return std::min(24.0f, static_cast<float>(pageHeight) / 4);
}

std::string MapMadeText(time_t made) {
    tm local{};
    char text[64];
    // A time whose year does not fit a tm, or a text too long for the buffer, gives "?" in place
    // of undefined bytes.
    if (!localtime_r(&made, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %z", &local) == 0)
        return "?";
    return text;
}

std::string MapHeadingTitle(std::string_view path, const MapHeading& heading) {
    std::string out(path);
    out += kDash;
    out += Facts(heading);
    return out;
}

void AppendMapHeadingLine(std::string& out, std::string_view path, const MapHeading& heading,
                          int pageWidth, int pageHeight) {
    const float height = MapHeadingHeight(pageHeight);
    const float font = height * 0.6f, pad = height / 4, base = height * 0.72f;
    const std::string facts = Facts(heading);
    // The facts stay whole; a long path is cut short of them.
    const float factsWidth = TextWidth(facts.size(), font);
    // On a page 1000 wide with a 24 pixel heading, 60 bytes of facts take 535.68, leaving the path
    // 446.32. A page too narrow for the facts clips the path away entirely.
    const float pathEnd = std::max(0.0f, static_cast<float>(pageWidth) - factsWidth - 3 * pad);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<clipPath id=\"heading\"><rect width=\"%.2f\" height=\"%.2f\"/></clipPath>\n"
                  "<g font-family=\"sans-serif\" font-size=\"%.2f\" fill=\"#e8e8e8\">"
                  "<text x=\"%.2f\" y=\"%.2f\" clip-path=\"url(#heading)\">",
                  pathEnd, height, font, pad, base);
    out += buf;
    // Appended directly, as a long path would be cut by buf.
    out += path;
    std::snprintf(buf, sizeof buf, "</text><text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">",
                  static_cast<float>(pageWidth) - pad, base);
    out += buf;
    out += kDash;
    out += facts;
    out += "</text></g>\n";
}

}  // namespace ombrel
