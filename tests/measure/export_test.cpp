// Exports: what a scan writes reads back to the scan's rows, on trees made to break it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "fixture.h"
#include "measure/export/export_kept.h"
#include "measure/export/export_read.h"
#include "measure/export/export_write.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace ombrel {
namespace {

using test::TempTree;

// An anonymous file holding text, at its start.
int MemFile(std::string_view text = {}) {
    const int fd = memfd_create("export", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("memfd");
    return fd;
}

std::string Show(const ScanResult& r) {
    std::ostringstream s;
    s << "total " << r.AllSize << "\n";
    for (const auto& row : r.rows) {
        for (unsigned char c : row.name)
            if (c >= 0x20 && c < 0x7F)
                s << c;
            else
                s << "\\x" << std::hex << int(c) << std::dec;
        s << (row.isFolder ? "/" : "") << " " << row.size << " " << row.hsize << "\n";
    }
    return s.str();
}

// The scan's rows, the export's own rows and the rows read back from it, in listing order.
struct RoundTrip {
    std::string scan, written, read, text;
};
RoundTrip Trip(const std::string& dir, unsigned jobs) {
    RoundTrip t;
    MeasureOptions o;
    o.jobs = jobs;
    t.scan = Show(MeasureScan(dir, GetDirectories(dir), o));
    const int fd = MemFile();
    t.written = Show(WriteExport(dir, fd, "/tmp", "test", o));
    lseek(fd, 0, SEEK_SET);
    t.read = Show(ImportRows(fd));
    struct stat st;
    fstat(fd, &st);
    t.text.resize(static_cast<size_t>(st.st_size));
    EXPECT_EQ(pread(fd, t.text.data(), t.text.size(), 0), static_cast<ssize_t>(t.text.size()));
    close(fd);
    return t;
}

class HostileTree {
public:
    HostileTree(TempTree& t, uint64_t seed) : t_(t), rng_(seed) {}

    void Make() {
        Grow("", 0);
        // Past PATH_MAX below a row: 120 levels of 40 bytes.
        t_.Dir("deep");
        test::MakeDeepChain(t_.Path("deep"), 120, std::string(40, 'd'), 3, false);
        for (auto it = modes_.rbegin(); it != modes_.rend(); ++it)
            chmod(t_.Path(it->first).c_str(), it->second);
    }

private:
    std::string Name(std::set<std::string>& taken) {
        for (;;) {
            std::string name;
            const size_t len = Pick(8) == 0 ? 255 : 1 + Pick(12);
            for (size_t i = 0; i < len; ++i) {
                char c;
                do c = static_cast<char>(1 + Pick(255));
                while (c == '/');
                name += c;
            }
            if (Pick(4) == 0) name[0] = '.';
            if (name != "." && name != ".." && taken.insert(name).second) return name;
        }
    }
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    void Grow(const std::string& rel, int depth) {
        std::set<std::string> taken;
        const size_t entries = Pick(depth == 0 ? 9 : 6);
        const std::string base = rel.empty() ? "" : rel + "/";
        for (size_t i = 0; i < entries; ++i) {
            const std::string p = base + Name(taken);
            switch (Pick(depth < 4 ? 9 : 4)) {
                case 0:
                case 1:
                    t_.File(p, Pick(3) == 0 ? int64_t{1} << (30 + Pick(13)) : Pick(5000));
                    files_.push_back(p);
                    break;
                case 2:
                    t_.Link(p, Pick(2) ? ".." : files_.empty() ? "/" : "x");
                    break;
                case 3:
                    if (files_.empty()) break;
                    t_.HardLink(p, files_[Pick(files_.size())]);
                    break;
                case 4:
                    mkfifo(t_.Path(p).c_str(), 0644);
                    break;
                case 5:  // no right to read, to search, or either
                    t_.Dir(p);
                    Grow(p, depth + 1);
                    modes_.emplace_back(p, std::vector<int>{0, 0111, 0444}[Pick(3)]);
                    break;
                default:
                    t_.Dir(p);
                    if (!dirs_.empty() && Pick(3) == 0)
                        t_.Link(p + "/up",
                                std::string(t_.root()) + "/" + dirs_[Pick(dirs_.size())]);
                    dirs_.push_back(p);
                    Grow(p, depth + 1);
            }
        }
    }

    TempTree& t_;
    std::mt19937_64 rng_;
    std::vector<std::string> files_, dirs_;
    std::vector<std::pair<std::string, int>> modes_;
};

// Any byte in names, links to folders, files and up the tree, hard links, unreadable
// folders, dot folders everywhere, a path past PATH_MAX: the export gives the scan's rows.
TEST(Export, RandomHostileTreesReadBackToTheScansRows) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        TempTree t;
        HostileTree(t, seed).Make();
        const int status = test::InChild([&] {
            test::DropPrivileges();
            for (unsigned jobs : {1u, 6u}) {
                const RoundTrip r = Trip(t.root(), jobs);
                if (r.scan != r.written || r.scan != r.read) {
                    std::fprintf(stderr, "seed %llu jobs %u\nscan:\n%swritten:\n%sread:\n%s",
                                 static_cast<unsigned long long>(seed), jobs, r.scan.c_str(),
                                 r.written.c_str(), r.read.c_str());
                    return 1;
                }
            }
            return 0;
        });
        EXPECT_EQ(status, 0) << "seed " << seed;
    }
}

