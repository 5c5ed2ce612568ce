/*
 * Runs the folder listing and its path helpers against real entries made in a TempTree, and checks
 * results, refusals and texts. GetDirectories is tried for what it lists, for what it passes over
 * silently and for what it throws as a ListingError; HasSubfolder is tried for its three answers.
 * Where rights or the working directory must change, the call runs through InChild, whose lambda
 * boils the outcome down to a number, 0 being a pass. Paths such a lambda needs are worked out
 * before it starts.
 */
#include "measure/fs/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fixture.h"
#include "measure/fs/subfolders.h"

namespace ombrel {
namespace {

using test::TempTree;

// Works on its own copy, so that lists are compared as sets: GetDirectories is held to no order
// here.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(GetDirectories, ListsFoldersOnlyJoinedToThePathAsGiven) {
    TempTree t;
    t.Dir("a");
    t.Dir(".git");
    t.Dir("Files");
    t.Dir("b/deeper");
    t.File("loose.txt", 10);
    // A link to a folder is listed under the link's own name, to_a; one to a file or to nothing is
    // left out.
    t.Link("to_a", "a");
    t.Link("to_file", "loose.txt");
    t.Link("dangling", "nowhere");
    const std::vector<std::string> names = {"Files", ".git", "a", "b", "to_a"};
    std::vector<std::string> want;
    for (const auto& n : names) want.push_back(t.Path(n));
    EXPECT_EQ(Sorted(GetDirectories(t.root())), Sorted(want));
    // A trailing slash is not doubled, and the names stay the same.
    EXPECT_EQ(Sorted(GetDirectories(t.root() + "/")), Sorted(want));
}

TEST(GetDirectories, RelativePathGivesRelativeResults) {
    TempTree t;
    t.Dir("sub/x");
    // The working directory belongs to the whole process, so it is put back before the result is
    // judged; later tests would otherwise start inside the temporary folder.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(t.root().c_str()), 0);
    const auto got = GetDirectories("sub");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(got, std::vector<std::string>{"sub/x"});
}

TEST(GetDirectories, EmptyFolderAndUnreadableFolderGiveNothing) {
    TempTree t;
    t.Dir("empty");
    t.Dir("locked/inner");
    // Closed after inner is made, since without root's rights nothing can be created below a
    // folder of mode 0.
    t.Dir("locked", 0);
    EXPECT_TRUE(GetDirectories(t.Path("empty")).empty());
    const std::string locked = t.Path("locked");
    EXPECT_EQ(test::InChild([&] {
                  // Root reads a folder whatever its mode, so with its rights kept, inner would be
                  // listed and the child would return 1.
                  test::DropPrivileges();
                  return GetDirectories(locked).empty() ? 0 : 1;
              }),
              0);
}

// A path and what its ListingError must carry; error stays 0 for refusals that come from the text
// of the path alone.
struct Refusal {
    std::string path;
    ListingError::Kind kind;
    const char* message;
    int error = 0;  // why it was not found
};

TEST(GetDirectories, RefusesInTheOrderOfTheChecks) {
    TempTree t;
    t.File("file", 1);
    t.Link("dangling", "nowhere");
    t.Link("loop", "loop");
    // One slash and 4095 letters make 4096 bytes, one more than the longest path accepted below.
    const std::string longPath = "/" + std::string(4095, 'x');
    // The path with a null byte is built with its length, 2, because a plain literal would end at
    // the null and leave just the root, which exists. The 300 letters pass the check on the whole
    // path, but the system refuses so long a single name.
    const Refusal cases[] = {
        {longPath, ListingError::Kind::PathTooLong, kMsgPathTooLong},
        // Too long wins over the invalid characters it also holds.
        {std::string(4096, ' '), ListingError::Kind::PathTooLong, kMsgPathTooLong},
        {"   ", ListingError::Kind::InvalidArgument, kMsgInvalidChars},
        {" \t\n", ListingError::Kind::InvalidArgument, kMsgInvalidChars},
        {t.root() + std::string("\0x", 2), ListingError::Kind::InvalidArgument, kMsgInvalidChars},
        {t.Path("missing"), ListingError::Kind::DirectoryNotFound, kMsgNotFound, ENOENT},
        {t.Path("file"), ListingError::Kind::DirectoryNotFound, kMsgNotFound, ENOTDIR},
        {t.Path("file/below"), ListingError::Kind::DirectoryNotFound, kMsgNotFound, ENOTDIR},
        {t.Path("dangling"), ListingError::Kind::DirectoryNotFound, kMsgNotFound, ENOENT},
        {t.Path("loop"), ListingError::Kind::DirectoryNotFound, kMsgNotFound, ELOOP},
        {"/" + std::string(300, 'n'), ListingError::Kind::DirectoryNotFound, kMsgNotFound,
         ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        try {
            GetDirectories(c.path);
            // Reached when nothing was thrown; the path is cut to 40 characters to keep the long
            // cases readable.
            ADD_FAILURE() << "accepted " << c.path.substr(0, 40);
        } catch (const ListingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.path.substr(0, 40);
            EXPECT_STREQ(e.what(), c.message) << c.path.substr(0, 40);
            EXPECT_EQ(e.error(), c.error) << c.path.substr(0, 40);
        }
    }
    // 4095 bytes passes the length check and fails only as missing.
    EXPECT_THROW(
        {
            try {
                GetDirectories("/" + std::string(4094, 'x'));
            } catch (const ListingError& e) {
                EXPECT_EQ(e.kind(), ListingError::Kind::DirectoryNotFound);
                // EXPECT_THROW sees the type alone, so the kind is checked here and the error
                // passed on to it.
                throw;
            }
        },
        ListingError);
}

TEST(GetDirectories, SearchDeniedCountsAsExistingFolder) {
    TempTree t;
    t.Dir("shut/inside");
    t.Dir("shut", 0);
    const std::string inside = t.Path("shut/inside");
    // stat fails with EACCES: it may be a folder, so no error box, just nothing listed.
    EXPECT_EQ(test::InChild([&] {
                  test::DropPrivileges();
                  // The codes tell the failures apart: 1 means something was listed, 2 that the
                  // denied search was taken for an error.
                  try {
                      return GetDirectories(inside).empty() ? 0 : 1;
                  } catch (const ListingError&) {
                      return 2;
                  }
              }),
              0);
}

TEST(GetDirectories, GoneWorkingDirectoryIsNotFoundForRelativePaths) {
    TempTree t;
    t.Dir("cwd");
    const std::string cwd = t.Path("cwd");
    EXPECT_EQ(test::InChild([&] {
                  // Removing the folder it stands in leaves the process with no place to resolve
                  // "x" from. 3 marks a failed setup, 2 below a call that threw nothing.
                  if (chdir(cwd.c_str()) != 0 || rmdir(cwd.c_str()) != 0) return 3;
                  try {
                      GetDirectories("x");
                  } catch (const ListingError& e) {
                      return e.kind() == ListingError::Kind::DirectoryNotFound ? 0 : 1;
                  }
                  return 2;
              }),
              0);
}

TEST(JoinPath, OneSlashBetweenFolderAndNameBytesKept) {
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/", "home"), "/home");
    // The last byte is not valid UTF-8 by itself; names are bytes and must come through
    // unconverted.
    EXPECT_EQ(JoinPath("rel", "caf\xe9"), "rel/caf\xe9");
    EXPECT_EQ(JoinPath("/a//", "b"), "/a//b");  // only a missing slash is added
}

TEST(FileNamePart, TextAfterTheLastSlash) {
    EXPECT_EQ(FileNamePart("/a/b/c"), "c");
    EXPECT_EQ(FileNamePart("c"), "c");
    EXPECT_EQ(FileNamePart("/a/"), "");
    EXPECT_EQ(FileNamePart("/"), "");
}

// Character codes decide: "c" (0x63) lies above "." (0x2E) and gets a full stop, while "." itself
// and the space (0x20) do not. Empty text stays empty.
TEST(ErrorBoxText, FullStopAfterCharactersAboveIt) {
    EXPECT_EQ(ErrorBoxText(kMsgNotFound), std::string(kMsgNotFound) + ".");
    EXPECT_EQ(ErrorBoxText("abc"), "abc.");
    EXPECT_EQ(ErrorBoxText("ends."), "ends.");
    EXPECT_EQ(ErrorBoxText("ends "), "ends ");
    EXPECT_EQ(ErrorBoxText(""), "");
}

// Whether a folder may be opened in a tree: read as far as its first subfolder, opening no
// link, pipe or pseudo file system.
TEST(Subfolders, ReadAsFarAsTheFirstFolder) {
    TempTree t;
    t.Dir("empty");
    t.File("files/f", 1);
    t.Dir("sub/inner");
    t.File("sub/f", 1);
    t.Dir("hidden/.x");
    // The targets are absolute because a relative one is resolved from the link's own folder,
    // where links/sub does not exist.
    t.Link("linked", t.Path("sub"));
    t.Link("links/l", t.Path("sub"));
    t.Dir("pipes");
    // A plain open of a pipe waits for a writer, and none ever comes here, so code that opened one
    // could hang the test.
    ASSERT_EQ(mkfifo(t.Path("pipes/p").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(t.Path("pipe").c_str(), 0600), 0);
    // kNone is a settled answer, given for files and pipes too. A link is not followed, so a
    // folder holding nothing else stays kUnknown, as do a missing path and one in /proc.
    const struct {
        std::string path;
        Subfolders found;
    } cases[] = {
        {t.Path("empty"), Subfolders::kNone},      {t.Path("files"), Subfolders::kNone},
        {t.Path("pipes"), Subfolders::kNone},      {t.Path("files/f"), Subfolders::kNone},
        {t.Path("pipe"), Subfolders::kNone},       {t.root(), Subfolders::kSome},
        {t.Path("sub"), Subfolders::kSome},        {t.Path("hidden"), Subfolders::kSome},
        {t.Path("linked"), Subfolders::kUnknown},  {t.Path("links"), Subfolders::kUnknown},
        {t.Path("missing"), Subfolders::kUnknown}, {"/proc/self", Subfolders::kUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(HasSubfolder(c.path), c.found) << c.path;
    // Root could open the locked folder and find it empty, which is a different answer.
    if (geteuid() != 0) {
        t.Dir("locked", 0);
        EXPECT_EQ(HasSubfolder(t.Path("locked")), Subfolders::kUnknown);
    }
}

}  // namespace
}  // namespace ombrel
