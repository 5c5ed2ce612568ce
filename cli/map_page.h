#pragma once
// ombrel-scan --map: the folder's map as one SVG page that any browser opens, the same tiles as
// the window's (measure/map/), each a <rect> whose <title> is its path and size.
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/map_heading.h"
#include "measure/dir_rec.h"
#include "measure/fs/replace_file.h"
#include "measure/kept/kept.h"
#include "measure/map/layout.h"

namespace ombrel {

struct MapPageSize {
    int width = 1600, height = 1000;
};


// "WxH", each a whole number from 1 to 16384; false for anything else.
bool ParseMapSize(std::string_view text, MapPageSize& size);

// What the page says it shows, and which of the rows' and the tree's figures its tiles take.
struct MapPageFigures {
    MapHeading heading;
    bool allocated = false;  // the rows' dsize and the folders' allocated bytes (an export's)
};

// Text as XML character data or an attribute's value. U+FFFE and U+FFFF are valid UTF-8 but
// no XML character: their bytes are written as a row writes bytes that are not UTF-8, which
// keeps names apart, a backslash of the name's own being doubled already.
void AppendXml(std::string& out, std::string_view text);

// Bytes escaped as the rows print them, then as XML.
void AppendPathText(std::string& to, std::string_view bytes);

// The page of folder `shown` of tree (null: the rows' own tiles only), whose rows (sorted) are
// given and whose path is base; each tile's path is base joined with the names below it.
// files: large files of the folder (MapFilesFor), each a tile of its own.
std::string MapPage(const KeptTree* tree, uint32_t shown, const DirRecList& rows,
                    const std::string& base, MapPageSize size, const MapPageFigures& figures = {},
                    const std::vector<MapFile>& files = {});

// The page's file, opened before the scan so that a wrong path costs no walk: written beside
// FILE, which it replaces once whole (measure/fs/replace_file.h). Null for "-" (standard
// output), and with ok false and a message written when it cannot be made.
std::unique_ptr<ReplacedFile> OpenMapFile(const char* file, bool& ok);

// Writes the page of folder `shown` to out (null: standard output) a block at a time as it is
// made, and puts out in its file's place; false with a message when it fails (or never back,
// ended by SIGPIPE, when standard output's reader has gone).
bool WriteMapFile(ReplacedFile* out, const char* file, const KeptTree* tree, uint32_t shown,
                  const DirRecList& rows, const std::string& base, MapPageSize size,
                  const MapPageFigures& figures, const std::vector<MapFile>& files = {});

// The page of folder 0 of tree, made and written as WriteMapFile does, on a thread of its own
// while the caller prints the rows (both only read tree and rows, which must outlive the
// answer, as out must); on the spot for standard output or when no thread can be had.
// largest: the walk's largest files, whose tiles the page shows.
std::future<bool> StartMapFile(ReplacedFile* out, const char* file, const KeptTree* tree,
                               const DirRecList& rows, std::string base, MapPageSize size,
                               const MapPageFigures& figures,
                               std::vector<TopFiles::File> largest = {});

// --map FILE --import EXPORT: the page of an export's root, then its rows unless FILE is "-";
// with onDisk, both by each entry's allocated bytes ("dsize").
int RunMapImport(const char* file, const char* exportFile, MapPageSize size, bool onDisk = false);

}  // namespace ombrel
