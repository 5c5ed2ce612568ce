/*
 * Workers append tagged items to per-slot streams of blocks, and a single pass later joins the
 * records into nested JSON. Each append asks for room at the slot's cursor; when the open block is
 * full, NewBlock starts another, first spilling that slot's blocks to a shared file if the memory
 * bound would be passed. A table from folder number to a packed 64-bit place ties the streams
 * together. Appending takes no lock, so a slot belongs to one thread, and Assemble may run only
 * once the workers are done. FdWriter gathers its output into writev calls.
 */
#include "measure/export/export_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "measure/fs/replace_file.h"

namespace ombrel {
namespace {

constexpr size_t kBlock = 64 << 10;
constexpr size_t kFreeBlocks = 16;
// A record's place: the slot, the block in the slot's stream, the byte in the block.
constexpr unsigned kSlotShift = 55, kBlockShift = 32, kStatusShift = 61;
// 23 bits, so block indices run up to 8388607. The slot has the six bits from 55 to 60, which
// gives 64 slots, and the folder's status the three above them.
constexpr uint64_t kBlockMask = (uint64_t{1} << (kSlotShift - kBlockShift)) - 1;
constexpr uint64_t kWhereMask = (uint64_t{1} << kStatusShift) - 1;
constexpr char kText = 'T', kInfo = 'I', kChild = 'C', kEnd = 'E';
// A text or info item is a tag byte and a 4-byte length; a child is a tag byte, an 8-byte folder
// number and a 4-byte name length. The bytes themselves follow.
constexpr size_t kTextHead = 5, kChildHead = 13;
constexpr size_t kTextBatch = 64 << 10;  // of entries' text, written at once

[[noreturn]] void Throw(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Failure is returned, not thrown, so that Spill can keep the block in memory and the export can
// go on.
bool WriteAllAt(int fd, const char* p, size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) Throw("write");
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// pread leaves the file offset alone. A zero return is the end of the file: fewer bytes are there
// than the block was recorded with.
void ReadAt(int fd, char* p, size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) Throw("spool read");
        if (r == 0) throw std::runtime_error("export spool: record cut short");
        p += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
}

// Items are packed with no padding, so a number may lie at any address; memcpy reads it without
// needing alignment.
template <class T>
T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

FdWriter::FdWriter(int fd) : fd_(fd), buf_(new char[kSize]) { iov_.reserve(kPieces); }

// Write's slow path: the buffer is too full, or its end is not the last piece. With 100 bytes
// buffered and a 300-byte piece referred to, a further 10 bytes become a third piece at buffer
// offset 100, which keeps the output in order.
void FdWriter::WriteElse(std::string_view s) {
    if (s.empty()) return;
    if (s.size() > kSize - used_ || (iov_.size() == kPieces && !Extends())) {
        Flush();
        // Flushed first, so earlier pieces stay ahead of this one.
        if (s.size() >= kSize) return WriteAll(fd_, s.data(), s.size());
    }
    const bool extend = Extends();
    std::memcpy(buf_.get() + used_, s.data(), s.size());
    if (extend)
        iov_.back().iov_len += s.size();
    else
        iov_.push_back({buf_.get() + used_, s.size()});
    used_ += s.size();
}

void FdWriter::Flush() {
    size_t first = 0;
    while (first < iov_.size()) {
        const int n = static_cast<int>(std::min(iov_.size() - first, kPieces));
        ssize_t w = writev(fd_, iov_.data() + first, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) Throw("write");
        // Past what went out, the first piece left may be cut short.
        while (first < iov_.size() && static_cast<size_t>(w) >= iov_[first].iov_len)
            w -= static_cast<ssize_t>(iov_[first++].iov_len);
        // For pieces of 100 and 300 bytes of which 250 went out, the first is passed over and the
        // second starts 150 bytes in, with 150 left.
        if (first < iov_.size()) {
            iov_[first].iov_base = static_cast<char*>(iov_[first].iov_base) + w;
            iov_[first].iov_len -= static_cast<size_t>(w);
        }
    }
    iov_.clear();
    used_ = 0;
}

ExportSpool::ExportSpool(std::string dir, unsigned slots, size_t memory)
    : dir_(std::move(dir)),
      memory_(memory),
      slots_(slots),
      table_(new std::atomic<uint64_t*>[kChunks]) {
    if (slots > (1u << (kStatusShift - kSlotShift)))
        throw std::invalid_argument("export spool: too many slots");
    for (unsigned i = 0; i < kChunks; ++i) table_[i].store(nullptr, std::memory_order_relaxed);
}

ExportSpool::~ExportSpool() {
    for (Slot& s : slots_)
        for (Block& b : s.blocks) std::free(b.mem);
    for (char* p : free_) std::free(p);
    for (unsigned i = 0; i < kChunks; ++i) std::free(table_[i].load(std::memory_order_relaxed));
    if (fd_ >= 0) close(fd_);
}

// Only blocks of the plain size are reused; one made larger for a long item goes back to malloc's
// heap. The lock is released before malloc is called.
char* ExportSpool::TakeBlock(size_t cap) {
    if (cap == kBlock) {
        std::lock_guard lock(mu_);
        if (!free_.empty()) {
            char* p = free_.back();
            free_.pop_back();
            return p;
        }
    }
    // Entries are read a little past their end.
    char* p = static_cast<char*>(std::malloc(cap + entry::kSlack));
    if (!p) throw std::bad_alloc();
    return p;
}

void ExportSpool::GiveBlock(char* mem, size_t cap) {
    if (cap == kBlock) {
        std::lock_guard lock(mu_);
        if (free_.size() < kFreeBlocks) return free_.push_back(mem);
    }
    std::free(mem);
}

bool ExportSpool::OpenFile() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) return true;
    if (noFile_) return false;
    fd_ = dir_.empty() ? -1 : OpenUnnamedFile(dir_);
    // Out of descriptors is for now: the walk gives them back as it goes.
    if (fd_ < 0 && errno != EMFILE && errno != ENFILE) noFile_ = true;
    return fd_ >= 0;
}

