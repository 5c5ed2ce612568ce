// A file written in a user's file's place: the old one stays whole until the new one is, and
// nothing new is left beside it.
#include "measure/fs/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fixture.h"

namespace ombrel {
namespace {

using test::TempTree;

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

std::unique_ptr<ReplacedFile> OpenOk(const std::string& path) {
    int err = 0;
    auto f = ReplacedFile::Open(path, err);
    EXPECT_TRUE(f) << path << ": " << std::strerror(err);
    return f;
}

void Write(ReplacedFile& f, const std::string& text) {
    ASSERT_EQ(write(f.Fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file, its other hard link, and a link to it from another folder: whichever name is given,
// the file is replaced on success with its mode, the link still leads to it, the other hard
// link keeps the old file; without success all is as it was. Nothing new is left anywhere.
TEST(ReplacedFile, ReplacesOnlyOnSuccessAndLeavesNothingBeside) {
    for (const char* given : {"out/e.json", "links/to_e"})
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(given) + (commit ? " committed" : " abandoned"));
            TempTree t;
            t.Dir("out");
            t.Dir("links");
            Put(t.Path("out/e.json"), "old export", 0640);
            t.HardLink("out/hard", "out/e.json");
            t.Link("links/to_e", "../out/e.json");
            const auto before = Names(t.Path("out"));
            {
                auto f = OpenOk(t.Path(given));
                ASSERT_TRUE(f);
                EXPECT_FALSE(f->InPlace());
                Write(*f, "new export");
                EXPECT_EQ(Text(t.Path("out/e.json")), "old export");
                if (commit) {
                    EXPECT_EQ(f->Commit(), 0);
                }
            }
            EXPECT_EQ(Text(t.Path(given)), commit ? "new export" : "old export");
            EXPECT_EQ(Text(t.Path("out/e.json")), commit ? "new export" : "old export");
            EXPECT_EQ(Text(t.Path("out/hard")), "old export");
            EXPECT_EQ(ModeOf(t.Path("out/e.json")), 0640u);
            struct stat link;
            ASSERT_EQ(lstat(t.Path("links/to_e").c_str(), &link), 0);
            EXPECT_TRUE(S_ISLNK(link.st_mode));
            EXPECT_EQ(Names(t.Path("out")), before);
            EXPECT_EQ(Names(t.Path("links")), std::set<std::string>{"to_e"});
        }
}

TEST(ReplacedFile, NewFileTakesTheUmaskOnlyOnSuccess) {
    TempTree t;
    const mode_t old = umask(027);
    for (const bool commit : {false, true}) {
        auto f = OpenOk(t.Path("e.json"));
        ASSERT_TRUE(f);
        Write(*f, "x");
        EXPECT_TRUE(Names(t.root()).empty());
        if (commit) {
            EXPECT_EQ(f->Commit(), 0);
        }
        f.reset();
        EXPECT_EQ(Names(t.root()),
                  commit ? std::set<std::string>{"e.json"} : std::set<std::string>{});
    }
    umask(old);
    EXPECT_EQ(ModeOf(t.Path("e.json")), 0640u);
}

TEST(ReplacedFile, DeviceAndFifoAreWrittenInPlace) {
    TempTree t;
    ASSERT_EQ(mkfifo(t.Path("fifo").c_str(), 0600), 0);
    const int reader = open(t.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& path : {std::string("/dev/null"), t.Path("fifo")}) {
        auto f = OpenOk(path);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->InPlace());
        Write(*f, "page");
        EXPECT_EQ(f->Commit(), 0);
    }
    char buf[8] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), 4);
    close(reader);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(Names(t.root()), std::set<std::string>{"fifo"});
}

// What cannot be replaced is refused at once, and nothing is made.
TEST(ReplacedFile, RefusesWhatItCannotReplace) {
    TempTree t;
    t.Dir("dir");
    t.Link("loop", "loop");
    t.Link("dangling", "missing/e.json");
    const struct {
        std::string path;
        int err;
    } cases[] = {{t.Path("dir"), EISDIR},
                 {t.Path("dir/"), EISDIR},
                 {t.Path("missing/e.json"), ENOENT},
                 {t.Path("dangling"), ENOENT},
                 {t.Path("loop"), ELOOP}};
    for (const auto& c : cases) {
        int err = 0;
        EXPECT_FALSE(ReplacedFile::Open(c.path, err)) << c.path;
        EXPECT_EQ(err, c.err) << c.path;
    }
    EXPECT_EQ(Names(t.root()), (std::set<std::string>{"dangling", "dir", "loop"}));
}

// A link to nothing yet gets its target made where it leads, as a shell's > makes it; but not
// from a sticky folder anyone may write to, where the link is another user's.
TEST(ReplacedFile, LinkToNothingYetGetsItsTarget) {
    for (const bool commit : {false, true}) {
        TempTree t;
        t.Dir("out");
        t.Link("to_new", "out/new.json");
        {
            auto f = OpenOk(t.Path("to_new"));
            ASSERT_TRUE(f);
            Write(*f, "new");
            if (commit) {
                EXPECT_EQ(f->Commit(), 0);
            }
        }
        EXPECT_EQ(Names(t.Path("out")),
                  commit ? std::set<std::string>{"new.json"} : std::set<std::string>{});
        EXPECT_EQ(Text(t.Path("to_new")), commit ? "new" : "");
    }
    if (geteuid() != 0) return;
    TempTree t;
    t.Dir("shared", 01777);
    t.Link("shared/to_new", "../new.json");
    ASSERT_EQ(lchown(t.Path("shared/to_new").c_str(), 65534, 65534), 0);
    int err = 0;
    EXPECT_FALSE(ReplacedFile::Open(t.Path("shared/to_new"), err));
    EXPECT_EQ(err, EACCES);
}

// A read-only file in a folder we may write to is refused, as writing it in place was.
TEST(ReplacedFile, ReadOnlyFileStaysSo) {
    TempTree t;
    chmod(t.root().c_str(), 0777);
    Put(t.Path("e.json"), "old export", 0444);
    const int rc = test::InChild([&] {
        test::DropPrivileges();
        int err = 0;
        return ReplacedFile::Open(t.Path("e.json"), err) ? 1 : err == EACCES ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Text(t.Path("e.json")), "old export");
    EXPECT_EQ(Names(t.root()), std::set<std::string>{"e.json"});
}

TEST(ReplacedFile, FolderRemovedMeanwhileFailsTheCommit) {
    TempTree t;
    t.Dir("gone");
    auto f = OpenOk(t.Path("gone/e.json"));
    ASSERT_TRUE(f);
    Write(*f, "x");
    // With a named file beside it, the folder cannot be removed: only its contents then.
    for (const std::string& name : Names(t.Path("gone"))) unlink((t.Path("gone/") + name).c_str());
    ASSERT_EQ(rmdir(t.Path("gone").c_str()), 0);
    EXPECT_EQ(f->Commit(), ENOENT);
}

TEST(ReplacedFile, UnnamedFileIsNamedNowhere) {
    TempTree t;
    const int fd = OpenUnnamedFile(t.root());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "spool", 5), 5);
    EXPECT_TRUE(Names(t.root()).empty());
    close(fd);
}

}  // namespace
}  // namespace ombrel
