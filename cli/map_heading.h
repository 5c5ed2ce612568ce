#pragma once
// The line that heads ombrel-scan's map page, and the page's title: which folder, how much,
// counted how, and when.
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel {

struct MapHeading {
    int64_t total = 0;      // the rows' heading's total
    bool onDisk = false;    // allocated bytes, not lengths
    bool exported = false;  // made is the export's time, not the walk's
    time_t made = 0;
};

// The heading's height in a page of that height: a line of text, less on a tiny page.
float MapHeadingHeight(int pageHeight);

// "YYYY-MM-DD HH:MM +HHMM" in the local time zone.
std::string MapMadeText(time_t made);

// The page's title as XML text, for the folder's path as the page prints it (XML already):
// "PATH — SIZE, file lengths, scanned YYYY-MM-DD HH:MM +HHMM".
std::string MapHeadingTitle(std::string_view path, const MapHeading& heading);

// The heading's line as SVG at the top of a page of that width: the path from the left, cut
// where the rest begins, which ends at the right.
void AppendMapHeadingLine(std::string& out, std::string_view path, const MapHeading& heading,
                          int pageWidth, int pageHeight);

}  // namespace ombrel