// Goes on from the first block not yet dealt with. On failure s.spilled stays at that block, so a
// later call begins there again.
void ExportSpool::Spill(Slot& s) {
    for (; s.spilled < s.blocks.size(); ++s.spilled) {
        Block& b = s.blocks[s.spilled];
        if (!b.mem) continue;
        if (!OpenFile()) return;
        // Reserves a range of the file for this block alone, so workers can write at the same time
        // without holding the lock. A failed write leaves its range unused, though still counted
        // in spillEnd_.
        const uint64_t at = spillEnd_.fetch_add(b.used, std::memory_order_relaxed);
        if (!WriteAllAt(fd_, b.mem, b.used, at)) {
            std::lock_guard lock(mu_);
            noFile_ = true;  // full, or failing: what is left stays in memory
            return;
        }
        b.fileAt = at;
        GiveBlock(b.mem, b.cap);
        b.mem = nullptr;
        held_.fetch_sub(b.cap, std::memory_order_relaxed);
    }
}

// The open block's end as the cursor tells it, kept in the block.
void ExportSpool::Close(Slot& s) {
    if (s.blocks.empty()) return;
    Block& b = s.blocks.back();
    b.used = static_cast<uint32_t>(s.cursor->at - b.mem);
}

void ExportSpool::NewBlock(Slot& s, size_t n) {
    // The new block's index is the present size, which has to fit the block bits of a place.
    if (s.blocks.size() > kBlockMask) throw std::length_error("export spool: stream too long");
    Close(s);
    const size_t cap = std::max(kBlock, n);
    // The total covers all slots, but only this slot's blocks are spilled, as other workers own
    // theirs. With a bound of 1 MiB, sixteen plain blocks fit and the seventeenth sets off the
    // spill. Close has run by now, so the last block's used is right when it is written.
    if (held_.load(std::memory_order_relaxed) + cap > memory_) Spill(s);
    Block b;
    b.mem = TakeBlock(cap);
    b.cap = static_cast<uint32_t>(cap);
    s.blocks.push_back(b);
    held_.fetch_add(cap, std::memory_order_relaxed);
    s.cursor->at = b.mem;
    s.cursor->end = b.mem + cap;
    // A run cannot go on in another block: its length is kept at runHead, in the old block, which
    // may have been given back by now.
    s.runEnd = nullptr;
}

