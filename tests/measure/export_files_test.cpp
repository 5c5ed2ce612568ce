// An opened export's file entries: each folder's own files as a listing of the disk gives them,
// and the largest files below it as the walk finds them, whatever the ceiling left out.
#include "measure/export/export_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "measure/export/export_kept.h"
#include "measure/export/export_write.h"
#include "measure/fs/listing.h"

namespace ombrel {
namespace {

using test::TempTree;
using Files = std::vector<std::tuple<std::string, int64_t, int64_t>>;
using Largest = std::vector<std::pair<int64_t, std::string>>;

// Sorting the tuples (name, then length, then allocated bytes) lets a listing of the disk compare
// equal to one from the export whatever order each came in; a repeated or missing file still shows
// as a difference.
Files Sorted(const FolderFiles& listed) {
    Files files;
    for (const FolderFile& f : listed.files) files.emplace_back(f.name, f.size, f.dsize);
    std::sort(files.begin(), files.end());
    return files;
}

// Keeps the order Largest() gives, so comparing two results checks the ranking as well as the
// files. The paths are moved out, so treat top as used up afterwards.
Largest Of(TopFiles& top) {
    Largest l;
    for (TopFiles::File& f : top.Largest()) l.emplace_back(f.size, std::move(f.path));
    return l;
}

// Splits a path below the root into the names FilesInExport takes: "a/b" gives {"a", "b"}, and ""
// gives no steps, which stands for the root.
std::vector<std::string> Steps(const std::string& rel) {
    std::vector<std::string> steps;
    for (size_t at = 0; at < rel.size();) {
        // At the last step find gives npos, and the min brings it down to the size, so the next at
        // lies past the end and the loop stops. Left as npos, end + 1 would wrap to 0 and start
        // over.
        const size_t end = std::min(rel.find('/', at), rel.size());
        steps.push_back(rel.substr(at, end - at));
        at = end + 1;
    }
    return steps;
}

TEST(ExportFiles, EachFolderGivesItsFilesAndTheLargestBelowItAsTheDiskUnderAnyCeiling) {
    TempTree t, out;
    test::MakeRuleTree(t);
    t.File("a/b/c/d/e/f", 5);
    t.File("a/b/c/d/e/g", 5);  // equal sizes: by their paths
    t.File("a/b/c/.hid/deep/h", 6);
    t.File("a/b/c/d/.k/x", 60);
    // The quote and the newline have to be escaped in the JSON and come back as the same name.
    t.File("a/b/c/d/name with \"quote\"\n", 70);
    t.HardLink("other/h", "a/b/c/d/e/f");
    // The export goes to a tree of its own, so the scans of t below don't meet it as one more
    // file.
    const std::string file = out.Path("scan.json");
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        WriteExport(t.root(), fd, out.root(), "test");
        close(fd);
    }
    const std::vector<std::string> folders = {"",
                                              "a",
                                              "a/b",
                                              "a/b/c",
                                              "a/b/c/d",
                                              "a/b/c/d/e",
                                              "a/b/c/.hid/deep",
                                              "a/.git",
                                              "a/x.y",
                                              ".cache",
                                              "empty",
                                              "Files",
                                              "other",
                                              ".cache/.inner",
                                              "a/b/c/.hid",
                                              "a/.git/objects"};
    struct Want {
        std::vector<std::string> names;
        Files files;
        Largest lengths, allocated;
    };
    // The expected values come from the disk once, before any export is opened, and serve every
    // ceiling.
    std::vector<Want> want;
    for (const std::string& rel : folders) {
        const std::string dir = rel.empty() ? t.root() : t.Path(rel);
        // Three places each, so in a folder with more files below it the smaller ones must be
        // pushed out. Both are new for each folder, or files of the last one would stay in.
        TopFiles top(3), dtop(3);
        MeasureOptions options;
        options.bothSums = true;
        options.top = &top;
        options.dtop = &dtop;
        // The rows returned are dropped: the walk is run for what it offers to top and dtop
        // through the options.
        MeasureScan(dir, GetDirectories(dir), options);
        want.push_back({Steps(rel), Sorted(ListFolderFiles(dir)), Of(top), Of(dtop)});
    }
    std::vector<size_t> ceilings = {kKeptCeiling};
    // 1, 65, 129 and so on to 1985: 32 small ceilings beside the full one.
    for (size_t c = 1; c < 2048; c += 64) ceilings.push_back(c);
    for (const size_t ceiling : ceilings) {
        const auto opened = OpenExport({file, {}}, ".", nullptr, nullptr, ceiling, true);
        ASSERT_TRUE(opened);
        const ExportTree& tree = *opened->tree;
        if (!tree.tree) continue;  // not even the root kept
        for (const Want& w : want) {
            SCOPED_TRACE(testing::Message() << "ceiling " << ceiling << ", folder "
                                            << testing::PrintToString(w.names));
            const FolderFiles listed = FilesInExport(tree, w.names);
            EXPECT_EQ(0, listed.error);
            EXPECT_EQ(w.files, Sorted(listed));
            TopFiles top(3), dtop(3);
            // One call fills both rankings; their paths must start below the folder asked for, as
            // those of a scan of that folder do.
            ASSERT_TRUE(OfferLargestInExport(tree, w.names, top, dtop));
            EXPECT_EQ(w.lengths, Of(top));
            EXPECT_EQ(w.allocated, Of(dtop));
        }
        // Where the ceiling left folders out, one without files cannot be told from none.
        if (tree.tree->truncated()) continue;
        EXPECT_EQ(ENOENT, FilesInExport(tree, {"a", "nowhere"}).error);
        EXPECT_EQ(ENOENT, FilesInExport(tree, {"loose"}).error);  // a file, no folder
    }
}

// Two folders of one name (as gdu writes names that are not UTF-8) each give their own files.
TEST(ExportFiles, FoldersOfOneNameEachGiveTheirOwn) {
    TempTree out;
    const std::string file = out.Path("dup.json");
    {
        const std::string text =
            "[1,2,{},[{\"name\":\"/r\"},"
            "[{\"name\":\"caf\\ufffd\"},{\"name\":\"f\",\"asize\":3000,\"dsize\":4096}],"
            "[{\"name\":\"caf\\ufffd\"},{\"name\":\"g\",\"asize\":7000,\"dsize\":8192}]]]";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }
    const auto opened = OpenExport({file, {}}, ".", nullptr, nullptr, kKeptCeiling, true);
    ASSERT_TRUE(opened);
    const std::string caf = "caf\xef\xbf\xbd";
    // The bare name means the first folder of that name; ExportStep(caf, 1) means the second, as
    // the count starts at 0.
    EXPECT_EQ((Files{{"f", 3000, 4096}}), Sorted(FilesInExport(*opened->tree, {caf})));
    EXPECT_EQ((Files{{"g", 7000, 8192}}),
              Sorted(FilesInExport(*opened->tree, {ExportStep(caf, 1)})));
    // Five places for two files, so both come back, each path with the step that opens its own
    // folder.
    TopFiles top(5), dtop(5);
    ASSERT_TRUE(OfferLargestInExport(*opened->tree, {}, top, dtop));
    EXPECT_EQ((Largest{{7000, ExportStep(caf, 1) + "/g"}, {3000, caf + "/f"}}), Of(top));
    // Unless asked for, an open keeps no files (a page of the map needs none).
    const auto plain = OpenExport({file, {}}, ".");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->tree->files.held());
    // EFBIG, not ENOENT: the folder is in the export, but its files were not kept.
    EXPECT_EQ(EFBIG, FilesInExport(*plain->tree, {caf}).error);
}

