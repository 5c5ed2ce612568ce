#pragma once
// The .trashinfo file the freedesktop.org trash layout asks for, and the names an item
// takes in the trash.
#include <ctime>
#include <string>
#include <string_view>

namespace ombrel {

// The path as a URL's path: every byte but letters, digits, "-._~" and "/" percent-encoded,
// so names that are not UTF-8 survive.
std::string EscapeTrashPath(std::string_view path);

// The whole file: the path (absolute, or relative to the mount's top folder) and the local
// time of the deletion.
std::string TrashInfoText(std::string_view path, std::time_t when);

// The n-th name tried for an item called name (n from 1): name itself, then "name 2",
// "name 3"... before a short extension ("photo 2.jpg"). Cut, never inside a UTF-8 character,
// so that name.trashinfo fits NAME_MAX.
std::string TrashName(std::string_view name, int n);

// Creates info/<trashName>.trashinfo with O_EXCL, writes text and flushes it and the folder.
// 0, or the errno (EEXIST for a name taken); nothing is left behind on a failure.
int WriteTrashInfo(int infoFd, const std::string& trashName, std::string_view text);

}  // namespace ombrel