// An item is never split between blocks, so Assemble can read it through one pointer. Before the
// first block both cursor ends are null, which leaves no room and leads to NewBlock.
char* ExportSpool::Room(Slot& s, size_t n) {
    EntryCursor& c = *s.cursor;
    if (static_cast<size_t>(c.end - c.at) < n) NewBlock(s, n);
    char* p = c.at;
    c.at += n;
    return p;
}

// The present position is copied before the switch, so a block already open goes on. c must
// outlive Assemble, whose Close still reads through it.
void ExportSpool::Attach(unsigned slot, EntryCursor* c) {
    Slot& s = slots_[slot];
    *c = *s.cursor;
    s.cursor = c;
}

// When the open block turns out too full for the next item, this place is that block's end, and
// Assemble steps from there to the next block. Slot 2 at byte 100 of its third block gives (2 <<
// 55) | (2 << 32) | 100.
uint64_t ExportSpool::Tell(unsigned slot) const {
    const Slot& s = slots_[slot];
    const uint64_t block = s.blocks.empty() ? 0 : s.blocks.size() - 1;
    const uint64_t at =
        s.blocks.empty() ? 0 : static_cast<uint64_t>(s.cursor->at - s.blocks.back().mem);
    return (uint64_t{slot} << kSlotShift) | (block << kBlockShift) | at;
}

// Room for n bytes of text: in the open run when it fits, else past a new run's head.
char* ExportSpool::TextRoom(Slot& s, size_t n) {
    EntryCursor& c = *s.cursor;
    if (s.runEnd == c.at && static_cast<size_t>(c.end - c.at) >= n) return c.at;
    if (n > UINT32_MAX - kBlock) throw std::length_error("export spool: text too long");
    if (static_cast<size_t>(c.end - c.at) < kTextHead + n) NewBlock(s, kTextHead + n);
    // Tells Text that a head is still to be written; the cursor itself has not moved.
    s.runEnd = nullptr;
    return c.at + kTextHead;
}

// The cursor stays at the tag until EntryDone moves it past the entry, so the bytes written do not
// count before then.
char* ExportSpool::EntryRoomNew(Slot& s, size_t n) {
    if (n > UINT32_MAX - kBlock) throw std::length_error("export spool: name too long");
    NewBlock(s, 1 + n);
    *s.cursor->at = kEntryItem;
    return s.cursor->at + 1;
}

void ExportSpool::StartRun(Slot& s) {
    s.runHead = s.cursor->at;
    *s.runHead = kText;
    s.runLen = 0;
    s.cursor->at += kTextHead;
}

// The head's length is rewritten at each call, so the item is whole whenever the worker stops. In
// an empty block "abc" goes to bytes 5 to 7 after the head; "de" then goes to 8 and 9, and the
// length becomes 5.
void ExportSpool::Text(unsigned slot, std::string_view text) {
    Slot& s = slots_[slot];
    std::memcpy(TextRoom(s, text.size()), text.data(), text.size());
    if (s.runEnd != s.cursor->at) StartRun(s);
    s.runLen += static_cast<uint32_t>(text.size());
    std::memcpy(s.runHead + 1, &s.runLen, 4);
    s.cursor->at += text.size();
    s.runEnd = s.cursor->at;
}

// Written even when info is empty: Assemble closes the folder's opening object when it meets this
// item.
void ExportSpool::Info(unsigned slot, std::string_view info) {
    const auto len = static_cast<uint32_t>(info.size());
    char* p = Room(slots_[slot], kTextHead + len);
    p[0] = kInfo;
    std::memcpy(p + 1, &len, 4);
    std::memcpy(p + kTextHead, info.data(), len);
}

// The child is named by number because its record may be written later, and by another worker.
void ExportSpool::Child(unsigned slot, uint64_t id, std::string_view name) {
    if (name.size() > UINT32_MAX - kBlock) throw std::length_error("export spool: name too long");
    const auto nameLen = static_cast<uint32_t>(name.size());
    char* p = Room(slots_[slot], kChildHead + nameLen);
    p[0] = kChild;
    std::memcpy(p + 1, &id, 8);
    std::memcpy(p + 9, &nameLen, 4);
    std::memcpy(p + kChildHead, name.data(), nameLen);
}

