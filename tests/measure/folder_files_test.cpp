// One folder's own files, and the largest files collected by the window's walk (kept folders
// and both figures at once).
#include "measure/fs/folder_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixture.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace ombrel {
namespace {

// The ASSERT macros return only from this helper, so a failed write is recorded as a failure while
// the calling test runs on. With n of 0 the file is created and stays empty.
void WriteBytes(const std::string& path, size_t n) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(n, 'x');
    ASSERT_EQ(static_cast<ssize_t>(n), write(fd, data.data(), n));
    // A file system may allocate blocks only when data is flushed, so without this a later
    // st_blocks could still be 0 or change between two looks at it.
    fsync(fd);
    close(fd);
}

TEST(FolderFiles, OwnRegularFilesByTheirBytesWithBothSizesAndIdentity) {
    test::TempTree t;
    // The bytes ff fe are not valid UTF-8, so the name has to come through the listing byte for
    // byte.
    t.File("sparse\xff\xfe.img", 1 << 30);  // no blocks at all
    WriteBytes(t.Path("written"), 40000);
    t.File("sub/inside", 7);
    t.File(".hidden", 3);
    t.Link("link", "written");
    // Both names share one inode and each is expected as its own entry, whereas the symlink, the
    // fifo and the folder sub must be absent.
    t.HardLink("again", "written");
    ASSERT_EQ(0, mkfifo(t.Path("fifo").c_str(), 0644));

    const FolderFiles got = ListFolderFiles(t.root());
    EXPECT_EQ(0, got.error);
    std::map<std::string, FolderFile> by;
    for (const FolderFile& f : got.files) by[f.name] = f;
    std::vector<std::string> names;
    for (const auto& [name, f] : by) names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{".hidden", "again", "sparse\xff\xfe.img", "written"}),
              names);
    for (const auto& [name, f] : by) {
        struct stat st;
        ASSERT_EQ(0, lstat(t.Path(name).c_str(), &st)) << name;
        EXPECT_EQ(static_cast<int64_t>(st.st_size), f.size) << name;
        // On Linux st_blocks counts units of 512 bytes, whatever block size the file system uses.
        EXPECT_EQ(static_cast<int64_t>(st.st_blocks) * 512, f.dsize) << name;
        EXPECT_EQ(static_cast<uint64_t>(st.st_dev), f.dev) << name;
        EXPECT_EQ(static_cast<uint64_t>(st.st_ino), f.ino) << name;
    }
    EXPECT_EQ(int64_t{1} << 30, by["sparse\xff\xfe.img"].size);
    EXPECT_LT(by["sparse\xff\xfe.img"].dsize, by["written"].dsize);
    EXPECT_GE(by["written"].dsize, 40000);
}

TEST(FolderFiles, AFolderThatCannotBeOpenedGivesItsError) {
    test::TempTree t;
    t.File("plain", 5);
    const std::pair<std::string, int> cases[] = {{t.Path("missing"), ENOENT},
                                                 {t.Path("plain"), ENOTDIR}};
    for (const auto& [path, error] : cases) {
        const FolderFiles got = ListFolderFiles(path);
        EXPECT_EQ(error, got.error) << path;
        EXPECT_TRUE(got.files.empty()) << path;
    }
}

// The window's walk keeps folders and both figures; the largest files it collects beside are
// the ones a walk for them alone finds, by lengths and by blocks.
TEST(FolderFiles, TheWindowsWalkCollectsTheLargestFilesAsAWalkForThemAlone) {
    test::TempTree t;
    for (int i = 0; i < 40; ++i) {
        const std::string dir = i % 3 == 0 ? "" : i % 3 == 1 ? "a/" : "a/b/";
        // Lengths grow by 997, so no two sparse files tie. The 25 longest are sparse15 (15955) to
        // sparse39 (39883), all above the longest written file, full39 with 39 * 211 = 8229 bytes.
        t.File(dir + "sparse" + std::to_string(i), 1000 + i * 997);
        WriteBytes(t.Path(dir + "full" + std::to_string(i)), static_cast<size_t>(i * 211));
    }
    // At 1 MiB this would head the list by length if the walk entered .git.
    t.File("a/.git/deep/hidden", 1 << 20);  // below the first level: not walked
    const auto dc = GetDirectories(t.root());
    // Runs one walk and returns its lists by length and by blocks. Without window, dtop is never
    // handed over, so the second list stays empty.
    const auto walked = [&](bool window) {
        TopFiles top(25);
        TopFiles dtop(25);
        MeasureOptions o;
        o.top = &top;
        o.keep = window;
        o.bothSums = window;
        o.dtop = window ? &dtop : nullptr;
        const ScanResult r = MeasureScan(t.root(), dc, o);
        EXPECT_EQ(window, r.kept != nullptr);
        std::vector<std::tuple<int64_t, std::string>> out;
        for (auto& f : top.Largest()) out.emplace_back(f.size, f.path);
        std::vector<std::tuple<int64_t, std::string>> dout;
        for (auto& f : dtop.Largest()) dout.emplace_back(f.size, f.path);
        return std::pair(out, dout);
    };
    const auto [lengths, none] = walked(false);
    const auto [windowLengths, blocks] = walked(true);
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(25u, lengths.size());
    // Order counts here too, which the distinct lengths make predictable.
    EXPECT_EQ(lengths, windowLengths);
    for (const auto& [size, path] : lengths) EXPECT_EQ(std::string::npos, path.find(".git"));
    ASSERT_EQ(25u, blocks.size());
    // Written files of different lengths can fill equally many blocks, such as 211 and 422 bytes
    // in 4096-byte blocks. Which of them make the 25 is therefore left open, and each entry is
    // checked against lstat instead.
    for (const auto& [size, path] : blocks) {
        struct stat st;
        ASSERT_EQ(0, lstat(t.Path(path).c_str(), &st)) << path;
        EXPECT_EQ(static_cast<int64_t>(st.st_blocks) * 512, size) << path;
        EXPECT_EQ(std::string::npos, path.find("sparse")) << path;
    }
    // The strict comparison lets neighbours with equal block sizes pass in either order.
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) > std::get<0>(b);
    }));
}

}  // namespace
}  // namespace ombrel
