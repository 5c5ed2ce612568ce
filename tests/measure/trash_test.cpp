#include "measure/act/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "measure/act/trash_folder.h"
#include "measure/act/trash_info.h"

namespace ombrel {
namespace {

using test::TempTree;

std::optional<struct stat> Lstat(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Real(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r ? r : "";
    std::free(r);
    return out;
}

int Entries(const std::string& folder) {
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

// The item as a scan of folder saw it now.
TrashItem Seen(const std::string& folder, const std::string& relative) {
    const auto st = Lstat(relative.empty() ? folder : folder + "/" + relative);
    EXPECT_TRUE(st) << folder << " " << relative;
    return {folder, relative, st ? st->st_dev : 0, st ? st->st_ino : 0};
}

// A child in a mount namespace of its own, where mounts leave the machine alone; 77 when the
// kernel or the user may not make one. A failing check writes its line.
int InMountNamespace(const std::function<int()>& fn) {
    return test::InChild([&] {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        return fn();
    });
}
#define CHILD_EXPECT(c)                                              \
    if (!(c)) {                                                      \
        std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); \
        return 1;                                                    \
    }

// A home of its own (XDG_DATA_HOME unset) beside the scanned folder, on one file system.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        t_.Dir("home");
        t_.Dir("scan");
        setenv("HOME", t_.Path("home").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    std::string Scan() const { return t_.Path("scan"); }
    std::string HomeTrash() const { return Real(t_.Path("home")) + "/.local/share/Trash"; }

    TempTree t_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(TrashInfo, PathsAreEscapedAsUrlsAndNamesFit) {
    EXPECT_EQ(EscapeTrashPath("/a b/%c_d-e.f~g"), "/a%20b/%25c_d-e.f~g");
    EXPECT_EQ(EscapeTrashPath("/r\xc3\xa9sum\xff\n"), "/r%C3%A9sum%FF%0A");
    EXPECT_EQ(TrashName("photo.jpg", 1), "photo.jpg");
    EXPECT_EQ(TrashName("photo.jpg", 2), "photo 2.jpg");
    EXPECT_EQ(TrashName(".bashrc", 3), ".bashrc 3");
    EXPECT_EQ(TrashName("folder", 12), "folder 12");
    // Cut to leave room for ".trashinfo", never inside a character.
    std::string e;
    for (int i = 0; i < 60; ++i) e += "\xc3\xa9";
    const std::string cut = TrashName(e, 1);
    EXPECT_LE(cut.size() + 10, 255u);
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_EQ(TrashName(std::string(250, 'a') + ".txt", 2).size(), 245u);
    EXPECT_TRUE(TrashName(std::string(250, 'a') + ".txt", 2).ends_with(" 2.txt"));
    const std::string text = TrashInfoText("/x y", 0);
    EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=/x%20y\nDeletionDate=")) << text;
    EXPECT_EQ(text.size(), std::string("[Trash Info]\nPath=/x%20y\nDeletionDate=\n").size() + 19);
}

// A folder, a file, a name taken in the trash, and names that are not UTF-8: each lands in
// Trash/files with its .trashinfo naming where it was.
TEST_F(Trash, MovesFoldersAndFilesIntoTheHomeTrash) {
    t_.File("scan/docs/a", 10);
    t_.File("scan/docs/sub/b", 20);
    t_.File("scan/in/my file%.txt", 5);
    t_.File("scan/bad\xff\xfe name", 3);
    const std::string longest(255, 'n');
    t_.File("scan/" + longest, 2);
    const std::string real = Real(Scan());
    struct Case {
        std::string relative, trashedAs, path;
    } cases[] = {
        {"docs", "docs", real + "/docs"},
        {"in/my file%.txt", "my file%.txt", real + "/in/my%20file%25.txt"},
        {"bad\xff\xfe name", "bad\xff\xfe name", real + "/bad%FF%FE%20name"},
        {longest, std::string(245, 'n'), real + "/" + longest},  // room for ".trashinfo"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const TrashItem item = Seen(Scan(), c.relative);
        const TrashOutcome checked = CheckTrash(item);
        EXPECT_EQ(checked.verdict, TrashVerdict::kMovable);
        EXPECT_EQ(checked.trash, HomeTrash());
        const TrashOutcome out = MoveToTrash(item);
        ASSERT_EQ(out.verdict, TrashVerdict::kMoved) << out.error;
        EXPECT_EQ(out.trash, HomeTrash());
        EXPECT_EQ(out.trashedAs, c.trashedAs);
        EXPECT_FALSE(Lstat(Scan() + "/" + c.relative));
        const auto moved = Lstat(HomeTrash() + "/files/" + c.trashedAs);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->st_ino, item.ino);
        const std::string info = Read(HomeTrash() + "/info/" + c.trashedAs + ".trashinfo");
        EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + c.path + "\nDeletionDate=20")) << info;
    }
    EXPECT_EQ(Lstat(HomeTrash() + "/files/docs/sub/b")->st_size, 20);
    EXPECT_EQ(Lstat(HomeTrash())->st_mode & 07777, 0700u);

