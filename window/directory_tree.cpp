#include "window/directory_tree.h"

#include <QDir>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

namespace ombrel {

DirectoryTree::DirectoryTree(QWidget* parent) : QTreeView(parent), model_(new FolderModel(this)) {
    setModel(model_);
    header()->hide();
    setIndentation(19);
    // Every row is one line: the view need not measure tens of thousands of them.
    setUniformRowHeights(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Measured on the rows in view only: a thousand rows' text for every change of a row held
    // the window for minutes beside tens of thousands of folders.
    header()->setResizeContentsPrecision(0);
    header()->setStretchLastSection(false);
    SetDirectory(QStringLiteral("/"));
    expand(model_->index(QStringLiteral("/")));

    // The folders above a followed one fill in later and push it down.
    const auto keep = [this] {
        if (following_.isValid() && currentIndex() == following_) scrollTo(following_);
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, keep);
    connect(model_, &QAbstractItemModel::layoutChanged, this, keep);
    connect(model_, &FolderModel::FolderListed, this, &DirectoryTree::Advance);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &DirectoryTree::StopFollowing);
    // What lies below a closed folder is read again when it is next opened.
    connect(this, &QTreeView::collapsed, model_, &FolderModel::Forget);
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
    followed_ = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    Advance();
}

void DirectoryTree::Advance() {
    if (followed_.isEmpty()) return;
    bool exact = false;
    const QModelIndex at = model_->Nearest(followed_, &exact);
    following_ = at;
    if (currentIndex() != at) setCurrentIndex(at);
    scrollTo(at);
    // The next folder down comes with the listing of this one; none there, this is the nearest.
    if (exact || model_->Listed(at))
        followed_.clear();
    else
        model_->fetchMore(at);
}

void DirectoryTree::StopFollowing() {
    followed_.clear();
    following_ = QPersistentModelIndex();
}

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
