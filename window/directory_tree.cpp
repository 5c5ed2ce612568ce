#include "window/directory_tree.h"

#include <QFileSystemModel>
#include <QHeaderView>
#include <QMouseEvent>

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

void DirectoryTree::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !Directory().isEmpty()) emit Click();
}

}  // namespace ombrel
