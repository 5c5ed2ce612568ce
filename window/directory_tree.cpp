#include "window/directory_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

namespace ombrel {

DirectoryTree::DirectoryTree(QWidget* parent)
    : QTreeView(parent), model_(new QFileSystemModel(this)) {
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
