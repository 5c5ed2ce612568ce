/*
 * Hands paths to the desktop as percent-encoded file URLs. Showing an item asks the file manager
 * over the session bus without waiting for the answer, and falls back to opening the parent folder
 * when there is no bus or the call fails. A separate check reads a file's mode and first bytes, so
 * that a caller can decide between opening and showing it.
 */
#include "window/actions/desktop_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <string_view>

#include "window/navigation.h"

namespace ombrel {

namespace {

constexpr int kFileManagerTimeoutMs = 3000;

QByteArray EncodedUrl(const std::string& path) {
    return QByteArrayLiteral("file://") +
           QByteArray::fromStdString(path).toPercentEncoding(QByteArrayLiteral("/"));
}

}  // namespace

QUrl FileUrl(const std::string& path) { return QUrl::fromEncoded(EncodedUrl(path)); }

void OpenWithDefault(const std::string& path) { QDesktopServices::openUrl(FileUrl(path)); }

void ShowInFileManager(const std::string& path, QObject* context) {
    const std::string folder = ParentFolder(path).value_or("/");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return OpenWithDefault(folder);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(EncodedUrl(path))} << QString();
    // The watcher belongs to context; if that goes first, the answer is dropped and there is no
    // fallback.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, folder] {
        if (watcher->isError()) OpenWithDefault(folder);
        watcher->deleteLater();
    });
}

bool MightRun(const std::string& path) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; O_NOFOLLOW makes a symbolic
    // link fail, which counts as might run.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    struct stat st {};
    char head[2] = {};
    const bool runs = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                      (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 ||
                      (pread(fd, head, 2, 0) == 2 && head[0] == '#' && head[1] == '!');
    close(fd);
    const std::string_view name(path);
    // The suffix has 8 characters, so a shorter path is not cut.
    return runs || (name.size() >= 8 && name.substr(name.size() - 8) == ".desktop");
}

}  // namespace ombrel
