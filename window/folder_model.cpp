/*
 * Gives a tree view the folders below "/", one Node each, read from the disk as the view asks for
 * them. fetchMore has the lister_ thread read and sort a folder; Take and InsertSome then put the
 * rows in on the window's thread. hasChildren has checker_ find out whether a folder holds others,
 * and Settle tells the view. The tree belongs to the window's thread: jobs carry a path and an id,
 * and the answer looks the id up in live_, since the node may be gone by then.
 */
#include "window/folder_model.h"

#include <QCollator>
#include <QFile>
#include <QFileIconProvider>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

namespace ombrel {

namespace {

// Rows put in at one turn of the event loop: a few milliseconds of the view's work.
constexpr size_t kBatch = 2048;

// Guards listingHook, which is set on the caller's thread and run on the lister's. The hook runs
// with the lock held, so it must not call SetListingHook itself.
std::mutex hookMutex;
std::function<void(const std::string&)> listingHook;

}  // namespace

// A folder owns its children; parent points back without owning. row must equal the node's place
// in parent->children, because IndexOf builds indexes from it.
struct FolderModel::Node {
    Node* parent = nullptr;
    int row = 0;
    // Given when the node enters the tree; live_ holds it until Drop.
    quint64 id = 0;
    QString name;
    std::string bytes;  // the name's own
    std::vector<std::unique_ptr<Node>> children;
    // Listed and sorted, waiting to be put in.
    std::vector<std::unique_ptr<Node>> coming;
    // Entries of coming before this one have been moved to children and are null.
    size_t comingAt = 0;
    // A listing goes through these in order; a stale folder goes from kListed back to kListing.
    // Take and InsertSome each act in one state only, which drops answers that no longer fit.
    enum class State : uint8_t {
        kUnlisted,
        kListing,
        kInserting,
        kListed
    } state = State::kUnlisted;
    bool stale = false;   // closed since listed: listed again when opened
    bool failed = false;  // could not be read
    bool asked = false;   // whether it holds a folder, asked and not yet answered
    bool checked = false;
    Subfolders holds = Subfolders::kUnknown;
};

// One thread, started with the first job and left to itself: a job stuck on a dead mount holds
// it, never the window, and the model's going never waits for it. Its answers go to the window
// together, a few hundred or a few tens of milliseconds' worth at a time: one each for tens of
// thousands of folders would have the view redraw for every one.
class FolderModel::Worker {
public:
    // Runs on the thread; what it returns runs on the window's, while the model is there.
    using Job = std::function<std::function<void()>()>;

    explicit Worker(FolderModel* model) : s_(std::make_shared<Shared>()) { s_->model = model; }
    // Does not wait for the thread. Shared lives on through the thread's own pointer, and a job
    // under way finds closed set when it ends and drops its answers.
    ~Worker() {
        std::lock_guard lock(s_->mutex);
        s_->closed = true;
        s_->todo.clear();
        s_->wake.notify_all();
    }

    // The latest first: the folders just shown. False when there is no thread to be had.
    bool Post(Job job) {
        const std::shared_ptr<Shared> s = s_;
        std::lock_guard lock(s->mutex);
        s->todo.push_back(std::move(job));
        s->wake.notify_one();
        if (s->started) return true;
        try {
            // The new thread waits at the mutex until Post returns, so it sees started already
            // set.
            std::thread([s] { Run(*s); }).detach();
            s->started = true;
            return true;
        } catch (const std::system_error&) {
            // The job is dropped and the caller told; started stays false, so the next Post tries
            // for a thread again.
            s->todo.clear();
            return false;
        }
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<Job> todo;
        bool closed = false;
        bool started = false;
        FolderModel* model = nullptr;
    };

