#pragma once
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

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFileSystemModel* model_;
};

}  // namespace ombrel
