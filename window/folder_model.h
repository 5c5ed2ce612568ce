#pragma once
#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measure/fs/subfolders.h"

namespace ombrel {

// The file system's folders below "/", for the folder tree. Each folder is listed and its names
// sorted on a thread beside the window, and its rows come in a few thousand at a time, so that
// a folder of any width never holds the window. A folder shows an expand arrow until it is
// known to hold no folder: which ones do is read on a second thread (a folder on a dead mount
// holds that one, not the listings), for the folders the tree asks about.
class FolderModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderModel(QObject* parent = nullptr);
    ~FolderModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The folder at path (absolute, clean) once the folders above it are listed, else the
    // deepest of them the tree holds; never reads the disk. exact: whether it is path's own.
    QModelIndex Nearest(const QString& path, bool* exact = nullptr) const;
    QModelIndex index(const QString& path) const;  // invalid until listed
    QString filePath(const QModelIndex& index) const;
    QString fileName(const QModelIndex& index) const;
    // Its rows are all in (or it could not be read).
    bool Listed(const QModelIndex& index) const;
    // What lies below the folder is read again when it is next opened.
    void Forget(const QModelIndex& index);

    // Runs on the listing thread before each listing, for tests.
    static void SetListingHook(std::function<void(const std::string&)> hook);

signals:
    void FolderListed(const QString& path);

private:
    struct Node;
    class Worker;
    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const Node* node) const;
    std::string BytesOf(const Node* node) const;
    void List(Node* node);
    void Take(quint64 id, bool ok, std::shared_ptr<std::vector<std::unique_ptr<Node>>> found);
    void InsertSome(quint64 id);
    void Ask(Node* node);
    void Answer(quint64 id, Subfolders found);
    void Settle();  // after a group of answers
    void Drop(Node* node);  // its children, and their ids
    Node* Live(quint64 id) const;

    std::unique_ptr<Node> root_;  // invisible; holds "/"
    QHash<quint64, Node*> live_;
    std::vector<Node*> changed_;  // found to hold no folder, for Settle
    quint64 nextId_ = 1;
    std::unique_ptr<Worker> lister_;
    std::unique_ptr<Worker> checker_;
    QIcon icon_;
};

}  // namespace ombrel