    static void Run(Shared& s) {
        using Clock = std::chrono::steady_clock;
        constexpr size_t kAnswers = 512;
        constexpr auto kWait = std::chrono::milliseconds(50);
        std::vector<std::function<void()>> answers;
        Clock::time_point first;
        std::unique_lock lock(s.mutex);
        for (;;) {
            s.wake.wait(lock, [&] { return s.closed || !s.todo.empty(); });
            if (s.closed) return;
            const Job job = std::move(s.todo.back());
            s.todo.pop_back();
            // The disk is read without the lock, so Post does not hold the window up behind a slow
            // job.
            lock.unlock();
            if (std::function<void()> done = job()) {
                if (answers.empty()) first = Clock::now();
                answers.push_back(std::move(done));
            }
            lock.lock();
            if (s.closed) return;
            // Answers are held back only while more jobs wait, fewer than 512 are gathered and 50
            // ms have not passed since the first. A single job's answer therefore goes out at
            // once.
            if (answers.empty() ||
                (!s.todo.empty() && answers.size() < kAnswers && Clock::now() - first < kWait))
                continue;
            FolderModel* model = s.model;
            // Posted with the lock held: ~Worker needs it to finish, so the model is still there.
            // Calls still queued when the model goes are discarded by QObject.
            QMetaObject::invokeMethod(
                model,
                [model, all = std::move(answers)] {
                    for (const auto& done : all) done();
                    // Once for the whole batch, so that neighbouring rows share one signal.
                    model->Settle();
                },
                Qt::QueuedConnection);
            // A moved-from vector has no promised content; this makes it empty for the next batch.
            answers.clear();
        }
    }

    std::shared_ptr<Shared> s_;
};

FolderModel::FolderModel(QObject* parent)
    : QAbstractItemModel(parent),
      root_(std::make_unique<Node>()),
      lister_(std::make_unique<Worker>(this)),
      checker_(std::make_unique<Worker>(this)),
      icon_(QFileIconProvider().icon(QFileIconProvider::Folder)) {
    // root_ is never shown: it stands for the invalid index, and "/" is its one row, which is not
    // listed until the view asks.
    auto top = std::make_unique<Node>();
    top->parent = root_.get();
    top->name = QStringLiteral("/");
    top->bytes.push_back('/');
    top->id = nextId_++;
    live_.insert(top->id, top.get());
    root_->children.push_back(std::move(top));
    root_->state = Node::State::kListed;
}

// Here and not in the class, as Node and Worker must be complete to be deleted.
FolderModel::~FolderModel() = default;

void FolderModel::SetListingHook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(hookMutex);
    listingHook = std::move(hook);
}

FolderModel::Node* FolderModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex FolderModel::IndexOf(const Node* node) const {
    return node == root_.get() ? QModelIndex() : createIndex(node->row, 0, const_cast<Node*>(node));
}

FolderModel::Node* FolderModel::Live(quint64 id) const { return live_.value(id, nullptr); }

QModelIndex FolderModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* p = NodeOf(parent);
    if (column != 0 || row < 0 || static_cast<size_t>(row) >= p->children.size()) return {};
    return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
}

QModelIndex FolderModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexOf(NodeOf(child)->parent);
}

int FolderModel::rowCount(const QModelIndex& parent) const {
    return parent.column() > 0 ? 0 : static_cast<int>(NodeOf(parent)->children.size());
}

int FolderModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return NodeOf(index)->name;
    if (role == Qt::DecorationRole) return icon_;
    return {};
}

// True until known otherwise, so a folder can be opened before the checker has answered. Only a
// definite kNone takes that back; kUnknown leaves it true.
bool FolderModel::hasChildren(const QModelIndex& parent) const {
    Node* n = NodeOf(parent);
    if (!parent.isValid() || !n->children.empty()) return true;
    if (n->checked) return n->holds != Subfolders::kNone;
    // Qt's interface makes this method const, but the question has to be noted in the node.
    const_cast<FolderModel*>(this)->Ask(n);
    return true;
}

// False while a listing or insertion is under way, so a folder is not listed twice at once; true
// again for a listed folder that has been closed since.
bool FolderModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid()) return false;
    const Node* n = NodeOf(parent);
    return n->state == Node::State::kUnlisted || (n->stale && n->state == Node::State::kListed);
}

void FolderModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) List(NodeOf(parent));
}

// Joins the names' own bytes, not the decoded text, so a name that does not decode cleanly still
// leads to its folder. For /usr/lib the chain is lib, usr and is read backwards; the "/" node is
// left out of it.
std::string FolderModel::BytesOf(const Node* node) const {
    std::vector<const Node*> chain;  // below "/"
    for (const Node* n = node; n != root_.get() && n->parent != root_.get(); n = n->parent)
        chain.push_back(n);
    if (chain.empty()) return "/";
    std::string path;
    for (size_t k = chain.size(); k-- > 0;) (path += '/') += chain[k]->bytes;
    return path;
}

