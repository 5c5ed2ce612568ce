// An export opened for moving around: rows from its kept folders are the rows the file gives,
// whatever the ceiling left out, lengths and allocated bytes.
#include "measure/export/export_kept.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "fixture.h"
#include "measure/export/export_write.h"
#include "measure/fs/listing.h"

namespace ombrel {
namespace {

using test::TempTree;

std::map<std::string, int64_t> ByName(const ScanResult& r) {
    std::map<std::string, int64_t> rows;
    for (const auto& row : r.rows) rows[(row.isFolder ? "d:" : "f:") + row.name] = row.size;
    rows["total"] = r.AllSize;
    return rows;
}

// With allocated bytes too, as "+" keys.
std::map<std::string, int64_t> BothByName(const ScanResult& r) {
    std::map<std::string, int64_t> rows = ByName(r);
    for (const auto& row : r.rows) rows[(row.isFolder ? "+d:" : "+f:") + row.name] = row.dsize;
    rows["+total"] = r.AllDSize;
    return rows;
}

std::string Export(const TempTree& t, const TempTree& out) {
    const std::string file = out.Path("scan.json");
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    WriteExport(t.root(), fd, out.root(), "test");
    close(fd);
    return file;
}

TEST(ExportKept, RowsFromTheKeptFoldersAreTheFilesRowsUnderAnyCeiling) {
    TempTree t, out;
    test::MakeRuleTree(t);
    t.File("a/b/c/d/e/f", 5);
    t.File("a/b/.hid/deep/g", 6);
    t.File(".cache/.inner/deeper/h", 17);
    t.HardLink("other/h", "a/b/c/d/e/f");  // in two rows: once in the total
    const std::string file = Export(t, out);
    // Folders below the root, by their path there.
    const std::vector<std::string> folders = {"",       "a",      "a/b",           "a/b/c/d",
                                              "a/.git", ".cache", ".cache/.inner", "a/b/.hid",
                                              "empty",  "Files",  "other"};
    // Each folder's rows as a scan gives them, by its names below the root.
    std::vector<std::pair<std::vector<std::string>, std::map<std::string, int64_t>>> want;
    for (const std::string& rel : folders) {
        std::vector<std::string> path;
        for (size_t at = 0; at < rel.size();) {
            const size_t end = std::min(rel.find('/', at), rel.size());
            path.push_back(rel.substr(at, end - at));
            at = end + 1;
        }
        const std::string dir = rel.empty() ? t.root() : t.Path(rel);
        MeasureOptions both;
        both.bothSums = true;
        want.emplace_back(path, BothByName(MeasureScan(dir, GetDirectories(dir), both)));
    }
    // Everything kept, and ceilings that leave out anything from all to a few folders.
    std::set<uint32_t> depths;
    std::vector<size_t> ceilings = {kKeptCeiling};
    for (size_t c = 1; c < 4096; c += 32) ceilings.push_back(c);
    for (const size_t ceiling : ceilings) {
        SCOPED_TRACE(ceiling);
        const auto opened = OpenExport({file, {}}, ".", nullptr, nullptr, ceiling);
        ASSERT_TRUE(opened);
        depths.insert(opened->tree->fullDepth);
        for (const auto& [path, rows] : want)
            EXPECT_EQ(BothByName(RowsInExport(*opened->tree, path, ".")), rows);
        EXPECT_EQ(BothByName(opened->result), want[0].second);
        EXPECT_THROW(RowsInExport(*opened->tree, {"nowhere"}, "."), ExportNotFound);
        EXPECT_THROW(RowsInExport(*opened->tree, {"a", "b", "nowhere"}, "."), ExportNotFound);
        // A link to a folder has its row of 0, and nothing below it.
        const ScanResult link = RowsInExport(*opened->tree, {"link_to_a"}, ".");
        EXPECT_TRUE(link.rows.empty());
        EXPECT_EQ(link.AllSize, 0);
    }
    // Both roads were taken: rows from memory, and from the file for what the ceiling left out.
    EXPECT_TRUE(depths.count(0));
    EXPECT_TRUE(depths.count(UINT32_MAX));
}

// Names no file system gives, up to the longest string the reader takes: the folders kept of the
// file answer as the file does, at every depth, never reading past a name.
TEST(ExportKept, NamesOfAnyLengthAnswerAsTheFileDoes) {
    // Long names shown by their first byte and length.
    const auto rows = [](const ScanResult& r) {
        std::map<std::string, int64_t> shown;
        for (const auto& [name, size] : ByName(r))
            shown[name.size() > 40 ? name.substr(0, 3) + "*" + std::to_string(name.size() - 2)
                                   : name] = size;
        return shown;
    };
    TempTree out;
    for (const size_t len :
         {size_t{65535}, size_t{65536}, size_t{65537}, size_t{131079}, size_t{1} << 20}) {
        SCOPED_TRACE(len);
        const std::string a(len, 'a'), b(len - 1, 'b');
        const std::string file = out.Path("long.json");
        std::ofstream(file) << "[1,2,{},\n[{\"name\":\"/r\"},\n"
                            << "[{\"name\":\"" << a << "\"},{\"name\":\"f\",\"asize\":7},\n"
                            << "[{\"name\":\"" << b << "\"},{\"name\":\"g\",\"asize\":5}]],\n"
                            << "[{\"name\":\"short\"},{\"name\":\"" << a << "\",\"asize\":3}]]]\n";
        for (const std::vector<std::string>& path :
             {std::vector<std::string>{}, {a}, {a, b}, {"short"}}) {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const auto want = rows(ImportRows(fd, path, "."));
            close(fd);
            const auto opened = OpenExport({file, path}, ".");
            ASSERT_TRUE(opened);
            EXPECT_EQ(rows(opened->result), want) << path.size();
            EXPECT_EQ(rows(RowsInExport(*opened->tree, path, ".")), want) << path.size();
        }
        const auto opened = OpenExport({file, {}}, ".");
        EXPECT_EQ(rows(opened->result),
                  (std::map<std::string, int64_t>{
                      {"d:a*" + std::to_string(len), 12}, {"d:short", 3}, {"total", 15}}));
    }
}

// Another program's export: "hlnkc" with no "nlink" marks a file of several names, an entry
// without "dsize" counts 0 allocated; from the kept folders and from the file alike.
TEST(ExportKept, AllocatedBytesOfAnotherProgramsExport) {
    TempTree out;
    const std::string file = out.Path("du.json");
    std::ofstream(file) << "[1,0,{},[{\"name\":\"/r\",\"dsize\":4096},"
                           "[{\"name\":\"a\",\"dsize\":4096},"
                           "{\"name\":\"f\",\"asize\":10,\"dsize\":8192,\"ino\":5,\"hlnkc\":true},"
                           "{\"name\":\"nod\",\"asize\":3}],"
                           "[{\"name\":\"b\",\"dsize\":4096},"
                           "{\"name\":\"g\",\"asize\":10,\"dsize\":8192,\"ino\":5,\"hlnkc\":true},"
                           "[{\"name\":\".d\",\"dsize\":4096},{\"name\":\"x\",\"dsize\":512}]]]]";
    const auto allocated = [](const ScanResult& r) {
        std::map<std::string, int64_t> shown{{"total", r.AllDSize}};
        for (const auto& row : r.rows) shown[row.name] = row.dsize;
        return shown;
    };
    using Rows = std::map<std::string, int64_t>;
    const std::vector<std::pair<std::vector<std::string>, Rows>> want = {
        // The file once in the total; the dot folder below b by its own blocks.
        {{}, {{"a", 12288}, {"b", 16384}, {"total", 20480}}},
        {{"a"}, {{"Files", 8192}, {"total", 8192}}},
        {{"b"}, {{".d", 4608}, {"Files", 8192}, {"total", 12800}}},
    };
    for (const size_t ceiling : {kKeptCeiling, size_t{1}}) {
        SCOPED_TRACE(ceiling);
        const auto opened = OpenExport({file, {}}, ".", nullptr, nullptr, ceiling);
        ASSERT_TRUE(opened);
        for (const auto& [path, shown] : want)
            EXPECT_EQ(allocated(RowsInExport(*opened->tree, path, ".")), shown) << path.size();
    }
}

// gdu cut at a depth writes folders without their entries but with their totals: as its own
// "asize" and "dsize" earlier, beside its own "dsize" as "gdu_asize" and "gdu_dsize" later. Such
// a folder counts them as files lying in it; a folder of one item (itself) holds nothing; the
// totals of a folder written with its entries do not count again. From the file and from the
// kept folders alike.
TEST(ExportKept, FoldersGduCutAtADepthCountTheirTotals) {
    TempTree out;
    const std::string earlier =
        "[1,2,{\"progname\":\"gdu\",\"progver\":\"v5.25.0\"},\n"
        "[{\"name\":\"/r\",\"asize\":9999,\"dsize\":99999},\n"
        "[{\"name\":\"cut\",\"asize\":5000,\"dsize\":12288,\"items\":3}],\n"
        "[{\"name\":\"open\",\"asize\":4196,\"dsize\":16384},\n"
        "{\"name\":\"f\",\"asize\":100,\"dsize\":4096},\n"
        "[{\"name\":\"deep\",\"asize\":700,\"dsize\":4096}],\n"
        "[{\"name\":\".dot\",\"asize\":900,\"dsize\":8192,\"items\":2}],\n"
        "[{\"name\":\"empty\",\"asize\":4096,\"dsize\":4096,\"items\":1}]],\n"
        "{\"name\":\"loose\",\"asize\":11,\"dsize\":4096}]]\n";
    const std::string later =
        "[1,2,{\"progname\":\"gdu\",\"progver\":\"v5.31.0\"},\n"
        "[{\"name\":\"/r\",\"dsize\":4096,\"gdu_asize\":9999,\"gdu_dsize\":99999,\"items\":9},\n"
        "[{\"name\":\"cut\",\"dsize\":4096,\"gdu_asize\":5000,\"gdu_dsize\":16384,\"items\":3}],\n"
        "[{\"name\":\"open\",\"dsize\":4096,\"gdu_asize\":1900,\"gdu_dsize\":24576},\n"
        "{\"name\":\"f\",\"asize\":100,\"dsize\":4096},\n"
        "[{\"name\":\"deep\",\"dsize\":4096,\"gdu_asize\":700,\"gdu_dsize\":8192}],\n"
        "[{\"name\":\".dot\",\"dsize\":4096,\"gdu_asize\":900,\"gdu_dsize\":8192,\"items\":2}],"
        "\n[{\"name\":\"empty\",\"dsize\":4096,\"gdu_asize\":512,\"gdu_dsize\":4096,\"items\":1}]],"
        "\n{\"name\":\"loose\",\"asize\":11,\"dsize\":4096}]]\n";
    // The same file as another program's: a folder's sizes are its own, and nothing more.
    std::string ncdu = earlier;
    ncdu.replace(ncdu.find("gdu"), 3, "ncdu");
    // Each row's name, length and allocated bytes by name, then the totals.
    const auto shown = [](ScanResult r) {
        std::sort(r.rows.begin(), r.rows.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        std::string text;
        for (const auto& row : r.rows)
            text += row.name + (row.isFolder ? "/ " : " ") + std::to_string(row.size) + " " +
                    std::to_string(row.dsize) + ", ";
        return text + "total " + std::to_string(r.AllSize) + " " + std::to_string(r.AllDSize);
    };
    // Allocated: the earlier exports hold no own blocks of a folder with items.
    const struct {
        const std::string& text;
        std::vector<std::string> path;
        std::string rows;
    } cases[] = {
        {earlier, {}, "Files 11 4096, cut/ 5000 12288, open/ 800 12288, total 5811 28672"},
        {earlier,
         {"open"},
         ".dot/ 900 8192, Files 100 4096, deep/ 700 4096, empty/ 0 4096, total 1700 20480"},
        {earlier, {"cut"}, "Files 5000 12288, total 5000 12288"},
        {later, {}, "Files 11 4096, cut/ 5000 16384, open/ 800 24576, total 5811 45056"},
        {later,
         {"open"},
         ".dot/ 900 8192, Files 100 4096, deep/ 700 8192, empty/ 0 4096, total 1700 24576"},
        {ncdu, {}, "Files 11 4096, cut/ 0 12288, open/ 100 36864, total 111 53248"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(16, 30) + " " + std::to_string(c.path.size()));
        const std::string file = out.Path("gdu.json");
        std::ofstream(file, std::ios::trunc) << c.text;
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(shown(ImportRows(fd, c.path, ".")), c.rows);
        close(fd);
        for (const size_t ceiling : {kKeptCeiling, size_t{1}}) {
            const auto opened = OpenExport({file, {}}, ".", nullptr, nullptr, ceiling);
            ASSERT_TRUE(opened);
            EXPECT_EQ(shown(RowsInExport(*opened->tree, c.path, ".")), c.rows) << ceiling;
        }
    }
}

// A name the export repeats: each row has its own place among its name's, and its step opens
// the folder it stands for, from the kept folders and from the file alike.
TEST(ExportKept, RepeatedNamesEachOpenTheirOwnFolder) {
    TempTree out;
    const std::string file = out.Path("dup.json");
    // As gdu writes "caf\xe9" and "caf\xe8": one replacement character for each.
    std::ofstream(file) << "[1,2,{},[{\"name\":\"/r\"},"
                           "[{\"name\":\"caf\\ufffd\"},{\"name\":\"f\",\"asize\":3000},"
                           "[{\"name\":\"one\"},{\"name\":\"g\",\"asize\":1}]],"
                           "{\"name\":\"caf\\ufffd\",\"asize\":5},"
                           "[{\"name\":\"a\"}],"
                           "[{\"name\":\"caf\\ufffd\"},{\"name\":\"f\",\"asize\":7000},"
                           "[{\"name\":\"two\"},{\"name\":\"g\",\"asize\":2}]]]]";
    const std::string caf = "caf\xef\xbf\xbd";
    const auto rows = [](const ScanResult& r) {
        std::vector<std::tuple<std::string, uint32_t, int64_t>> shown;
        for (const auto& row : r.rows) shown.emplace_back(row.name, row.nth, row.size);
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    using Rows = std::vector<std::tuple<std::string, uint32_t, int64_t>>;
    const Rows top = {{"Files", 0, 5}, {"a", 0, 0}, {caf, 0, 3001}, {caf, 1, 7002}};
    const std::vector<std::pair<std::vector<std::string>, Rows>> want = {
        {{}, top},
        {{caf}, {{"Files", 0, 3000}, {"one", 0, 1}}},
        {{ExportStep(caf, 1)}, {{"Files", 0, 7000}, {"two", 0, 2}}},
        {{ExportStep(caf, 1), "two"}, {{"Files", 0, 2}}},
    };
    for (const size_t ceiling : {kKeptCeiling, size_t{1}}) {
        SCOPED_TRACE(ceiling);
        const auto opened = OpenExport({file, {}}, ".", nullptr, nullptr, ceiling);
        ASSERT_TRUE(opened);
        for (const auto& [path, shown] : want) {
            SCOPED_TRACE(path.size());
            EXPECT_EQ(rows(RowsInExport(*opened->tree, path, ".")), shown);
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(rows(ImportRows(fd, path, ".")), shown);
            close(fd);
        }
        EXPECT_THROW(RowsInExport(*opened->tree, {ExportStep(caf, 2)}, "."), ExportNotFound);
        EXPECT_THROW(RowsInExport(*opened->tree, {ExportStep("a", 1)}, "."), ExportNotFound);
    }
    EXPECT_EQ(FindExportFile(file + "/" + ExportStep(caf, 1) + "/two")->names,
              (std::vector<std::string>{ExportStep(caf, 1), "two"}));
}

// Only a regular file that begins as an export opens; the path may go on below its root.
TEST(ExportKept, WhatOpensAsAnExport) {
    TempTree t, out;
    t.File("a/b/f", 10);
    const std::string file = Export(t, out);
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(out.Path(name)) << text;
        return out.Path(name);
    };
    const std::string text = write("text", "hello");
    const std::string empty = write("empty", "");
    const std::string spaced = write("spaced", " [ 1 ,\n 2, {}, [{\"name\": \"/r\"}]]");
    const std::string other = write("other", "[2, 0, {}, [{\"name\": \"/r\"}]]");
    const std::string cut = write("cut", "[1, 2, {}, [{\"name\": \"/r\"}, {\"name\": \"f\"");
    const std::string fifo = out.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(FindExportFile(file)->names, std::vector<std::string>{});
    EXPECT_EQ(FindExportFile(file + "/a//b/")->names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FindExportFile(file + "/a/./x/../b")->names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FindExportFile(file + "/a/b")->file, file);
    EXPECT_FALSE(FindExportFile(file + "/.."));
    EXPECT_FALSE(FindExportFile(out.root()));
    EXPECT_FALSE(FindExportFile(out.Path("missing/x")));

    for (const std::string& none : {text, empty, other, fifo, out.root()}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(OpenExport({none, {}}, "."));
    }
    EXPECT_TRUE(OpenExport({spaced, {}}, "."));
    EXPECT_THROW(OpenExport({cut, {}}, "."), ExportError);
    EXPECT_THROW(OpenExport({file, {"a", "x"}}, "."), ExportNotFound);
    EXPECT_EQ(OpenExport({file, {"a"}}, ".")->result.rows.at(0).name, "b");
    ScanStop stop;
    stop.Request();
    EXPECT_THROW(OpenExport({file, {}}, ".", &stop), ExportStopped);
}

// When the export was made: the metadata's timestamp, a whole number of seconds; anything else
// there leaves it unknown and the export readable.
TEST(ExportKept, TheMetadataSaysWhenTheExportWasMade) {
    TempTree t, out;
    t.File("a/f", 10);
    const int64_t before = time(nullptr);
    const std::string ours = Export(t, out);
    const int64_t after = time(nullptr);
    const std::optional<uint64_t> made = OpenExport({ours, {}}, ".")->tree->timestamp;
    ASSERT_TRUE(made);
    EXPECT_GE(static_cast<int64_t>(*made), before);
    EXPECT_LE(static_cast<int64_t>(*made), after);

    struct Case {
        const char* metadata;
        std::optional<uint64_t> timestamp;
    };
    const Case cases[] = {
        {R"({"progname":"ncdu","progver":"1.18","timestamp":1700000000})", 1700000000},
        {R"({ "timestamp" : 0 , "progname":"gdu"})", 0},
        {R"({"timestamp":18446744073709551615})", UINT64_MAX},
        {R"({})", std::nullopt},
        {R"({"progname":"x"})", std::nullopt},
        {R"({"timestamp":18446744073709551616})", std::nullopt},
        {R"({"timestamp":1.7e9})", std::nullopt},
        {R"({"timestamp":1700000000.5})", std::nullopt},
        {R"({"timestamp":-1})", std::nullopt},
        {R"({"timestamp":"1700000000"})", std::nullopt},
        {R"({"timestamp":null,"x":{"timestamp":5}})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        const std::string file = out.Path("m.json");
        std::ofstream(file) << "[1,2," << c.metadata
                            << ",\n[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":1}]]";
        const auto opened = OpenExport({file, {}}, ".");
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->tree->timestamp, c.timestamp);
        EXPECT_EQ(opened->result.rows.size(), 1u);
    }
}

}  // namespace
}  // namespace ombrel
