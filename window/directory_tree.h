#pragma once
#include <QPersistentModelIndex>
#include <QTreeView>

#include "window/folder_model.h"

namespace ombrel {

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
    // above it and keeping it in view while they fill in. Returns at once: the folders on the
    // way are listed beside the window, and the selection moves down as they come, until the
    // user turns to the tree or follows elsewhere. Raises no Click.
    void Follow(const QString& path);

signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Advance();  // toward followed_, as far as the tree holds it
    void StopFollowing();

    FolderModel* model_;
    QString followed_;                 // not reached yet
    QPersistentModelIndex following_;  // kept in view until the user turns to the tree
};

}  // namespace ombrel
