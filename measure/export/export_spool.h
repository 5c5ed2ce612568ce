#pragma once
// Where a parallel export keeps what its workers found until the whole tree is known. JSON
// nests a folder's entries inside it, but the walk reads folders in any order on any worker;
// so each worker appends one record per folder to a stream of its own (the folder's own info,
// its files in the short form of export_entry.h, other entries as text, and for each subfolder
// a reference by number), and a table in memory maps each folder's number to its record. Once
// the walk has ended, Assemble follows the references depth first and writes the nested
// document, making the files' text as it goes.
//
// The streams are blocks in memory. Past a bound on the memory they hold, a worker moves its
// full blocks to one unnamed file in the spool's folder, made when first needed, and Assemble
// reads them back from there. Where that file cannot be made or written (a read-only or full
// folder, no descriptor left), the blocks stay in memory: the export goes on, only larger.
#include <sys/uio.h>

#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "measure/export/export_entry.h"

namespace ombrel {

// Buffered writes to a descriptor; failures throw std::system_error. Short pieces are copied
// into a buffer; long ones the caller keeps as they are until the next Flush are not: they go
// out with the buffered ones in one writev.
class FdWriter {
public:
    static constexpr size_t kSize = 256 << 10;

    explicit FdWriter(int fd);
    // s is copied, or written before the call returns.
    void Write(std::string_view s) {
        if (s.size() <= kSize - used_ && Extends()) {  // the buffer's last piece grows
            std::memcpy(buf_.get() + used_, s.data(), s.size());
            iov_.back().iov_len += s.size();
            used_ += s.size();
            return;
        }
        WriteElse(s);
    }
    // s stays as it is until the next Flush.
    void Refer(std::string_view s) {
        if (s.size() < kRefer) return Write(s);
        if (iov_.size() == kPieces) Flush();
        iov_.push_back({const_cast<char*>(s.data()), s.size()});
    }
    // Room for n bytes (at most kSize); Used(k) then writes the first k of them.
    char* Room(size_t n) {
        if (n > kSize - used_ || (iov_.size() == kPieces && !Extends())) Flush();
        return buf_.get() + used_;
    }
    void Used(size_t k) {
        if (Extends())
            iov_.back().iov_len += k;
        else
            iov_.push_back({buf_.get() + used_, k});
        used_ += k;
    }
    void Flush();

private:
    void WriteElse(std::string_view s);
    bool Extends() const {
        return !iov_.empty() &&
               static_cast<char*>(iov_.back().iov_base) + iov_.back().iov_len == buf_.get() + used_;
    }
    static constexpr size_t kRefer = 256;
    static constexpr size_t kPieces = 1024;  // IOV_MAX
    int fd_;
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
    std::vector<iovec> iov_;
};

class ExportSpool {
public:
    // kGone: listed, and gone before it was looked at; it is left out.
    enum Status : uint8_t { kMissing = 0, kRead, kPartial, kUnreadable, kNotWalked, kGone };
    // What the streams hold in memory at most: past it the file costs less than touching new
    // memory.
    static constexpr size_t kMemory = 1 << 20;

    // Streams for `slots` workers (at most 64); the file, when one is needed, goes in dir.
    ExportSpool(std::string dir, unsigned slots, size_t memory = kMemory);
    ~ExportSpool();
    ExportSpool(const ExportSpool&) = delete;
    ExportSpool& operator=(const ExportSpool&) = delete;

    // One worker slot's record, item by item; only that slot's worker calls these.
    uint64_t Tell(unsigned slot) const;  // where the next item goes
    // Text that follows text extends it: one item for many entries.
    void Text(unsigned slot, std::string_view text);
    // Where a slot's files go, held by the slot's worker beside its own figures: at every file
    // it touches that line and the block, and no other of the spool's.
    struct EntryCursor {
        char* at = nullptr;
        char* end = nullptr;
    };
    // From now on the slot's open block is told through c.
    void Attach(unsigned slot, EntryCursor* c);
    // Room for a file's entry (export_entry.h) of n bytes at most, at c, the slot's cursor;
    // EntryDone(c, end) then keeps what was written up to end.
    char* EntryRoom(unsigned slot, EntryCursor& c, size_t n) {
        if (static_cast<size_t>(c.end - c.at) > n) [[likely]] {
            *c.at = kEntryItem;
            return c.at + 1;
        }
        return EntryRoomNew(slots_[slot], n);
    }
    static void EntryDone(EntryCursor& c, char* end) { c.at = end; }
    // A record below the root begins with the rest of its folder's info keys (after the name);
    // an unreadable folder's record is that alone.
    void Info(unsigned slot, std::string_view info);
    // A subfolder: its number and its name as a JSON string.
    void Child(unsigned slot, uint64_t id, std::string_view name);
    void End(unsigned slot);

    // Any thread, once per folder number.
    void SetFolder(uint64_t id, uint64_t where, Status status);

    // After the walk: the root folder `id` (its record without info) as a whole array, and
    // everything below it.
    void Assemble(uint64_t id, std::string_view name, std::string_view info, FdWriter& out);

    uint64_t SpilledBytes() const { return spillEnd_.load(std::memory_order_relaxed); }

private:
    struct Block {
        char* mem = nullptr;  // null once in the file
        uint64_t fileAt = 0;
        uint32_t used = 0;
        uint32_t cap = 0;
    };
    struct alignas(64) Slot {  // lines of its own: its worker writes it at every folder
        std::vector<Block> blocks;  // the last one open: how much it holds is cursor->at
        size_t spilled = 0;  // blocks before this one are in the file or could not go there
        EntryCursor own;
        EntryCursor* cursor = &own;
        char* runHead = nullptr;  // of the text run that text written at runEnd extends
        char* runEnd = nullptr;
        uint32_t runLen = 0;
        Slot() = default;
        Slot(const Slot&) = delete;  // the cursor may point into it
    };
    static constexpr char kEntryItem = 'F';
    char* TextRoom(Slot& s, size_t n);
    char* EntryRoomNew(Slot& s, size_t n);
    static void StartRun(Slot& s);
    static void Close(Slot& s);
    char* Room(Slot& s, size_t n);
    void NewBlock(Slot& s, size_t n);
    void Spill(Slot& s);
    bool OpenFile();
    char* TakeBlock(size_t cap);
    void GiveBlock(char* mem, size_t cap);
    uint64_t& Entry(uint64_t id);
    uint64_t Folder(uint64_t id) const;

    const std::string dir_;
    const size_t memory_;
    std::vector<Slot> slots_;
    std::atomic<size_t> held_{0};  // bytes of blocks in memory
    std::mutex mu_;                // the file and the free blocks
    int fd_ = -1;
    bool noFile_ = false;  // the file failed for good
    std::atomic<uint64_t> spillEnd_{0};
    std::vector<char*> free_;
    static constexpr unsigned kChunkBits = 16, kChunks = 1 << 14;
    std::unique_ptr<std::atomic<uint64_t*>[]> table_;
};

}  // namespace ombrel