void ExportSpool::End(unsigned slot) { *Room(slots_[slot], 1) = kEnd; }

// Folder 70000 is in chunk 1 at index 4464. Chunks are made on first use and never move, so the
// reference stays good while other threads add more.
uint64_t& ExportSpool::Entry(uint64_t id) {
    const uint64_t chunk = id >> kChunkBits;
    if (chunk >= kChunks) throw std::length_error("export spool: too many folders");
    uint64_t* p = table_[chunk].load(std::memory_order_acquire);
    if (!p) {
        // Zeroed memory reads as kMissing, which is how Folder notices a number that was never
        // set.
        auto* fresh = static_cast<uint64_t*>(std::calloc(size_t{1} << kChunkBits, 8));
        if (!fresh) throw std::bad_alloc();
        // If another thread has put its chunk in first, p now holds that one and the fresh chunk
        // is dropped.
        if (table_[chunk].compare_exchange_strong(p, fresh, std::memory_order_acq_rel))
            p = fresh;
        else
            std::free(fresh);
    }
    return p[id & ((uint64_t{1} << kChunkBits) - 1)];
}

void ExportSpool::SetFolder(uint64_t id, uint64_t where, Status status) {
    // A plain store: each thread writes numbers of its own, and the readers come after the walk.
    Entry(id) = (uint64_t{status} << kStatusShift) | (where & kWhereMask);
}

uint64_t ExportSpool::Folder(uint64_t id) const {
    const uint64_t chunk = id >> kChunkBits;
    const uint64_t* p = chunk < kChunks ? table_[chunk].load(std::memory_order_acquire) : nullptr;
    const uint64_t e = p ? p[id & ((uint64_t{1} << kChunkBits) - 1)] : 0;
    if ((e >> kStatusShift) == kMissing)
        throw std::runtime_error("export spool: a folder was never recorded");
    return e;
}

