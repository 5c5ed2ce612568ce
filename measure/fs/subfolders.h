#pragma once
// Whether a folder holds a folder, so that a folder tree shows an expand arrow only where there
// is something to open.
#include <string>
#include <vector>

namespace ombrel {

enum class Subfolders { kNone, kSome, kUnknown };

// Reads the folder at path only as far as its first subfolder (hidden ones count). kUnknown
// where it cannot tell: the folder cannot be read, it is a link, an automount point or a
// pseudo file system (none of which is opened), or it holds a link that may lead to a folder.
// Opens nothing but a folder, never through a link, and without waiting on a pipe or device;
// a folder on a mount that no longer answers still blocks, so call it off a UI thread.
Subfolders HasSubfolder(const std::string& path);

// The names of the folders in the folder at path (reached through links), hidden ones
// included, and of the links in it that lead to a folder; in the order read. False when the
// folder cannot be read. Blocks on a mount that no longer answers: call it off a UI thread.
bool ListSubfolders(const std::string& path, std::vector<std::string>& names);

}  // namespace ombrel
