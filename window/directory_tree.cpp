#include "window/directory_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace ombrel {

// The folders to read, shared with the worker that reads them; closed when the model goes.
struct FolderModel::Checks {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> todo;  // the latest asked first: the rows just shown
    bool closed = false;
    bool started = false;
    FolderModel* model;
};

FolderModel::FolderModel(QObject* parent)
    : QFileSystemModel(parent), checks_(std::make_shared<Checks>()) {
    checks_->model = this;
}

FolderModel::~FolderModel() {
    std::lock_guard lock(checks_->mutex);
    checks_->closed = true;
    checks_->todo.clear();
    checks_->wake.notify_all();
}

bool FolderModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid() || !QFileSystemModel::hasChildren(parent))
        return QFileSystemModel::hasChildren(parent);
    if (!canFetchMore(parent) && rowCount(parent) > 0) return true;
    const QString path = filePath(parent);
    const auto found = known_.constFind(path);
    if (found != known_.constEnd()) return *found != Subfolders::kNone;
    Ask(path);
    return true;
}

void FolderModel::Forget(const QString& path) {
    const QString below = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    known_.removeIf([&](const auto& entry) { return entry.key().startsWith(below); });
}

void FolderModel::Ask(const QString& path) const {
    if (asked_.contains(path)) return;
    asked_.insert(path);
    const std::shared_ptr<Checks> checks = checks_;
    std::lock_guard lock(checks->mutex);
    checks->todo.push_back(QFile::encodeName(path).toStdString());
    checks->wake.notify_one();
    if (checks->started) return;
    // One worker for every folder: a folder on a dead mount holds it, and the rest keep
    // their arrows; the window is never held.
    try {
        std::thread([checks] {
            std::unique_lock lock(checks->mutex);
            for (;;) {
                checks->wake.wait(lock, [&] { return checks->closed || !checks->todo.empty(); });
                if (checks->closed) return;
                const std::string folder = std::move(checks->todo.back());
                checks->todo.pop_back();
                lock.unlock();
                const Subfolders found = HasSubfolder(folder);
                lock.lock();
                if (checks->closed) return;
                FolderModel* model = checks->model;
                QMetaObject::invokeMethod(
                    model,
                    [model, folder, found] {
                        model->Answer(QFile::decodeName(QByteArray::fromStdString(folder)), found);
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
        checks->started = true;
    } catch (const std::system_error&) {
        checks->todo.clear();  // no thread: every folder keeps its arrow
    }
}

void FolderModel::Answer(const QString& path, Subfolders found) {
    asked_.remove(path);
    known_.insert(path, found);
    // The view keeps whether a row has children; a change of the row makes it ask again.
    const QModelIndex at = index(path);
    if (found == Subfolders::kNone && at.isValid()) emit dataChanged(at, at);
}

DirectoryTree::DirectoryTree(QWidget* parent) : QTreeView(parent), model_(new FolderModel(this)) {
    // Folders and links to folders; without QDir::System no device, pipe, socket or dangling
    // link gets in.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setReadOnly(true);
    // Resolving links would stat every target on the model's thread; the path shown is the
    // link's own, which is what the listing expects.
    model_->setResolveSymlinks(false);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    for (int c = 1; c < model_->columnCount(); ++c) hideColumn(c);
    header()->hide();
    setIndentation(19);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    SetDirectory(QStringLiteral("/"));
    expand(model_->index(QStringLiteral("/")));

    // The folders above a followed one fill in later, on the model's thread, and push it down.
    const auto keep = [this] {
        if (following_.isValid() && currentIndex() == following_) scrollTo(following_);
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, keep);
    connect(model_, &QAbstractItemModel::layoutChanged, this, keep);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &DirectoryTree::StopFollowing);
    // What lies below a closed folder is read again when it is next opened.
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { model_->Forget(model_->filePath(index)); });
}

QString DirectoryTree::Directory() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty()) return {};
    return model_->filePath(selected.first());
}

void DirectoryTree::SetDirectory(const QString& path) {
    const QModelIndex index = model_->index(path);
    setCurrentIndex(index);
    scrollTo(index);
}

void DirectoryTree::Follow(const QString& path) {
    QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QModelIndex index = model_->index(folder);
    while (!index.isValid()) {
        const QString above = QFileInfo(folder).path();
        if (above == folder) break;
        folder = above;
        index = model_->index(folder);
    }
    following_ = index;
    setCurrentIndex(index);
    scrollTo(index);
}

void DirectoryTree::StopFollowing() { following_ = QPersistentModelIndex(); }

void DirectoryTree::mousePressEvent(QMouseEvent* event) {
    StopFollowing();
    QTreeView::mousePressEvent(event);
}

void DirectoryTree::keyPressEvent(QKeyEvent* event) {
    StopFollowing();
    QTreeView::keyPressEvent(event);
}

void DirectoryTree::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !Directory().isEmpty()) emit Click();
}

}  // namespace ombrel
