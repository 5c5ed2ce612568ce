#pragma once
// The map: one picture of every kept folder below the folder shown, nested squarified tiles
// (Bruls, Huizing and van Wijk 2000) whose areas follow bytes. Pure geometry over a kept tree;
// the window paints it and ombrel-scan writes it as an SVG page, from the same tiles.
//
// Threads: LayOutMap only reads the tree, which never changes once made, so it may run on any
// thread, several at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "measure/dir_rec.h"
#include "measure/kept/kept.h"
#include "measure/walk/top_files.h"

namespace ombrel {

struct MapRect {
    float x = 0, y = 0, w = 0, h = 0;
};

// Kept folders are numbered below it: the tree's memory ceiling holds far fewer than 2^24.
inline constexpr uint32_t kMapNoFolder = (1u << 24) - 1;
// No list of rows that fits in memory reaches it.
inline constexpr uint32_t kMapLastRow = (1u << 28) - 1;

struct MapTile {
    MapRect rect;
    int64_t bytes = 0;
    // The kept folder the tile stands for. For a loose-files tile, the folder whose files it
    // holds (together with what the tree left out below it). kMapNoFolder for a top-level
    // tile the tree does not hold: it is drawn whole. Folder and depth, row and flags share
    // four bytes each, so that a tile keeps to 32. For a file's tile (kFile), its place in
    // the list of files the layout was given.
    uint32_t folder : 24 = kMapNoFolder;
    uint32_t depth : 8 = 0;  // 0 for the rows' own tiles
    // Its top-level row's place among the rows given: the tile's colour.
    uint32_t row : 28 = 0;
    uint32_t flags : 4 = 0;
    static constexpr uint8_t kFiles = 1;  // the loose files of `folder`
    static constexpr uint8_t kWhole = 2;  // not divided further: too small, or nothing below
    static constexpr uint8_t kFile = 4;   // one large file, cut out of its folder's files
    static constexpr uint8_t kNamed = 8;  // divided below a strip along its top for its name
};
static_assert(sizeof(MapTile) == 32, "a drawn tile takes at most 32 bytes");

// One row as the window shows it, in the rows' order.
struct MapRow {
    int64_t bytes = 0;
    uint32_t folder = kMapNoFolder;  // the row's kept folder; kMapNoFolder for none or "Files"
    bool files = false;              // the "Files" row
};

// A large file as the map takes it: the kept folder it lies in and its name there.
struct MapFile {
    int64_t bytes = 0;
    uint32_t folder = kMapNoFolder;
    std::string name;
};

// The most files a map cuts out of their folders' files: a walk's largest-files list.
inline constexpr size_t kMapFiles = 1000;

// What the map shows besides the folders.
struct MapDetail {
    // The height of a strip along the top of a divided tile for its name, taken when the tile
    // is at least three strips tall and wide; 0 for none.
    float strip = 0;
    // Large files, largest first (MapFilesFor); null for none. Each becomes a tile of its own
    // in its folder's tile, cut out of the folder's files, while it fits in them and is big
    // enough to see.
    const std::vector<MapFile>* files = nullptr;
    uint32_t shown = kMapNoFolder;  // the folder whose files the "Files" row holds
};

// The tiles of the folder shown, parents before their children (paint order), the rows' own
// tiles first and in the rows' order, each folder's children laid largest first from the
// top-left. A tile whose shorter side is under minSide is not divided; 0-byte rows and folders
// get no tile. tree may be null (rows only). With allocated, folders by their allocated bytes.
std::vector<MapTile> LayOutMap(const KeptTree* tree, const std::vector<MapRow>& rows, MapRect area,
                               float minSide = 3.0f, bool allocated = false,
                               const MapDetail& detail = {});

// Where a divided tile's own tiles lie: below its name's strip when it has one.
inline MapRect MapInner(const MapTile& tile, float strip) {
    MapRect r = tile.rect;
    if (tile.flags & MapTile::kNamed) {
        r.y += strip;
        r.h -= strip;
    }
    return r;
}

// The files of a largest-files list (paths below a walk's root, largest first) that lie below
// prefix ("" for all, else a path below the root ending in '/'), with their kept folders
// counted from `shown`, the folder at prefix; at most kMapFiles. Files in folders the tree
// does not hold read are left out.
std::vector<MapFile> MapFilesFor(const KeptTree& tree, uint32_t shown,
                                 const std::vector<TopFiles::File>& largest,
                                 std::string_view prefix = {});

// The folder of tree read at dirname (a path as scans are given it), or at names below the
// tree's root (inside an export); kMapNoFolder when the tree does not hold it.
uint32_t MapFolderAt(const KeptTree& tree, const std::string& dirname);
uint32_t MapFolderAt(const KeptTree& tree, const std::vector<std::string>& names);

// The rows of folder `shown` of tree as the map takes them: each row's kept subfolder by its
// exact name bytes ("Files" when !isFolder). tree may be null, shown kMapNoFolder.
// With allocated, each row by its dsize.
std::vector<MapRow> MapRowsFor(const KeptTree* tree, uint32_t shown, const DirRecList& rows,
                               bool allocated = false);

// A tile's path below the folder shown: the names' bytes joined with '/', empty for the loose
// files of the folder shown itself; a files tile's path is its folder's, a file's tile its
// folder's and its name (files: the list the tiles were laid out with). Empty too for a tile
// without a folder (kMapNoFolder): a row's own tile, whose name is its row's.
std::string MapTilePath(const KeptTree& tree, uint32_t shown, const MapTile& tile,
                        const std::vector<MapFile>& files = {});

// The tiles come as: the rows' own, then the tiles below each of them in turn, depth first
// (each tile's children right behind it, each behind the subtree of the one before), their
// rows rising.
//
// The deepest tile holding the point, found by walking down the nesting; -1 when none.
int FindMapTile(const std::vector<MapTile>& tiles, float x, float y);

// An arrow key's step from tile `from`: the nearest tile wholly beyond it that way, one facing
// it before one aside, one at its own depth before one further up (never deeper), the most
// nearly in line among the nearest. Tile 0 from none (-1); -1 when no tile lies that way.
enum class MapStep : uint8_t { kLeft, kRight, kUp, kDown };
int NextMapTile(const std::vector<MapTile>& tiles, int from, MapStep step);

}  // namespace ombrel
