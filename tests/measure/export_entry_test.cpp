// A file's entry kept in its short form and written later gives the text the plain way gives:
// every size of number, every byte of a name at every place in its 16-byte steps.
#include "measure/export/export_entry.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "measure/export/export_spool.h"

namespace ombrel {
namespace {

struct Facts {
    std::string name;
    uint8_t flags = 0;
    uint64_t asize = 0, blocks = 0, ino = 0, nlink = 1, dev = 0, mtime = 0;
};

std::string Plain(const Facts& f) {
    std::string t = ",\n{\"name\":";
    AppendJsonString(t, f.name);
    t += ",\"asize\":" + std::to_string(f.asize) + ",\"dsize\":" + std::to_string(f.blocks * 512);
    if (f.flags & entry::kDev) t += ",\"dev\":" + std::to_string(f.dev);
    t += ",\"ino\":" + std::to_string(f.ino) + ",\"mtime\":" + std::to_string(f.mtime) +
         ",\"nlink\":" + std::to_string(f.nlink);
    if (f.nlink > 1) t += ",\"hlnkc\":true";
    if (f.flags & entry::kNotReg) t += ",\"notreg\":true";
    if (f.flags & entry::kFolderLink) t += ",\"ombrel_folder\":true";
    return t + "}";
}

// Kept, then written, each with nothing but the room and slack the callers give.
std::string Kept(const Facts& f) {
    std::vector<char> item(entry::kItemMax + f.name.size() + entry::kSlack);
    const char* end = entry::PutItem(item.data(), f.name, f.flags, f.asize, f.blocks, f.ino,
                                     f.nlink, f.dev, f.mtime);
    const char* at = item.data();
    const entry::Head h = entry::GetHead(at);
    std::string text(JsonStringRoom(h.nameLength) + entry::kTextMax + entry::kSlack, '\0');
    text.resize(static_cast<size_t>(entry::PutText(text.data(), at, h) - text.data()));
    EXPECT_EQ(at, end) << "read to where it was written";
    return text;
}

TEST(ExportEntry, NumbersOfEverySizeComeBackExact) {
    const uint64_t edges[] = {0,
                              1,
                              9,
                              10,
                              99,
                              255,
                              256,
                              65535,
                              65536,
                              99999999,
                              100000000,
                              0xFFFFFFFF,
                              0x100000000,
                              9999999999999999,
                              UINT64_MAX / 512,
                              UINT64_MAX};
    for (uint64_t v : edges) {
        Facts f{"n", 0, v, v / 512, v, 1, 0, v};
        EXPECT_EQ(Kept(f), Plain(f)) << v;
        f.nlink = v;
        f.flags = entry::kDev;
        f.dev = v;
        EXPECT_EQ(Kept(f), Plain(f)) << v;
    }
    for (int flags : {int{entry::kNotReg}, int{entry::kFolderLink}, entry::kNotReg | entry::kDev}) {
        const Facts f{"x", static_cast<uint8_t>(flags), 7, 8, 9, 3, 4};
        EXPECT_EQ(Kept(f), Plain(f)) << int(flags);
    }
}

TEST(ExportEntry, NamesOfEveryLengthAndByteComeBackExact) {
    for (size_t len : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 254, 255, 256, 300}) {
        std::string name(len, 'a');
        for (size_t i = 0; i < len; ++i) name[i] = static_cast<char>('a' + i % 26);
        EXPECT_EQ(Kept({name, 0, 1, 1, 1, 1, 0}), Plain({name, 0, 1, 1, 1, 1, 0})) << len;
        // Each byte that is escaped, and a few that are not, first, last and past a step.
        for (size_t at : {size_t{0}, len / 2, size_t{15}, size_t{16}, len - 1}) {
            if (len == 0 || at >= len) continue;
            for (int b :
                 {0x01, 0x08, 0x0A, 0x1F, 0x20, int{'"'}, int{'\\'}, 0x7F, 0x80, 0xE9, 0xFF}) {
                std::string n = name;
                n[at] = static_cast<char>(b);
                const Facts f{n, 0, 5, 0, 6, 1, 0};
                EXPECT_EQ(Kept(f), Plain(f)) << len << " " << at << " " << b;
            }
        }
    }
}

// Through the spool: entries spread over many folders' runs, with text between them, in memory
// and read back from its file, and a name longer than the writer takes at once.
TEST(ExportEntry, SpoolWritesKeptEntriesAsTheyWere) {
    std::vector<Facts> files;
    for (int i = 0; i < 40000; ++i)  // past one block
        files.push_back(
            {"f" + std::to_string(i), 0, uint64_t(i) * 1000003, uint64_t(i), uint64_t(i)});
    files.push_back({std::string(90000, 'L'), 0, 1, 2, 3});
    for (size_t memory : {size_t{64} << 20, size_t{0}}) {
        ExportSpool spool("/tmp", 1, memory);
        std::string want = "[{\"name\":\"r\"}";
        spool.SetFolder(0, spool.Tell(0), ExportSpool::kRead);
        ExportSpool::EntryCursor cursor;
        spool.Attach(0, &cursor);
        for (size_t i = 0; i < files.size(); ++i) {
            const Facts& f = files[i];
            char* p = spool.EntryRoom(0, cursor, entry::kItemMax + f.name.size());
            ExportSpool::EntryDone(cursor, entry::PutItem(p, f.name, f.flags, f.asize, f.blocks,
                                                          f.ino, f.nlink, f.dev, f.mtime));
            want += Plain(f);
            if (i % 997 == 0) {  // text between files: a run of its own, not one before them
                for (const char* t : {",\n{\"name\":\"t\"}", ",\n{\"name\":\"u\"}"}) {
                    spool.Text(0, t);
                    want += t;
                }
            }
        }
        spool.End(0);
        want += "]";
        const int fd = memfd_create("out", 0);
        FdWriter out(fd);
        spool.Assemble(0, "\"r\"", "", out);
        out.Flush();
        std::string got(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
        close(fd);
        EXPECT_EQ(got, want) << "memory " << memory;
        if (memory == 0) {
            EXPECT_GT(spool.SpilledBytes(), 0u);
        }
    }
}

}  // namespace
}  // namespace ombrel
