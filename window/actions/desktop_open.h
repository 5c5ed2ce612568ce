#pragma once
// Handing a path to the desktop: its default application, its file manager. Paths go as their
// exact bytes, percent-encoded into file URLs, never through a shell.
#include <QUrl>
#include <string>

class QObject;

namespace ombrel {

QUrl FileUrl(const std::string& path);

// The file manager with path selected in its folder (org.freedesktop.FileManager1.ShowItems,
// asynchronous, a short timeout); else the folder holding it, through the default handler.
void ShowInFileManager(const std::string& path, QObject* context);

// The folder, or a file with its default application.
void OpenWithDefault(const std::string& path);

// Whether opening path might run it: an executable, a script, a desktop launcher. Blocking
// file-system I/O; any thread. True when it cannot tell.
bool MightRun(const std::string& path);

}  // namespace ombrel