// A folder listed, then replaced by a link or a file before it is opened: the export marks it
// read_error, so it names it as the rows read from the file do; one removed is simply gone.
TEST(Export, FolderReplacedBeforeItIsOpenedIsNamedAsTheFileMarksIt) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> replace;
        bool named;
    } cases[] = {
        {"a link", [](const std::string& p) { EXPECT_EQ(symlink(".", p.c_str()), 0); }, true},
        {"a file", [](const std::string& p) { close(creat(p.c_str(), 0644)); }, true},
        {"nothing", [](const std::string&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.File("r/a/b/x", 10);
        t.File("r/a/c/x", 20);
        MeasureOptions o;
        o.jobs = 1;
        // b and c are both listed in a; whichever is opened first replaces the other.
        std::string replaced;
        o.onFolder = [&](std::string_view name) {
            if (!replaced.empty() || (name != "b" && name != "c")) return;
            replaced = t.Path(name == "b" ? "r/a/c" : "r/a/b");
            test::RemoveTree(replaced);
            c.replace(replaced);
        };
        const int fd = MemFile();
        const ScanResult written = WriteExport(t.root(), fd, "/tmp", "test", o);
        lseek(fd, 0, SEEK_SET);
        const ScanResult read = ImportRows(fd);
        close(fd);
        ASSERT_FALSE(replaced.empty());
        EXPECT_EQ(written.unreadable, c.named ? 1 : 0);
        EXPECT_EQ(read.unreadable, written.unreadable);
        if (!c.named || written.firstUnreadable.empty() || read.firstUnreadable.empty()) continue;
        EXPECT_EQ(written.firstUnreadable[0].path, replaced);
        EXPECT_NE(written.firstUnreadable[0].error, 0);  // the system's reason
        EXPECT_TRUE(read.firstUnreadable[0].path.ends_with(replaced.substr(t.root().size())));
    }
}

// Pseudo file systems are recorded as excluded and not entered: below the root, and as the
// root itself, where the listing's folders still give rows.
TEST(Export, PseudoFileSystemsAreExcluded) {
    TempTree t;
    t.Dir("a/p");
    t.File("a/f", 4);
    const int status = test::InChild([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        if (mount("proc", t.Path("a/p").c_str(), "proc", 0, nullptr) != 0) return 3;
        const RoundTrip r = Trip(t.root(), 2);
        const bool excluded =
            r.text.find("{\"name\":\"p\",\"excluded\":\"kernfs\"}") != std::string::npos;
        return r.scan == "total 4\na/ 4 4 Bytes\n" && r.read == r.scan && excluded ? 0 : 1;
    });
    if (status == 77) GTEST_SKIP() << "no right to mount here";
    EXPECT_EQ(status, 0);
    const RoundTrip sys = Trip("/sys", 2);
    EXPECT_NE(sys.scan.find("kernel/ 0"), std::string::npos) << sys.scan;
    EXPECT_EQ(sys.written, sys.scan);
    EXPECT_EQ(sys.read, sys.scan);
}

// Each folder's info is its own, as a look at its name gives it: for the folders that cannot
// be opened too (their parent's descriptor long closed: each is an only child), a mount
// point's with its device; one that cannot be looked at has none.
TEST(Export, FoldersCarryTheirOwnFigures) {
    TempTree t;
    t.File("open/f", 10);
    t.Dir("open/empty");
    t.Dir("a/b/locked/in");
    t.Dir("search-only/in");
    t.Dir("list-only/in");
    t.Dir("mnt");
    const auto info = [&](const std::string& rel, const std::string& more) {
        struct stat st;
        EXPECT_EQ(lstat(t.Path(rel).c_str(), &st), 0) << rel;
        std::string dev;
        struct stat parent;
        stat((t.Path(rel) + "/..").c_str(), &parent);
        if (st.st_dev != parent.st_dev) dev = ",\"dev\":" + std::to_string(st.st_dev);
        return "[{\"name\":\"" + rel.substr(rel.rfind('/') + 1) +
               "\",\"asize\":" + std::to_string(st.st_size) +
               ",\"dsize\":" + std::to_string(st.st_blocks * 512) + dev +
               ",\"ino\":" + std::to_string(st.st_ino) +
               ",\"mtime\":" + std::to_string(st.st_mtim.tv_sec) + more;
    };
    const int status = test::InChild([&] {
        const bool mounted = unshare(CLONE_NEWNS) == 0 &&
                             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             mount("tmpfs", t.Path("mnt").c_str(), "tmpfs", 0, "size=64k") == 0;
        chmod(t.Path("a/b/locked").c_str(), 0);
        chmod(t.Path("search-only").c_str(), 0111);
        chmod(t.Path("list-only").c_str(), 0444);
        const std::string readError = ",\"read_error\":true}]";
        std::vector<std::string> want = {
            info("open", "},\n"),
            info("open/empty", "}]"),
            info("a", "},\n"),
            info("a/b", "},\n"),
            info("a/b/locked", readError),
            info("search-only", readError),
            info("list-only", "},\n[{\"name\":\"in\"" + readError + "]"),
        };
        if (mounted) want.push_back(info("mnt", "}]"));
        test::DropPrivileges();
        int missing = 0;
        for (unsigned jobs : {1u, 6u}) {
            const std::string text = Trip(t.root(), jobs).text;
            for (const std::string& w : want)
                if (text.find(w) == std::string::npos) {
                    std::fprintf(stderr, "jobs %u: no %s in\n%s\n", jobs, w.c_str(), text.c_str());
                    ++missing;
                }
        }
        return missing;
    });
    EXPECT_EQ(status, 0);
}

// Every figure is written in full at each count of digits, up to the largest a file can have.
TEST(Export, FiguresKeepEveryDigit) {
    const std::string tmpfs = test::TmpfsFolder();
    TempTree t(tmpfs);
    std::vector<int64_t> sizes = {0, 7, 10, 99, 100, 999, 1000, 9999, 10000, 123456, 99999999,
                                  100000000, 1234567890123};
    if (!tmpfs.empty())
        for (int64_t s : {int64_t{9999999999999999}, int64_t{10000000000000000}, INT64_MAX})
            sizes.push_back(s);
    for (int64_t s : sizes) t.File("f" + std::to_string(s), s);
    const std::string text = Trip(t.root(), 2).text;
    for (int64_t s : sizes)
        EXPECT_NE(text.find("{\"name\":\"f" + std::to_string(s) + "\",\"asize\":" +
                            std::to_string(s) + ",\"dsize\":"),
                  std::string::npos)
            << s;
}

// The export's text with its time stamp taken out.
std::string ExportText(const std::string& dir, const std::string& spoolDir, size_t memory) {
    const int fd = MemFile();
    MeasureOptions o;
    o.jobs = 1;  // one stream: it outgrows its first block
    WriteExport(dir, fd, spoolDir, "test", o, memory);
    struct stat st;
    fstat(fd, &st);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
    const size_t at = text.find("\"timestamp\":");
    return text.erase(at, text.find('}', at) - at);
}

// What does not fit the spool's memory goes to a file, read back in its place; where no file
// can be made or written, it stays in memory. The export is the same text in every case.
TEST(Export, SpoolPastItsMemoryGivesTheSameExportWhereverItGoes) {
    TempTree t, spool;
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 900; ++f)
            t.File("d" + std::to_string(d) + "/sub/" + std::string(60, 'n') + std::to_string(f), f);
    const std::string want = ExportText(t.root(), spool.root(), ExportSpool::kMemory);
    ASSERT_GT(want.size(), size_t{600} << 10);
    EXPECT_EQ(ExportText(t.root(), spool.root(), 0), want) << "in a file";
    EXPECT_EQ(ExportText(t.root(), spool.Path("none"), 0), want) << "no such folder";
    EXPECT_EQ(ExportText(t.root(), "", 0), want) << "no folder at all";
    const int status = test::InChild([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        if (mount("tmpfs", spool.root().c_str(), "tmpfs", 0, "size=64k") != 0) return 3;
        if (ExportText(t.root(), spool.root(), 0) != want) return 1;  // fills up
        if (mount(nullptr, spool.root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 4;
        return ExportText(t.root(), spool.root(), 0) == want ? 0 : 2;  // read only
    });
    if (status == 77) GTEST_SKIP() << "no right to mount here: full and read-only spools untried";
    EXPECT_EQ(status, 0);
}

// A stop ends the read of a file of few folders and many files long before its end: here, a
// stop asked for by the handler once it has seen 100 of 120,000 files.
TEST(Export, StopEndsTheReadOfAFewFolderFileEarly) {
    std::string text = "[1,2,{},\n[{\"name\":\"/r\"}";
    for (int d = 0; d < 4; ++d) {
        text += ",\n[{\"name\":\"d" + std::to_string(d) + "\"}";
        for (int f = 0; f < 30000; ++f)
            text += ",\n{\"name\":\"f" + std::to_string(f) + "\",\"asize\":1}";
        text += "]";
    }
    text += "]]\n";
    struct Counting : ExportHandler {
        ScanStop stop;
        uint64_t items = 0;
        void Enter(const ExportEntry&) override {}
        void Item(const ExportEntry&) override {
            if (++items == 100) stop.Request();
        }
        void Leave() override {}
    } handler;
    const int fd = MemFile(text);
    EXPECT_THROW(ReadExport(fd, handler, &handler.stop), ExportStopped);
    close(fd);
    EXPECT_LT(handler.items, 100u + (64u << 10) / 20) << "read on after the stop";
}

// Rows for a folder inside the export are the scan's rows there.
TEST(Export, RowsOfAFolderInsideTheExport) {
    TempTree t;
    test::MakeRuleTree(t);
    t.File("a/b/c/f", 5);
    t.File("a/b/.hid/g", 6);
    const int fd = MemFile();
    WriteExport(t.root(), fd, "/tmp", "test");
    for (const std::vector<std::string>& path :
         {std::vector<std::string>{"a"}, {"a", "b"}, {".cache"}}) {
        lseek(fd, 0, SEEK_SET);
        std::string dir = t.root();
        for (const auto& n : path) dir += "/" + n;
        EXPECT_EQ(Show(ImportRows(fd, path)), Show(MeasureScan(dir, GetDirectories(dir)))) << dir;
    }
    lseek(fd, 0, SEEK_SET);
    EXPECT_THROW(ImportRows(fd, {"nowhere"}), ExportError);
    close(fd);
}

ScanResult Import(std::string_view text) {
    const int fd = MemFile(text);
    try {
        ScanResult r = ImportRows(fd);
        close(fd);
        return r;
    } catch (...) {
        close(fd);
        throw;
    }
}

// Small exports as the peers write them, made by hand from the format's description.
TEST(Export, PeersExportsReadToTheRows) {
    // ncdu 1.x, extended mode: hard links counted per name, a peer's link gives no row,
    // excluded folders give rows, dot folders below a row count nothing, escapes decoded.
    const std::string ncdu =
        "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1700000000},\n"
        "[{\"name\":\"/srv\",\"asize\":4096,\"dsize\":4096,\"dev\":2049,\"uid\":0,\"gid\":0,"
        "\"mode\":16877,\"mtime\":1700000000},\n"
        "[{\"name\":\"data\",\"asize\":4096,\"dsize\":4096},\n"
        "{\"name\":\"a\",\"asize\":1000,\"dsize\":4096,\"ino\":12,\"hlnkc\":true,\"nlink\":2},\n"
        "{\"name\":\"b\",\"asize\":1000,\"dsize\":4096,\"ino\":12,\"hlnkc\":true,\"nlink\":2},\n"
        "[{\"name\":\".git\",\"asize\":4096,\"dsize\":4096},{\"name\":\"pack\",\"asize\":777}],\n"
        "[{\"name\":\"locked\",\"asize\":4096,\"dsize\":4096,\"read_error\":true}],\n"
        "{\"name\":\"pipe\",\"notreg\":true}],\n"
        "{\"name\":\"proc\",\"excluded\":\"kernfs\"},\n"
        "{\"name\":\"mnt\",\"excluded\":\"otherfs\"},\n"
        "{\"name\":\"skip.iso\",\"excluded\":\"pattern\"},\n"
        "{\"name\":\"latest\",\"asize\":4,\"notreg\":true},\n"
        "[{\"name\":\"caf\\u00e9 \\ud83d\\ude00\\t\\\"q\\\"\\\\\",\"asize\":4096},"
        "{\"name\":\"\xff\xfe raw\",\"asize\":12}],\n"
        "{\"name\":\"loose\",\"asize\":5,\"dsize\":4096,\"uid\":1000,\"mtime\":1700000001}]]\n";
    EXPECT_EQ(Show(Import(ncdu)),
              "total 2017\n"
              "data/ 2000 1.95 KB\n"
              "proc/ 0 0 Bytes\n"
              "mnt/ 0 0 Bytes\n"
              "caf\\xc3\\xa9 \\xf0\\x9f\\x98\\x80\\x9\"q\"\\/ 12 12 Bytes\n"
              "Files 5 5 Bytes\n");
    // gdu: no sizes on folders, mtime everywhere, links as notreg, no dsize on some files.
    const std::string gdu =
        "[1,2,{\"progname\":\"gdu\",\"progver\":\"v5.22.0\",\"timestamp\":1700000000},\n"
        "[{\"name\":\"/home/u\",\"mtime\":1700000000},\n"
        "[{\"name\":\"src\",\"mtime\":1700000000},\n"
        "{\"name\":\"main.go\",\"asize\":2048,\"dsize\":4096,\"mtime\":1700000000},\n"
        "{\"name\":\"hard\",\"asize\":10,\"mtime\":1700000000,\"ino\":7,\"hlnkc\":true},\n"
        "[{\"name\":\"empty\",\"mtime\":1700000000}\n]],\n"
        "{\"name\":\"link\",\"asize\":3,\"mtime\":1700000000,\"notreg\":true},\n"
        "{\"name\":\"notes.txt\",\"asize\":600,\"mtime\":1700000000}]]\n";
    EXPECT_EQ(Show(Import(gdu)), "total 2658\nsrc/ 2058 2.01 KB\nFiles 600 600 Bytes\n");
}

// Every fault stops reading at its byte, with no rows; every cut of a valid file too.
TEST(Export, MalformedFilesStopWhereTheyGoWrong) {
    // '@' marks where reading must stop; it is taken out before reading.
    const std::string head = "[1,2,{},\n[{\"name\":\"/r\"},\n";
    const std::vector<std::string> cases = {
        "@",
        "@{}",
        "[@2,0,{},[{\"name\":\"/r\"}]]",
        "[1,0,@[],[{\"name\":\"/r\"}]]",
        "[1,0,{},[{\"name\":\"/r\"}]]@x",
        "[1,0,{\"timestamp\":@1.},[{\"name\":\"/r\"}]]",
        "[1,0,{\"timestamp\":1@],[{\"name\":\"/r\"}]]",
        "[1,0,{},[{\"name\":\"/r\"}]]@[]",
        "[1,0,{},[@{\"name\":\"\"}]]",
        head + "@{\"asize\":1}]]",
        head + "@{\"name\":\"a/b\"}]]",
        head + "@{\"name\":\"..\"}]]",
        head + "@{\"name\":\"\"}]]",
        head + "@{\"name\":\"a\\u0000\"}]]",
        head + "{\"name\":@1}]]",
        head + "{\"name\":\"a\",\"asize\":@-1}]]",
        head + "{\"name\":\"a\",\"asize\":@1.5}]]",
        head + "{\"name\":\"a\",\"asize\":@18446744073709551616}]]",
        head + "{\"name\":\"a\",\"asize\":@01}]]",
        head + "{\"name\":\"a\",\"hlnkc\":@1}]]",
        head + "{\"name\":\"a@\x01\"}]]",
        head + "{\"name\":\"a\\@x\"}]]",
        head + "{\"name\":\"a\\u12@g4\"}]]",
        head + "{\"name\":\"a\",@}]]",
        head + "{\"name\":\"a\"}]@",
        head + "{\"name\":\"a\"},@]]",
        head + "{\"name\":\"a\",\"x\":[[[@}]]",
        head + "{\"name\":\"a\",\"x\":" + std::string(1024, '[') + "@[}]]",
        head + "[@]]]",
        head + "{\"name\":\"a\",\"x\":nul@]]",
    };
    for (std::string text : cases) {
        const size_t offset = text.find('@');
        text.erase(offset, 1);
        try {
            Import(text);
            ADD_FAILURE() << "read: " << text.substr(0, 80);
        } catch (const ExportError& e) {
            EXPECT_EQ(e.offset(), offset) << text.substr(0, 80) << ": " << e.what();
        }
    }
    const std::string valid = head + "{\"name\":\"a\",\"x\":[1,{\"y\":null}],\"asize\":3}]]";
    EXPECT_EQ(Import(valid).AllSize, 3);
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        try {
            Import(valid.substr(0, cut));
            ADD_FAILURE() << "read a file cut at " << cut;
        } catch (const ExportError& e) {
            EXPECT_EQ(e.offset(), cut);
        }
    }
}

// Mutations of real exports: each reads to rows or stops with an ExportError, nothing else,
// both as rows and as the folders the window keeps of it. Names past any file system's, at the
// edge of what the kept folders hold, are among them.
TEST(Export, MutatedExportsNeverCrashNorHang) {
    TempTree t;
    test::MakeRuleTree(t);
    HostileTree(t, 99).Make();
    std::string valid = Trip(t.root(), 2).text;
    const std::string longName(65536, 'n');
    const size_t rootEnd = valid.find('}', valid.find("\n[{")) + 1;
    valid.insert(rootEnd, ",\n[{\"name\":\"" + longName + "x\"},{\"name\":\"" +
                              longName.substr(1) + "\",\"asize\":5}]");
    ASSERT_EQ(Import(valid).rows.at(0).name, longName + "x");
    const auto open = [](const std::string& text) {
        const int fd = MemFile(text);
        try {
            OpenExport({"/proc/self/fd/" + std::to_string(fd), {}}, ".");
            close(fd);
        } catch (...) {
            close(fd);
            throw;
        }
    };
    std::mt19937_64 rng(7);
    const auto pick = [&](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    const std::string tokens[] = {"[",    "]",    "{",  "}",   ",",
                                  ":",    "\"",   "\\", "\\u", "\\ud800",
                                  "true", "null", "-",  "1e9", "99999999999999999999",
                                  "\xff", longName};
    int read = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s = valid;
        for (size_t k = 1 + pick(4); k > 0; --k) {
            const size_t at = pick(s.size());
            switch (pick(4)) {
                case 0:
                    s[at] = static_cast<char>(pick(256));
                    break;
                case 1:
                    s.erase(at, 1 + pick(40));
                    break;
                case 2:
                    s.insert(at, tokens[pick(std::size(tokens))]);
                    break;
                default:
                    s.insert(at, s.substr(pick(s.size()), pick(200)));
                    break;
            }
        }
        try {
            Import(s);
            ++read;
        } catch (const ExportError&) {
            ++refused;
        }
        try {
            open(s);
        } catch (const ExportError&) {
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(read + refused, 3000);
}

}  // namespace
}  // namespace ombrel