    // A name taken in files/ (with no .trashinfo) or in info/: the next free one.
    t_.File("scan/docs", 1);
    ASSERT_EQ(close(creat((HomeTrash() + "/info/docs 2.trashinfo").c_str(), 0600)), 0);
    const TrashOutcome again = MoveToTrash(Seen(Scan(), "docs"));
    ASSERT_EQ(again.verdict, TrashVerdict::kMoved);
    EXPECT_EQ(again.trashedAs, "docs 3");
    EXPECT_EQ(Lstat(HomeTrash() + "/files/docs 3")->st_size, 1);
    EXPECT_EQ(Entries(HomeTrash() + "/info"), 6);  // four, the one made above and this one
}

// Checking writes nothing, nor does a move refused: no trash is made before a move. The
// trash a folder would hold is found before it is made.
TEST_F(Trash, CheckingAndRefusingMakeNothing) {
    t_.File("scan/f", 1);
    const TrashOutcome out = CheckTrash(Seen(Scan(), "f"));
    EXPECT_EQ(out.verdict, TrashVerdict::kMovable);
    EXPECT_EQ(out.trash, HomeTrash());
    EXPECT_FALSE(Lstat(t_.Path("home/.local")));
    t_.File("home/.local/share/x", 1);
    for (const char* relative : {".local", ".local/share"}) {
        SCOPED_TRACE(relative);
        const TrashItem holder = Seen(t_.Path("home"), relative);
        EXPECT_EQ(CheckTrash(holder).verdict, TrashVerdict::kTrashItself);
        EXPECT_EQ(MoveToTrash(holder).verdict, TrashVerdict::kTrashItself);
        EXPECT_FALSE(Lstat(HomeTrash()));
    }
}

// $XDG_DATA_HOME holds the trash when $HOME is the user's; a $HOME that is another user's
// (su or sudo without a login) is not taken, nor is $XDG_DATA_HOME then.
TEST_F(Trash, TheHomeTrashFollowsTheEnvironmentOnlyWhenItIsTheUsers) {
    t_.File("scan/f", 1);
    setenv("XDG_DATA_HOME", t_.Path("home/data").c_str(), 1);
    const TrashOutcome out = MoveToTrash(Seen(Scan(), "f"));
    ASSERT_EQ(out.verdict, TrashVerdict::kMoved);
    EXPECT_EQ(out.trash, Real(t_.Path("home/data")) + "/Trash");
    EXPECT_TRUE(Lstat(t_.Path("home/data/Trash/files/f")));
    EXPECT_EQ(HomeFolder(), t_.Path("home"));
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
    ASSERT_EQ(chown(t_.Path("home").c_str(), 65534, 65534), 0);
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(HomeFolder(), me->pw_dir);
}

// Every refusal, by check and by move, with nothing moved and no .trashinfo written.
TEST_F(Trash, RefusalsMoveNothing) {
    t_.File("scan/f", 1);
    t_.File("scan/real/x", 1);
    t_.Link("scan/link", "real");
    ASSERT_EQ(MoveToTrash(Seen(Scan(), "f")).verdict, TrashVerdict::kMoved);  // makes the trash
    t_.File("scan/f", 1);
    TrashItem changed = Seen(Scan(), "f");
    changed.ino += 1;
    const std::string root = t_.root();
    const std::string tmp = root.substr(0, root.find_last_of('/'));
    struct Case {
        const char* what;
        TrashItem item;
        TrashVerdict verdict;
    } cases[] = {
        {"/", Seen("/", ""), TrashVerdict::kRoot},
        {"the home folder", Seen(root, "home"), TrashVerdict::kHome},
        {"the home folder as the scanned folder", Seen(t_.Path("home"), ""), TrashVerdict::kHome},
        {"a folder above the home", Seen(tmp, root.substr(tmp.size() + 1)), TrashVerdict::kHome},
        {"another inode", changed, TrashVerdict::kChanged},
        {"gone", {Scan(), "gone", changed.dev, changed.ino}, TrashVerdict::kChanged},
        {"through a link", Seen(Scan(), "link/x"), TrashVerdict::kChanged},
        {"a pseudo file system", Seen("/proc/1", "fdinfo"), TrashVerdict::kPseudo},
        {"the trash", Seen(t_.Path("home"), ".local/share/Trash"), TrashVerdict::kTrashItself},
        {"in the trash", Seen(HomeTrash(), "files/f"), TrashVerdict::kTrashItself},
        {"the trash's files", Seen(HomeTrash(), "files"), TrashVerdict::kTrashItself},
        {"holding the trash", Seen(t_.Path("home"), ".local"), TrashVerdict::kTrashItself},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.item.folder + "/" + c.item.relative;
        const auto before = Lstat(path);
        EXPECT_EQ(CheckTrash(c.item).verdict, c.verdict);
        const TrashOutcome out = MoveToTrash(c.item);
        EXPECT_EQ(out.verdict, c.verdict) << out.error;
        EXPECT_TRUE(Refused(out.verdict));
        const auto after = Lstat(path);
        EXPECT_EQ(before.has_value(), after.has_value());
        if (before && after) {
            EXPECT_EQ(before->st_ino, after->st_ino);
        }
        EXPECT_EQ(Entries(HomeTrash() + "/info"), 1);
    }
}

// What rename would refuse this user, refused before anything is written; what the user may
// move, moved into the user's own trash.
TEST_F(Trash, WhatTheUserMayNotMoveIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    constexpr uid_t kNobody = 65534;
    t_.File("scan/locked/x", 1);
    t_.File("scan/sticky/y", 1);
    t_.Dir("scan/sticky", 01777);
    t_.File("scan/mine/d/in", 1);
    t_.File("scan/mine/f", 1);
    for (const char* mine : {"home", "scan/mine"})
        ASSERT_EQ(chown(t_.Path(mine).c_str(), kNobody, kNobody), 0);
    const std::string home = Real(t_.Path("home"));
    const int status = test::InChild([&] {
        test::DropPrivileges();
        for (const char* relative : {"locked/x", "sticky/y", "mine/d"}) {
            std::fprintf(stderr, "%s\n", relative);
            const TrashItem item = Seen(Scan(), relative);
            CHILD_EXPECT(CheckTrash(item).verdict == TrashVerdict::kNotPermitted);
            const TrashOutcome out = MoveToTrash(item);
            CHILD_EXPECT(out.verdict == TrashVerdict::kNotPermitted);
            CHILD_EXPECT(out.error == EACCES || out.error == EPERM);
            CHILD_EXPECT(Lstat(Scan() + "/" + relative)->st_ino == item.ino);
        }
        const TrashOutcome out = MoveToTrash(Seen(Scan(), "mine/f"));
        CHILD_EXPECT(out.verdict == TrashVerdict::kMoved);
        CHILD_EXPECT(out.trash == home + "/.local/share/Trash");
        CHILD_EXPECT(Lstat(out.trash + "/files/f")->st_uid == 0);
        CHILD_EXPECT(Lstat(out.trash)->st_uid == kNobody);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// The folder replaced after the scan (same name, another inode) is not the one the user chose.
TEST_F(Trash, AFolderReplacedSinceTheScanIsRefused) {
    t_.File("scan/d/old", 1);
    const TrashItem seen = Seen(Scan(), "d");
    ASSERT_EQ(rename(t_.Path("scan/d").c_str(), t_.Path("scan/d.was").c_str()), 0);
    t_.File("scan/d/new", 1);
    const TrashOutcome out = MoveToTrash(seen);
    EXPECT_EQ(out.verdict, TrashVerdict::kChanged);
    EXPECT_TRUE(Lstat(t_.Path("scan/d/new")));
    EXPECT_TRUE(Lstat(t_.Path("scan/d.was/old")));
    EXPECT_EQ(Entries(HomeTrash() + "/info"), 0);
}

// A parent swapped for a link to a decoy: after the check (the move reaches the item afresh
// and refuses), and between the check and the move inside one call (the descriptors already
// open hold the real item; the decoy is never touched).
TEST_F(Trash, AParentSwappedForALinkDoesNotRedirectTheMove) {
    t_.File("scan/p/x", 7);
    t_.File("decoy/x", 9);
    const TrashItem item = Seen(Scan(), "p/x");
    const auto swap = [&] {
        ASSERT_EQ(rename(t_.Path("scan/p").c_str(), t_.Path("scan/p.moved").c_str()), 0);
        ASSERT_EQ(symlink(t_.Path("decoy").c_str(), t_.Path("scan/p").c_str()), 0);
    };
    ASSERT_EQ(CheckTrash(item).verdict, TrashVerdict::kMovable);
    swap();
    EXPECT_EQ(MoveToTrash(item).verdict, TrashVerdict::kChanged);
    EXPECT_EQ(Lstat(t_.Path("decoy/x"))->st_size, 9);
    EXPECT_EQ(Lstat(t_.Path("scan/p.moved/x"))->st_ino, item.ino);

    // Back as it was, then the swap inside the move.
    ASSERT_EQ(unlink(t_.Path("scan/p").c_str()), 0);
    ASSERT_EQ(rename(t_.Path("scan/p.moved").c_str(), t_.Path("scan/p").c_str()), 0);
    TrashHooks hooks;
    hooks.beforeInfo = swap;
    const TrashOutcome out = MoveToTrash(item, &hooks);
    ASSERT_EQ(out.verdict, TrashVerdict::kMoved);
    EXPECT_EQ(Lstat(HomeTrash() + "/files/x")->st_ino, item.ino);
    EXPECT_EQ(Lstat(t_.Path("decoy/x"))->st_size, 9);
    EXPECT_FALSE(Lstat(t_.Path("scan/p.moved/x")));
}

// A rename that fails after the .trashinfo was written takes the .trashinfo back.
TEST_F(Trash, AFailedRenameLeavesNoTrashinfo) {
    t_.File("scan/x", 3);
    const TrashItem item = Seen(Scan(), "x");
    TrashHooks hooks;
    bool written = false;
    hooks.beforeMove = [&] {
        written = Entries(HomeTrash() + "/info") == 1;
        ASSERT_EQ(rename(t_.Path("scan/x").c_str(), t_.Path("scan/y").c_str()), 0);
    };
    const TrashOutcome out = MoveToTrash(item, &hooks);
    EXPECT_TRUE(written);
    EXPECT_EQ(out.verdict, TrashVerdict::kChanged);
    EXPECT_EQ(out.error, ENOENT);
    EXPECT_EQ(Entries(HomeTrash() + "/info"), 0);
    EXPECT_EQ(Entries(HomeTrash() + "/files"), 0);
    EXPECT_EQ(Lstat(t_.Path("scan/y"))->st_ino, item.ino);
}

// The item's name given to another file in the instant before the rename: that file is
// moved back, and its .trashinfo taken away.
TEST_F(Trash, AnotherFileTakingTheNameIsPutBack) {
    t_.File("scan/x", 3);
    const TrashItem item = Seen(Scan(), "x");
    TrashHooks hooks;
    hooks.beforeMove = [&] {
        ASSERT_EQ(rename(t_.Path("scan/x").c_str(), t_.Path("scan/x.was").c_str()), 0);
        t_.File("scan/x", 5);
    };
    const TrashOutcome out = MoveToTrash(item, &hooks);
    EXPECT_EQ(out.verdict, TrashVerdict::kChanged);
    EXPECT_EQ(Lstat(t_.Path("scan/x"))->st_size, 5);
    EXPECT_EQ(Lstat(t_.Path("scan/x.was"))->st_ino, item.ino);
    EXPECT_EQ(Entries(HomeTrash() + "/info"), 0);
    EXPECT_EQ(Entries(HomeTrash() + "/files"), 0);
}

// Off the home's mount: the mount's own .Trash-$uid, or a sticky .Trash's $uid folder, made
// when missing; refused when another user's, open to others, or a link. Paths are relative
// to the mount's top folder.
TEST_F(Trash, OtherMountsUseTheirTopFolderTrash) {
    const std::string disk = t_.Path("disk");
    t_.Dir("disk");
    const std::string uid = std::to_string(geteuid());
    const int status = InMountNamespace([&] {
        CHILD_EXPECT(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") == 0);
        const std::string own = disk + "/.Trash-" + uid;
        const auto put = [&](const std::string& name) {
            const int fd = creat((disk + "/" + name).c_str(), 0644);
            close(fd);
            return Seen(disk, name);
        };
        TrashOutcome out = MoveToTrash(put("a b"));
        CHILD_EXPECT(out.verdict == TrashVerdict::kMoved);
        CHILD_EXPECT(out.trash == Real(disk) + "/.Trash-" + uid);
        CHILD_EXPECT(Lstat(own + "/files/a b"));
        CHILD_EXPECT(Read(own + "/info/a b.trashinfo").starts_with("[Trash Info]\nPath=a%20b\n"));
        CHILD_EXPECT((Lstat(own)->st_mode & 07777) == 0700);

        struct Spoil {
            const char* what;
            std::function<int()> spoil;
        } spoils[] = {
            {"another user's", [&] { return chown(own.c_str(), 12345, 12345); }},
            {"open to others", [&] { return chmod(own.c_str(), 0755); }},
            {"a link",
             [&] {
                 return rename(own.c_str(), (own + ".real").c_str()) |
                        symlink((own + ".real").c_str(), own.c_str());
             }},
        };
        for (const Spoil& s : spoils) {
            std::fprintf(stderr, "%s\n", s.what);
            CHILD_EXPECT(s.spoil() == 0);
            const TrashItem item = put("b");
            CHILD_EXPECT(CheckTrash(item).verdict == TrashVerdict::kTrashNotUsable);
            CHILD_EXPECT(MoveToTrash(item).verdict == TrashVerdict::kTrashNotUsable);
            CHILD_EXPECT(Lstat(disk + "/b")->st_ino == item.ino);
            CHILD_EXPECT(Entries(own + "/info") == 1);
            if (Lstat(own + ".real")) {
                CHILD_EXPECT(unlink(own.c_str()) == 0);
                CHILD_EXPECT(rename((own + ".real").c_str(), own.c_str()) == 0);
            }
            CHILD_EXPECT(chown(own.c_str(), geteuid(), getegid()) == 0);
            CHILD_EXPECT(chmod(own.c_str(), 0700) == 0);
        }

        // A sticky .Trash comes first; a .Trash that is not sticky is passed over.
        CHILD_EXPECT(mkdir((disk + "/.Trash").c_str(), 0777) == 0);
        CHILD_EXPECT(MoveToTrash(put("c")).trash == Real(own));
        CHILD_EXPECT(chmod((disk + "/.Trash").c_str(), 01777) == 0);
        out = MoveToTrash(put("d"));
        CHILD_EXPECT(out.verdict == TrashVerdict::kMoved);
        CHILD_EXPECT(out.trash == Real(disk) + "/.Trash/" + uid);
        CHILD_EXPECT(Lstat(disk + "/.Trash/" + uid + "/files/d"));
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(status, 0);
}

// No trash the item's mount can take: none can be made at its top folder, or the one there
// is another mount (rename cannot cross it; nothing is copied).
TEST_F(Trash, WithoutATrashOnItsMountNothingMoves) {
    const std::string disk = t_.Path("disk");
    t_.Dir("disk");
    const std::string own = disk + "/.Trash-" + std::to_string(geteuid());
    const int status = InMountNamespace([&] {
        CHILD_EXPECT(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0);
        CHILD_EXPECT(mkdir((disk + "/mine").c_str(), 0755) == 0);
        CHILD_EXPECT(close(creat((disk + "/mine/x").c_str(), 0644)) == 0);
        CHILD_EXPECT(mkdir(own.c_str(), 0700) == 0);
        CHILD_EXPECT(mount("tmpfs", own.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0);
        const TrashItem item = Seen(disk, "mine/x");
        TrashOutcome out = MoveToTrash(item);
        CHILD_EXPECT(out.verdict == TrashVerdict::kNoTrash && out.error == EXDEV);
        CHILD_EXPECT(Entries(own) == 0);
        CHILD_EXPECT(umount(own.c_str()) == 0 && rmdir(own.c_str()) == 0);

        // Another user, who may move the file but not make a trash at the top folder.
        CHILD_EXPECT(chown((disk + "/mine").c_str(), 65534, 65534) == 0);
        CHILD_EXPECT(chown(t_.Path("home").c_str(), 65534, 65534) == 0);
        return test::InChild([&] {
            test::DropPrivileges();
            CHILD_EXPECT(CheckTrash(item).verdict == TrashVerdict::kNoTrash);
            const TrashOutcome refused = MoveToTrash(item);
            CHILD_EXPECT(refused.verdict == TrashVerdict::kNoTrash && refused.error == EACCES);
            CHILD_EXPECT(refused.trash == Real(disk) + "/.Trash-65534");
            CHILD_EXPECT(Lstat(disk + "/mine/x")->st_ino == item.ino);
            return 0;
        });
    });
    if (status == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(status, 0);
}

// A read-only bind mount, a mount point, a folder with a mount below it.
TEST_F(Trash, MountsAndReadOnlyMountsAreRefused) {
    t_.File("scan/x", 1);
    t_.File("scan/d/m/in", 1);
    t_.Dir("ro");
    const int status = InMountNamespace([&] {
        CHILD_EXPECT(mount(Scan().c_str(), t_.Path("ro").c_str(), nullptr, MS_BIND, nullptr) == 0);
        CHILD_EXPECT(mount(nullptr, t_.Path("ro").c_str(), nullptr,
                           MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
        CHILD_EXPECT(mount("tmpfs", t_.Path("scan/d/m").c_str(), "tmpfs", 0, "size=1m") == 0);
        struct Case {
            TrashItem item;
            TrashVerdict verdict;
        } cases[] = {
            {Seen(t_.Path("ro"), "x"), TrashVerdict::kReadOnly},
            {Seen(Scan(), "d"), TrashVerdict::kMountBelow},
            {Seen(Scan(), "d/m"), TrashVerdict::kMountPoint},
            {Seen(t_.root(), "ro"), TrashVerdict::kMountPoint},
        };
        for (const Case& c : cases) {
            std::fprintf(stderr, "%s/%s\n", c.item.folder.c_str(), c.item.relative.c_str());
            CHILD_EXPECT(CheckTrash(c.item).verdict == c.verdict);
            CHILD_EXPECT(MoveToTrash(c.item).verdict == c.verdict);
            CHILD_EXPECT(Lstat(c.item.folder + "/" + c.item.relative)->st_ino == c.item.ino);
        }
        CHILD_EXPECT(!Lstat(HomeTrash()));
        // The same disk by another mount: rename cannot cross it, so its own trash.
        CHILD_EXPECT(
            mount(nullptr, t_.Path("ro").c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0);
        const TrashOutcome out = MoveToTrash(Seen(t_.Path("ro"), "x"));
        CHILD_EXPECT(out.verdict == TrashVerdict::kMoved);
        CHILD_EXPECT(out.trash == Real(t_.Path("ro")) + "/.Trash-" + std::to_string(geteuid()));
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ombrel
