#include "window/directory_tree.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCollator>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "window_fixture.h"

namespace ombrel {
namespace {

// The names the tree's model shows below path, once the model has read that folder.
std::vector<std::string> NamesBelow(DirectoryTree& dirs, const QString& path) {
    FolderModel* model = dirs.Model();
    dirs.Follow(path);
    if (!test::WaitFor([&] { return model->index(path).isValid(); })) return {"(no index)"};
    const QModelIndex parent = model->index(path);
    model->fetchMore(parent);
    if (!test::WaitFor([&] { return model->Listed(parent); })) return {"(not loaded)"};
    std::vector<std::string> names;
    for (int r = 0; r < model->rowCount(parent); ++r)
        names.push_back(model->fileName(model->index(r, 0, parent)).toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirectoryTree, ListsFoldersOnly) {
    test::TempTree tree;
    tree.Dir("plain");
    tree.Dir(".hidden");
    tree.Link("link-to-plain", "plain");
    tree.Link("dangling", "nowhere");
    tree.Link("loop", "loop");
    tree.File("file", 10);
    tree.Link("link-to-file", "file");
    ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0644), 0) << std::strerror(errno);

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tree.Path("socket");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << std::strerror(errno);
    close(fd);
    // A device file needs root; without it the other kinds still show the fault.
    mknod(tree.Path("device").c_str(), S_IFCHR | 0644, makedev(1, 3));

    DirectoryTree dirs;
    EXPECT_EQ(NamesBelow(dirs, test::QPath(tree)),
              (std::vector<std::string>{".hidden", "link-to-plain", "plain"}));
}

// An expand arrow only where a folder may be opened: none on an empty folder or one of files
// only, once the tree has read them; one on a folder holding a folder (a hidden one too), on a
// link, and on a folder holding a link, which may lead to a folder.
TEST(DirectoryTree, ArrowsOnlyWhereAFolderMayBeOpened) {
    test::TempTree t;
    t.Dir("empty");
    t.File("files/f", 1);
    t.Dir("sub/inner");
    t.Dir("hidden/.x");
    t.Link("linked", t.Path("sub"));
    t.Link("links/l", t.Path("sub"));
    DirectoryTree dirs;
    dirs.resize(600, 2000);
    dirs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dirs));
    const QString root = QString::fromStdString(t.root());
    ASSERT_EQ(NamesBelow(dirs, root),
              (std::vector<std::string>{"empty", "files", "hidden", "linked", "links", "sub"}));
    dirs.Follow(root);
    dirs.expand(dirs.Model()->index(root));
    const struct {
        const char* name;
        bool arrow;
    } cases[] = {{"empty", false}, {"files", false}, {"sub", true},
                 {"hidden", true}, {"linked", true}, {"links", true}};
    const auto at = [&](const char* name) { return dirs.Model()->index(root + "/" + name); };
    for (const auto& c : cases) {
        if (!c.arrow) {
            EXPECT_TRUE(test::WaitFor([&] { return !dirs.Model()->hasChildren(at(c.name)); }))
                << c.name;
        }
    }
    // However many folders /tmp holds above the fixture, its rows in sight.
    dirs.scrollTo(dirs.Model()->index(root), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    const QImage image = dirs.viewport()->grab().toImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect item = dirs.visualRect(at(c.name));
        ASSERT_TRUE(item.isValid());
        // The branch's place, left of the item: one colour unless an arrow is drawn there.
        const QRect branch(item.left() - dirs.indentation(), item.top(), dirs.indentation(),
                           item.height());
        std::set<QRgb> colours;
        for (int y = branch.top(); y <= branch.bottom(); ++y)
            for (int x = std::max(0, branch.left()); x <= branch.right(); ++x)
                colours.insert(image.pixel(x, y));
        EXPECT_EQ(colours.size() > 1, c.arrow);
    }
}

// Following a scan into a folder beside thousands of others never waits for a listing on the
// window's thread: Follow returns while the listing is held, the nearest folder above is
// selected meanwhile, and the folder's rows come in several turns of the event loop, sorted as
// a file manager sorts them, before the selection arrives and is scrolled into view.
TEST(DirectoryTree, FollowingIntoAWideFolderNeverWaitsForTheListing) {
    test::TempTree t;
    constexpr int kWide = 2500;
    for (int i = kWide; i-- > 0;) t.Dir("wide/d" + std::to_string(i));
    const QString wide = QString::fromStdString(t.Path("wide"));
    const QString target = wide + "/d1250";
    DirectoryTree dirs;
    dirs.resize(160, 400);
    dirs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dirs));

    const std::thread::id window = std::this_thread::get_id();
    std::atomic<bool> open{false}, held{false}, onWindow{false};
    FolderModel::SetListingHook([&](const std::string& path) {
        onWindow = onWindow || std::this_thread::get_id() == window;
        if (path != wide.toStdString()) return;
        held = true;
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    int batches = 0;
    QObject::connect(
        dirs.Model(), &QAbstractItemModel::rowsInserted, &dirs,
        [&](const QModelIndex& parent) { batches += dirs.Model()->filePath(parent) == wide; });
    dirs.Follow(target);
    ASSERT_TRUE(test::WaitFor([&] { return held.load(); }));
    EXPECT_EQ(dirs.Directory(), wide);
    open = true;
    ASSERT_TRUE(test::WaitFor([&] { return dirs.Directory() == target; }));
    FolderModel::SetListingHook(nullptr);
    EXPECT_FALSE(onWindow);
    EXPECT_GT(batches, 1);
    const QModelIndex parent = dirs.Model()->index(wide);
    ASSERT_EQ(dirs.Model()->rowCount(parent), kWide);
    QCollator collator;  // as a file manager sorts in the user's language
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int r = 1; r < kWide; ++r)
        ASSERT_LT(collator.compare(dirs.Model()->fileName(dirs.Model()->index(r - 1, 0, parent)),
                                   dirs.Model()->fileName(dirs.Model()->index(r, 0, parent))),
                  0)
            << r;
    EXPECT_TRUE(dirs.isExpanded(parent));
    EXPECT_TRUE(test::WaitFor([&] {
        const QRect rect = dirs.visualRect(dirs.currentIndex());
        return rect.top() >= 0 && rect.bottom() < dirs.viewport()->height();
    }));
}

}  // namespace
}  // namespace ombrel