QString FolderModel::filePath(const QModelIndex& index) const {
    return index.isValid() ? QFile::decodeName(QByteArray::fromStdString(BytesOf(NodeOf(index))))
                           : QString();
}

QString FolderModel::fileName(const QModelIndex& index) const {
    return index.isValid() ? NodeOf(index)->name : QString();
}

bool FolderModel::Listed(const QModelIndex& index) const {
    return index.isValid() && NodeOf(index)->state == Node::State::kListed;
}

// Walks down from "/" through the nodes already held and starts no listing. With /usr in the tree
// but not yet listed, /usr/lib gives /usr and exact false. Empty parts are skipped, so "/" and
// doubled slashes work.
QModelIndex FolderModel::Nearest(const QString& path, bool* exact) const {
    const Node* n = root_->children.front().get();
    const QByteArray bytes = QFile::encodeName(path);
    bool whole = true;
    for (const QByteArray& part : bytes.split('/')) {
        if (part.isEmpty()) continue;
        const std::string_view name(part.constData(), static_cast<size_t>(part.size()));
        const auto child = std::find_if(n->children.begin(), n->children.end(),
                                        [&](const auto& c) { return c->bytes == name; });
        if (child == n->children.end()) {
            whole = false;
            break;
        }
        n = child->get();
    }
    if (exact) *exact = whole;
    return IndexOf(n);
}

QModelIndex FolderModel::index(const QString& path) const {
    bool exact = false;
    const QModelIndex at = Nearest(path, &exact);
    return exact ? at : QModelIndex();
}

// Marks the folder and what was listed below it for a new listing, but removes no rows: the old
// ones show until Take compares them. The children's checks are dropped too, so hasChildren asks
// again.
void FolderModel::Forget(const QModelIndex& index) {
    if (!index.isValid()) return;
    const auto forget = [](auto& self, Node* n) -> void {
        if (n->state == Node::State::kListed) n->stale = true;
        for (auto& c : n->children) {
            c->checked = false;
            self(self, c.get());
        }
    };
    forget(forget, NodeOf(index));
}

// Reached through canFetchMore. The job gets the path and id by value and does not touch the node,
// which may be dropped while it runs.
void FolderModel::List(Node* node) {
    node->state = Node::State::kListing;
    node->stale = false;
    const quint64 id = node->id;
    const bool posted = lister_->Post([this, id, path = BytesOf(node)]() -> std::function<void()> {
        {
            std::lock_guard lock(hookMutex);
            if (listingHook) listingHook(path);
        }
        std::vector<std::string> names;
        const bool ok = ListSubfolders(path, names);
        // Sorted here as a file manager sorts: numbers by their value, case aside.
        QCollator collator;
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Shared, because std::function must be copyable and a vector of unique_ptr is not.
        auto found = std::make_shared<std::vector<std::unique_ptr<Node>>>();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(names.size());
        for (std::string& name : names) {
            auto n = std::make_unique<Node>();
            // Decoded before the next line moves the bytes away.
            n->name = QFile::decodeName(QByteArray::fromStdString(name));
            n->bytes = std::move(name);
            // One key per name, so the sort compares keys and does not collate the names anew each
            // time.
            keys.push_back(collator.sortKey(n->name));
            found->push_back(std::move(n));
        }
        std::vector<size_t> order(found->size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int c = keys[a].compare(keys[b]);
            // "Docs" and "docs" have equal keys; their bytes decide, so an unchanged folder comes
            // out in the same order each time, as the comparison in Take needs.
            return c != 0 ? c < 0 : (*found)[a]->bytes < (*found)[b]->bytes;
        });
        std::vector<std::unique_ptr<Node>> sorted;
        sorted.reserve(order.size());
        for (size_t k : order) sorted.push_back(std::move((*found)[k]));
        *found = std::move(sorted);
        return [this, id, ok, found] { Take(id, ok, found); };
    });
    // Without a thread the folder is taken as failed and empty at once; left in kListing it could
    // not be fetched again.
    if (!posted) Take(id, false, std::make_shared<std::vector<std::unique_ptr<Node>>>());
}

