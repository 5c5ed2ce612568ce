#pragma once
// Trees made in memory for the map's tests, and every property a layout must have.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measure/kept/kept_build.h"
#include "measure/map/layout.h"

namespace ombrel::maptest {

using Tree = std::shared_ptr<const KeptTree>;

// A kept tree made in memory, with any sizes: each folder's loose bytes, and its parent.
class Builder {
public:
    Builder() : budget_(size_t{1} << 40, 1, 1), arena_(budget_) {
        root_ = arena_.Add(nullptr, "", 0, 0);
        depth_[root_] = 0;
    }
    KeptRec* root() { return root_; }
    KeptRec* Add(KeptRec* parent, const std::string& name, int64_t loose, uint8_t flags = 0) {
        KeptRec* r = arena_.Add(parent, name, flags, depth_[parent] + 1);
        r->loose = loose;
        depth_[r] = depth_[parent] + 1;
        return r;
    }
    Tree Build(std::string root = "/r") {
        return KeptAccess::Build(std::move(root), 1, 1, {&arena_}, nullptr, false, false);
    }

private:
    KeptBudget budget_;
    KeptArena arena_;
    KeptRec* root_;
    std::map<KeptRec*, uint32_t> depth_;
};

// The rows of the tree's root as a scan gives them: every subfolder's whole, then the files.
DirRecList RootRows(const KeptTree& tree);

double Area(const MapRect& r);
bool Inside(const MapRect& in, const MapRect& out, double slack);
// How far two rectangles reach into each other: 0 when they only touch or lie apart.
double Overlap(const MapRect& a, const MapRect& b);
// Each tile's children, from the order the tiles come in.
std::vector<std::vector<size_t>> Children(const std::vector<MapTile>& tiles);

// Every property a layout must have, checked for tiles made from tree and rows in area.
void CheckTiles(const KeptTree* tree, const std::vector<MapRow>& rows, MapRect area,
                const std::vector<MapTile>& tiles, const MapDetail& detail = {});

}  // namespace ombrel::maptest
