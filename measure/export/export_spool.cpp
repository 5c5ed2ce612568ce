#include "measure/export/export_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace ombrel {
namespace {

constexpr size_t kSlotBuffer = 256 << 10;
constexpr unsigned kSlotShift = 56;  // where: the slot above, the offset in its file below
constexpr char kText = 'T', kChild = 'C', kEnd = 'E';

[[noreturn]] void Throw(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// An unnamed file in dir: O_TMPFILE where the file system has it, else a name removed at once.
int TempFile(const std::string& dir) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/.ombrel-spool-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) Throw("temporary file");
    unlink(name.c_str());
    return fd;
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

void ReadAt(int fd, char* p, size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) Throw("read");
        if (r == 0) throw std::runtime_error("export spool: record cut short");
        p += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
}

template <class T>
T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void FdWriter::Flush() {
    WriteAll(fd_, buf_.data(), buf_.size());
    buf_.clear();
}

ExportSpool::ExportSpool(const std::string& dir, unsigned slots) : slots_(slots) {
    try {
        index_ = TempFile(dir);
        for (Slot& s : slots_) {
            s.fd = TempFile(dir);
            s.buf.reserve(kSlotBuffer);
        }
    } catch (...) {
        Close();
        throw;
    }
}

ExportSpool::~ExportSpool() { Close(); }

void ExportSpool::Close() {
    for (Slot& s : slots_)
        if (s.fd >= 0) close(s.fd), s.fd = -1;
    if (index_ >= 0) close(index_), index_ = -1;
}

uint64_t ExportSpool::Tell(unsigned slot) const {
    const Slot& s = slots_[slot];
    return (uint64_t{slot} << kSlotShift) | (s.written + s.buf.size());
}

void ExportSpool::Put(Slot& s, std::string_view bytes) {
    s.buf.append(bytes);
    if (s.buf.size() >= kSlotBuffer) FlushSlot(s);
}

void ExportSpool::FlushSlot(Slot& s) {
    WriteAll(s.fd, s.buf.data(), s.buf.size());
    s.written += s.buf.size();
    s.buf.clear();
}

void ExportSpool::Text(unsigned slot, std::string_view text) {
    Slot& s = slots_[slot];
    const auto len = static_cast<uint32_t>(text.size());
    char head[5] = {kText};
    std::memcpy(head + 1, &len, 4);
    Put(s, {head, 5});
    Put(s, text);
}

void ExportSpool::Child(unsigned slot, uint64_t id, std::string_view name, std::string_view info) {
    Slot& s = slots_[slot];
    const auto nameLen = static_cast<uint32_t>(name.size());
    const auto infoLen = static_cast<uint32_t>(info.size());
    char head[17] = {kChild};
    std::memcpy(head + 1, &id, 8);
    std::memcpy(head + 9, &nameLen, 4);
    std::memcpy(head + 13, &infoLen, 4);
    Put(s, {head, 17});
    Put(s, name);
    Put(s, info);
}

void ExportSpool::End(unsigned slot) {
    const char e = kEnd;
    Put(slots_[slot], {&e, 1});
}

void ExportSpool::SetFolder(uint64_t id, uint64_t where, Status status) {
    char entry[16] = {};
    std::memcpy(entry, &where, 8);
    entry[8] = static_cast<char>(status);
    if (pwrite(index_, entry, sizeof entry, static_cast<off_t>(id * sizeof entry)) !=
        static_cast<ssize_t>(sizeof entry))
        Throw("write");
}

ExportSpool::IndexEntry ExportSpool::Folder(uint64_t id) const {
    char entry[16] = {};
    const ssize_t r = pread(index_, entry, sizeof entry, static_cast<off_t>(id * sizeof entry));
    if (r < 0) Throw("read");
    IndexEntry e{Load<uint64_t>(entry), static_cast<uint8_t>(entry[8])};
    if (r != sizeof entry || e.status == kMissing)
        throw std::runtime_error("export spool: a folder was never recorded");
    return e;
}

void ExportSpool::Assemble(uint64_t id, std::string_view name, std::string_view info,
                           FdWriter& out) {
    for (Slot& s : slots_) FlushSlot(s);
    // One read buffer for all levels: a level left for a subfolder is read again on return.
    std::string buf(kSlotBuffer, '\0');
    uint64_t bufSlot = 0, bufAt = 0, bufLen = 0;
    // The bytes [at, at + n) of a slot's file, read into buf when not there already.
    const auto bytes = [&](uint64_t slot, uint64_t at, size_t n) -> const char* {
        if (slot != bufSlot || at < bufAt || at + n > bufAt + bufLen) {
            const Slot& s = slots_[slot];
            if (at + n > s.written) throw std::runtime_error("export spool: record cut short");
            bufSlot = slot;
            bufAt = at;
            bufLen = std::min<uint64_t>(buf.size(), s.written - at);
            if (n > bufLen) buf.resize(n), bufLen = n;
            ReadAt(s.fd, buf.data(), bufLen, at);
        }
        return buf.data() + (at - bufAt);
    };
    const uint64_t kOffsetMask = (uint64_t{1} << kSlotShift) - 1;
    std::vector<uint64_t> stack;  // where each open level goes on
    uint64_t where = 0;
    // Opens folder id, named and described by the parent; true when its record follows.
    const auto open = [&](uint64_t child, std::string_view nm, std::string_view in) {
        const IndexEntry e = Folder(child);
        if (e.status == kNotWalked) {
            out.Write("{\"name\":");
            out.Write(nm);
            out.Write(",\"excluded\":\"kernfs\"}");
            return false;
        }
        out.Write("[{\"name\":");
        out.Write(nm);
        out.Write(in);
        if (e.status != kRead) out.Write(",\"read_error\":true");
        out.Write("}");
        if (e.status == kUnreadable) {
            out.Write("]");
            return false;
        }
        where = e.where;
        return true;
    };
    if (!open(id, name, info)) return;
    for (;;) {
        const uint64_t slot = where >> kSlotShift;
        const uint64_t at = where & kOffsetMask;
        const char type = *bytes(slot, at, 1);
        if (type == kText) {
            const auto len = Load<uint32_t>(bytes(slot, at + 1, 4));
            out.Write({bytes(slot, at + 5, len), len});
            where += 5 + len;
        } else if (type == kChild) {
            const char* head = bytes(slot, at + 1, 16);
            const auto child = Load<uint64_t>(head);
            const auto nameLen = Load<uint32_t>(head + 8);
            const auto infoLen = Load<uint32_t>(head + 12);
            const char* text = bytes(slot, at + 17, nameLen + infoLen);
            const uint64_t next = where + 17 + nameLen + infoLen;
            out.Write(",\n");
            // Copies: the buffer is refilled when the child's record is read.
            const std::string nm(text, nameLen), in(text + nameLen, infoLen);
            if (open(child, nm, in))
                stack.push_back(next);
            else
                where = next;
        } else if (type == kEnd) {
            out.Write("]");
            if (stack.empty()) return;
            where = stack.back();
            stack.pop_back();
        } else {
            throw std::runtime_error("export spool: unknown record");
        }
    }
}

}  // namespace ombrel