void FolderModel::Take(quint64 id, bool ok,
                       std::shared_ptr<std::vector<std::unique_ptr<Node>>> found) {
    Node* node = Live(id);
    // The folder was dropped in the meantime or waits for no listing.
    if (!node || node->state != Node::State::kListing) return;
    node->failed = !ok;
    // Listed again after it was closed: what is still there keeps its rows and what lies
    // below them, unless something changed.
    const bool same =
        std::equal(node->children.begin(), node->children.end(), found->begin(), found->end(),
                   [](const auto& a, const auto& b) { return a->bytes == b->bytes; });
    // Two empty lists are equal too, but go on to InsertSome, which marks the folder listed.
    if (same && !node->children.empty()) {
        node->state = Node::State::kListed;
        emit FolderListed(filePath(IndexOf(node)));
        return;
    }
    // One name more or less replaces all the rows, and the new nodes start unlisted with new ids.
    if (!node->children.empty()) {
        beginRemoveRows(IndexOf(node), 0, static_cast<int>(node->children.size()) - 1);
        Drop(node);
        endRemoveRows();
    }
    node->coming = std::move(*found);
    node->comingAt = 0;
    node->state = Node::State::kInserting;
    InsertSome(id);
}

// Puts in one batch and queues itself for the rest: 5000 folders go in as 2048, 2048 and 904.
// Between the turns the window handles its events, and the folder may be dropped, so the id is
// looked up each time.
void FolderModel::InsertSome(quint64 id) {
    Node* node = Live(id);
    if (!node || node->state != Node::State::kInserting) return;
    const size_t n = std::min(kBatch, node->coming.size() - node->comingAt);
    // Qt's insertion needs at least one row; an empty folder goes straight to kListed.
    if (n > 0) {
        const int first = static_cast<int>(node->children.size());
        beginInsertRows(IndexOf(node), first, first + static_cast<int>(n) - 1);
        for (size_t k = 0; k < n; ++k) {
            std::unique_ptr<Node>& c = node->coming[node->comingAt + k];
            c->parent = node;
            c->row = first + static_cast<int>(k);
            c->id = nextId_++;
            live_.insert(c->id, c.get());
            node->children.push_back(std::move(c));
        }
        node->comingAt += n;
        endInsertRows();
    }
    if (node->comingAt < node->coming.size()) {
        QMetaObject::invokeMethod(
            this, [this, id] { InsertSome(id); }, Qt::QueuedConnection);
        return;
    }
    // Swapped, not cleared, so that the memory is given back too.
    std::vector<std::unique_ptr<Node>>().swap(node->coming);
    node->state = Node::State::kListed;
    // Sent after the state is set, as DirectoryTree::Advance asks Listed in answer to it.
    emit FolderListed(filePath(IndexOf(node)));
}

// Takes the whole subtree out of live_ before freeing it, so late answers find nothing. The caller
// must have announced the removal of the rows.
void FolderModel::Drop(Node* node) {
    for (auto& c : node->children) {
        Drop(c.get());
        live_.remove(c->id);
    }
    node->children.clear();
}

void FolderModel::Ask(Node* node) {
    // The view may ask about the same row many times before the answer comes.
    if (node->asked) return;
    node->asked = true;
    const quint64 id = node->id;
    checker_->Post([this, id, path = BytesOf(node)]() -> std::function<void()> {
        const Subfolders found = HasSubfolder(path);
        return [this, id, found] { Answer(id, found); };
    });
}

void FolderModel::Answer(quint64 id, Subfolders found) {
    Node* node = Live(id);
    if (!node) return;
    node->asked = false;
    node->checked = true;
    node->holds = found;
    // The view was told true before, so only kNone is news to it. The raw pointer holds because
    // Settle runs in the same call, before any node can be dropped.
    if (found == Subfolders::kNone) changed_.push_back(node);
}

void FolderModel::Settle() {
    // The view keeps whether a row has children; a change of the rows makes it ask again, once
    // for each run of them.
    std::sort(changed_.begin(), changed_.end(), [](const Node* a, const Node* b) {
        // Brings siblings together in row order; which parent comes first does not matter.
        return a->parent != b->parent ? a->parent < b->parent : a->row < b->row;
    });
    for (size_t k = 0; k < changed_.size();) {
        size_t end = k + 1;
        // Rows 3, 4, 5 and 9 of one folder give two signals, 3 to 5 and 9.
        while (end < changed_.size() && changed_[end]->parent == changed_[k]->parent &&
               changed_[end]->row <= changed_[end - 1]->row + 1)
            ++end;
        emit dataChanged(IndexOf(changed_[k]), IndexOf(changed_[end - 1]));
        k = end;
    }
    changed_.clear();
}

}  // namespace ombrel