// A file costs its name and a few bytes; past the ceiling none are kept, and the memory goes.
TEST(ExportFiles, KeptCompactlyAndNotAtAllPastTheCeiling) {
    // Calls nest as the folders do, and each Leave gives the range of the folder it closes, so
    // sub's comes before the root's. Build then ties the ranges to folders 0 and 1.
    const auto build = [](size_t ceiling) {
        ExportFilesBuilder b(ceiling);
        b.Enter("/r", true);
        for (int i = 0; i < 10000; ++i) b.File("file" + std::to_string(i), 100'000, 102'400);
        b.Enter("sub", true);
        b.File("x", 1, 4096);
        const ExportFiles::Range sub = b.Leave();
        const ExportFiles::Range root = b.Leave();
        return b.Build(2, {{0, root}, {1, sub}});
    };
    const ExportFiles files = build(kExportFilesCeiling);
    ASSERT_TRUE(files.held());
    EXPECT_EQ(10001u, files.count());
    // Names of 5 to 8 bytes: 1 for its length, 3 and 3 for the sizes.
    EXPECT_LE(files.bytes(), 10000u * (8 + 7) + 2 * 8 + 64);
    int64_t sum = 0;
    // Folder 0 must give only its own files: 10,000 times 100,000 + 102,400 is 2,024,000,000, and
    // x from sub would add 4,097.
    files.ForEach(0, [&](const ExportFiles::File& f) { sum += f.asize + f.dsize; });
    EXPECT_EQ(10000 * 202'400, sum);

    // The names alone take 78,890 bytes, so this ceiling is passed midway, and the builder must
    // still accept the remaining File and Leave calls.
    const ExportFiles over = build(50'000);
    EXPECT_FALSE(over.held());
    EXPECT_EQ(0u, over.count());
    EXPECT_LE(over.bytes(), 64u);
}

}  // namespace
}  // namespace ombrel
