#pragma once
#include <QPersistentModelIndex>
#include <QTreeView>

class QFileSystemModel;

namespace ombrel {

// The folders of the file system below "/", hidden ones included. Click is raised by a left
// click while a folder is selected; moving the selection with the keyboard raises nothing.
class DirectoryTree : public QTreeView {
    Q_OBJECT
public:
    explicit DirectoryTree(QWidget* parent = nullptr);

    QFileSystemModel* Model() const { return model_; }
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

    QFileSystemModel* model_;
    QPersistentModelIndex following_;  // kept in view until the user turns to the tree
};

}  // namespace ombrel
