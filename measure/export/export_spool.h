#pragma once
// Where a parallel export keeps what its workers found until the whole tree is known. JSON
// nests a folder's entries inside it, but the walk reads folders in any order on any worker;
// so each worker appends one record per folder to a temporary file of its own (its entries'
// text, and for each subfolder a reference by number), and an index file maps each folder's
// number to its record. Once the walk has ended, Assemble follows the references depth first
// and writes the nested document. Memory stays a buffer per worker and one small frame per
// level of depth, whatever the tree holds; the disk holds about the export's size once more,
// next to the export (or in TMPDIR for standard output), in unnamed files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// Buffered writes to a descriptor; failures throw std::system_error.
class FdWriter {
public:
    explicit FdWriter(int fd) : fd_(fd) { buf_.reserve(kSize); }
    void Write(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kSize) Flush();
    }
    void Flush();

private:
    static constexpr size_t kSize = 1 << 20;
    int fd_;
    std::string buf_;
};

class ExportSpool {
public:
    enum Status : uint8_t { kMissing = 0, kRead, kPartial, kUnreadable, kNotWalked };

    // Temporary files in dir for `slots` workers; throws std::system_error.
    ExportSpool(const std::string& dir, unsigned slots);
    ~ExportSpool();
    ExportSpool(const ExportSpool&) = delete;
    ExportSpool& operator=(const ExportSpool&) = delete;

    // One worker slot's record, item by item; only that slot's worker calls these.
    uint64_t Tell(unsigned slot) const;  // where the next item goes
    void Text(unsigned slot, std::string_view text);
    // A subfolder: its number, its name as a JSON string, the rest of its info's keys.
    void Child(unsigned slot, uint64_t id, std::string_view name, std::string_view info);
    void End(unsigned slot);

    // Any thread, once per folder number.
    void SetFolder(uint64_t id, uint64_t where, Status status);

    // After the walk: the folder `id` as a whole array, and everything below it.
    void Assemble(uint64_t id, std::string_view name, std::string_view info, FdWriter& out);

private:
    struct Slot {
        int fd = -1;
        uint64_t written = 0;
        std::string buf;
    };
    void Put(Slot& s, std::string_view bytes);
    void FlushSlot(Slot& s);
    struct IndexEntry {
        uint64_t where;
        uint8_t status;
    };
    IndexEntry Folder(uint64_t id) const;
    void Close();

    std::vector<Slot> slots_;
    int index_ = -1;
};

}  // namespace ombrel
