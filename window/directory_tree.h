#pragma once
#include <QFileSystemModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QTreeView>
#include <memory>

#include "measure/fs/subfolders.h"

namespace ombrel {

// The file system's folders, where a folder shows an expand arrow only when it may hold a
// subfolder. Which ones do is read off the UI thread, for the folders the tree asks about, and
// until the answer comes the arrow stays.
class FolderModel : public QFileSystemModel {
public:
    explicit FolderModel(QObject* parent = nullptr);
    ~FolderModel() override;

    bool hasChildren(const QModelIndex& parent = {}) const override;
    // Drops what is known of the folders below path, to be read again when next shown.
    void Forget(const QString& path);

private:
    struct Checks;
    void Ask(const QString& path) const;
    void Answer(const QString& path, Subfolders found);

    std::shared_ptr<Checks> checks_;
    mutable QHash<QString, Subfolders> known_;
    mutable QSet<QString> asked_;
};

// The folders of the file system below "/", hidden ones included. Click is raised by a left
// click while a folder is selected; moving the selection with the keyboard raises nothing.
class DirectoryTree : public QTreeView {
    Q_OBJECT
public:
    explicit DirectoryTree(QWidget* parent = nullptr);

    FolderModel* Model() const { return model_; }
    // The selected folder's full path ("/" for the root, no trailing "/" otherwise), or empty.
    QString Directory() const;
    void SetDirectory(const QString& path);
    // Selects path, or the nearest folder above it that the tree holds, opening the folders
    // above it and keeping it in view while they fill in. Raises no Click.
    void Follow(const QString& path);

signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StopFollowing();

    FolderModel* model_;
    QPersistentModelIndex following_;  // kept in view until the user turns to the tree
};

}  // namespace ombrel