void ExportSpool::Assemble(uint64_t id, std::string_view name, std::string_view info,
                           FdWriter& out) {
    // Blocks that went to the file are read back whole; a few stay for the levels above.
    struct Cached {
        uint64_t key = UINT64_MAX;
        uint64_t used = 0;
        std::string data;
    };
    std::array<Cached, 4> cache;
    for (Slot& s : slots_) Close(s);
    uint64_t clock = 0;
    // The writer may still refer to blocks read back, which go with the cache.
    const auto done = [&] {
        // Without a block read back, referred text lies in the spool's own blocks, and the caller
        // may flush later.
        if (clock > 0) out.Flush();
    };
    const auto data = [&](uint64_t slot, uint64_t block) -> const char* {
        const Block& b = slots_[slot].blocks[block];
        if (b.mem) return b.mem;
        const uint64_t key = (slot << 32) | block;
        Cached* pick = &cache[0];
        for (Cached& c : cache) {
            if (c.key == key) {
                c.used = ++clock;
                return c.data.data();
            }
            // Slots not yet used have 0 here and are taken first; after that the least recently
            // used one is replaced.
            if (c.used < pick->used) pick = &c;
        }
        out.Flush();  // what it holds may be referred to
        pick->data.resize(b.used + entry::kSlack);
        ReadAt(fd_, pick->data.data(), b.used, b.fileAt);
        pick->key = key;
        pick->used = ++clock;
        return pick->data.data();
    };
    // Kept on the heap, so deep trees do not use up the thread's stack.
    std::vector<uint64_t> stack;  // where each open level goes on
    uint64_t slot = 0, block = 0, at = 0;
    // It is read only just after open, before the folder's entries, so up need not restore it.
    Status status = kRead;  // of the folder whose record is read
    // Goes to the record of folder e, whose status it was.
    const auto open = [&](uint64_t e) {
        status = static_cast<Status>(e >> kStatusShift);
        slot = (e & kWhereMask) >> kSlotShift;
        block = (e >> kBlockShift) & kBlockMask;
        at = e & UINT32_MAX;
    };
    const auto where = [&] { return (slot << kSlotShift) | (block << kBlockShift) | at; };
    // Back to the level above; false at the top.
    const auto up = [&] {
        out.Write("]");
        if (stack.empty()) return false;
        const uint64_t next = stack.back();
        stack.pop_back();
        slot = next >> kSlotShift;
        block = (next >> kBlockShift) & kBlockMask;
        at = next & UINT32_MAX;
        return true;
    };
    // The folder's info: after its name, before its entries.
    const auto closeInfo = [&] {
        if (status != kRead) out.Write(",\"read_error\":true");
        out.Write("}");
        // An unreadable folder's record has no end item, so its array is closed here. False means
        // that it was the root and the document is finished.
        return status != kUnreadable || up();
    };
    open(Folder(id));
    if (status == kNotWalked) {
        out.Write("{\"name\":");
        out.Write(name);
        out.Write(",\"excluded\":\"kernfs\"}");
        return done();
    }
    out.Write("[{\"name\":");
    out.Write(name);
    out.Write(info);
    if (!closeInfo()) return done();
    for (;;) {
        if (slot >= slots_.size()) throw std::runtime_error("export spool: unknown record");
        const std::vector<Block>& blocks = slots_[slot].blocks;
        // A record goes on in the next block of its stream.
        if (block < blocks.size() && at == blocks[block].used) ++block, at = 0;
        // Also catches a record whose stream ends before its end item.
        if (block >= blocks.size() || at >= blocks[block].used)
            throw std::runtime_error("export spool: record cut short");
        const char* p = data(slot, block) + at;
        if (*p == kText || *p == kInfo) {
            const auto len = Load<uint32_t>(p + 1);
            // Long text is not copied: it stays in its block, or in the cache, which is flushed
            // before a slot is refilled.
            out.Refer({p + kTextHead, len});
            at += kTextHead + len;
            if (*p == kInfo && !closeInfo()) return done();
        } else if (*p == kChild) {
            const auto child = Load<uint64_t>(p + 1);
            const auto nameLen = Load<uint32_t>(p + 9);
            at += kChildHead + nameLen;
            const uint64_t e = Folder(child);
            const std::string_view nm(p + kChildHead, nameLen);
            switch (static_cast<Status>(e >> kStatusShift)) {
                case kGone:
                    continue;
                case kNotWalked:
                    out.Write(",\n{\"name\":");
                    out.Write(nm);
                    out.Write(",\"excluded\":\"kernfs\"}");
                    continue;
                default:
                    // The name is written before any other block is read.
                    out.Write(",\n[{\"name\":");
                    out.Write(nm);
                    // at is already past the reference, so the parent goes on with the item after
                    // this child.
                    stack.push_back(where());
                    open(e);
            }
        } else if (*p == kEntryItem) {
            // A folder's files follow one another: as many as fit go into the writer at once.
            const char* const end = p - at + blocks[block].used;
            const char* item = p;
            char* const room = out.Room(kTextBatch);
            char* to = room;
            while (item < end && *item == kEntryItem) {
                const char* next = item + 1;
                const entry::Head h = entry::GetHead(next);
                const size_t need = JsonStringRoom(h.nameLength) + entry::kTextMax + entry::kSlack;
                // Room for the longest possible text is checked before writing. With entries
                // already in the batch, the loop stops and this one is tried again in a fresh
                // batch; only an entry too long for an empty batch takes the string.
                if (static_cast<size_t>(room + kTextBatch - to) < need) {
                    if (to > room) break;
                    std::string text(need, '\0');  // a name too long for a batch
                    text.resize(static_cast<size_t>(entry::PutText(text.data(), next, h) -
                                                    text.data()));
                    out.Write(text);
                    item = next;
                    break;
                }
                to = entry::PutText(to, next, h);
                item = next;
            }
            if (to > room) out.Used(static_cast<size_t>(to - room));
            at += static_cast<uint64_t>(item - p);
        } else if (*p == kEnd) {
            // Takes up the parent at its saved place, or ends the document once the root is
            // closed.
            if (!up()) return done();
        } else {
            throw std::runtime_error("export spool: unknown record");
        }
    }
}

}  // namespace ombrel
