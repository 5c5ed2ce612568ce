#pragma once
// ombrel-scan --map: the folder's map as one SVG page that any browser opens, the same tiles as
// the window's (measure/map/), each a <rect> whose <title> is its path and size.
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "measure/dir_rec.h"
#include "measure/kept/kept.h"

namespace ombrel {

struct MapPageSize {
    int width = 1600, height = 1000;
};

// "WxH", each a whole number from 1 to 16384; false for anything else.
bool ParseMapSize(std::string_view text, MapPageSize& size);

// The page of folder `shown` of tree (null: the rows' own tiles only), whose rows (sorted) are
// given and whose path is base; each tile's path is base joined with the names below it.
std::string MapPage(const KeptTree* tree, uint32_t shown, const DirRecList& rows,
                    const std::string& base, MapPageSize size);

// The page's file: opened before the scan, so that a wrong path costs no walk; "-" is standard
// output. -1 with a message written when it cannot be made.
int OpenMapFile(const char* file);

// Writes the page of folder `shown` to fd a block at a time as it is made, and closes fd (not
// standard output); false with a message when it fails.
bool WriteMapFile(int fd, const char* file, const KeptTree* tree, uint32_t shown,
                  const DirRecList& rows, const std::string& base, MapPageSize size);

// The page of folder 0 of tree, made and written to fd as WriteMapFile does, on a thread of
// its own while the caller prints the rows (both only read tree and rows, which must outlive
// the answer); on the spot when fd is standard output or no thread can be had.
std::future<bool> StartMapFile(int fd, const char* file, const KeptTree* tree,
                               const DirRecList& rows, std::string base, MapPageSize size);

// --map FILE --import EXPORT: the page of an export's root, then its rows unless FILE is "-".
int RunMapImport(const char* file, const char* exportFile, MapPageSize size);

}  // namespace ombrel
