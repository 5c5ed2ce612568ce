#include "measure/export/export_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <thread>

#include "measure/export/export_entry.h"
#include "measure/export/export_format.h"
#include "measure/export/export_spool.h"
#include "measure/fs/refused.h"
#include "measure/saturating.h"
#include "measure/text_put.h"
#include "measure/walk/walk_visitor.h"

namespace ombrel {
namespace {

constexpr uint64_t kCounts = uint64_t{1} << 63;  // token bit: its files count in its row
constexpr unsigned kMaxJobs = 64;                // a spool file each
constexpr uint64_t kIdBatch = 64;                // folder numbers a worker takes at once

// A device as statx gives it: comparing the halves spares making a dev_t of each entry's.
struct DevId {
    uint32_t major = 0, minor = 0;
    bool operator==(const DevId&) const = default;
};
DevId DevOf(const struct statx& stx) { return {stx.stx_dev_major, stx.stx_dev_minor}; }
DevId DevOf(uint64_t dev) { return {major(dev), minor(dev)}; }

constexpr size_t kEntryText = 256;  // the most an entry takes beside its name

// As the format's readers take it: seconds since 1970, none before.
uint64_t MtimeOf(const struct statx& stx) {
    return stx.stx_mtime.tv_sec > 0 ? static_cast<uint64_t>(stx.stx_mtime.tv_sec) : 0;
}

// asize, dsize, dev where it is not the folder's, and ino.
char* PutStat(char* p, const struct statx& stx, DevId folderDev) {
    p = WriteUnsigned(Put(p, ",\"asize\":"), stx.stx_size);
    p = WriteUnsigned(Put(p, ",\"dsize\":"), stx.stx_blocks * 512);
    if (!(DevOf(stx) == folderDev))
        p = WriteUnsigned(Put(p, ",\"dev\":"), makedev(stx.stx_dev_major, stx.stx_dev_minor));
    p = WriteUnsigned(Put(p, ",\"ino\":"), stx.stx_ino);
    return WriteUnsigned(Put(p, ",\"mtime\":"), MtimeOf(stx));
}

void AppendStat(std::string& out, const struct statx& stx, DevId folderDev) {
    char text[kEntryText];
    out.append(text, PutStat(text, stx, folderDev));
}

class ExportVisitor : public WalkVisitor {
public:
    ExportVisitor(ExportSpool& spool, unsigned slots, ScanProgress* progress)
        : spool_(spool), slots_(slots), progress_(progress) {
        for (unsigned i = 0; i < slots; ++i) spool_.Attach(i, &slots_[i].cursor);
    }

    // For a root that is not walked: only what the listing shows as folders, none entered.
    void SetFoldersOnly() { foldersOnly_ = true; }

    void FolderBegin(unsigned slot, const Folder& folder) override {
        Slot& s = slots_[slot];
        s.start = spool_.Tell(slot);
        s.sum = s.files = 0;
        s.dev = DevOf(folder.dev);
        if (folder.depth > 0) PutInfo(slot, folder);
    }

    Enter Entry(unsigned slot, const Folder& parent, const char* name, size_t nameLength,
                unsigned char type, bool automount) override {
        const bool foldersOnly = foldersOnly_;  // read before the call, not after
        // A folder's own figures come with its reading, from the walk's look at it.
        if (type == DT_DIR && !foldersOnly)
            return Subfolder(slot, parent, name, nameLength, automount);
        Slot& s = slots_[slot];
        struct statx stx;
        if (!StatEntry(parent.fd, name, STATX_BASIC_STATS, stx, parent.sync)) [[unlikely]]
            return Unlooked(slot, parent, name, nameLength, type);
        // Past the call, as few lines touched as may be: the slot's and the block's.
        const unsigned kind = stx.stx_mode & S_IFMT;
        if (kind == S_IFDIR || kind == S_IFLNK || foldersOnly) [[unlikely]]
            return Other(slot, parent, name, nameLength, automount, stx);
        const bool regular = kind == S_IFREG;
        PutFile(s, slot, {name, nameLength}, regular ? 0 : entry::kNotReg, stx);
        if (regular && (parent.token & kCounts)) {
            s.sum = SaturatingAdd(s.sum, static_cast<int64_t>(stx.stx_size));
            ++s.files;
        }
        return {};
    }

    void FolderEnd(unsigned slot, const Folder& folder, End how) override {
        const uint64_t id = folder.token & ~kCounts;
        if (folder.fd < 0) {
            if (how == End::kUnreadable) {
                const uint64_t where = spool_.Tell(slot);
                PutInfo(slot, folder);
                spool_.SetFolder(id, where, ExportSpool::kUnreadable);
            } else {
                spool_.SetFolder(id, 0,
                                 how == End::kGone ? ExportSpool::kGone : ExportSpool::kNotWalked);
            }
            return;
        }
        Slot& s = slots_[slot];
        spool_.End(slot);
        spool_.SetFolder(id, s.start,
                         how == End::kRead ? ExportSpool::kRead : ExportSpool::kPartial);
        if (progress_) progress_->Add(slot, s.sum, s.files);
        if (folder.depth == 0) {
            // The root is read before any other folder: the rows are all known now.
            loose_ = s.sum;
            sums_.reset(new std::atomic<int64_t>[names_.size()]);
            for (size_t i = 0; i < names_.size(); ++i) sums_[i].store(0, std::memory_order_relaxed);
        } else if (s.sum > 0 && sums_) {
            // A worker stays in one row's folders for long: the row's total is told when it
            // moves on, not at every folder, which other workers' cores would wait for.
            if (s.pendingRow != folder.row) {
                AddSaturating(sums_[s.pendingRow], s.pending);
                s.pendingRow = folder.row;
                s.pending = 0;
            }
            s.pending = SaturatingAdd(s.pending, s.sum);
        }
    }

    ScanResult Rows(const std::string& decimalSeparator) const {
        std::vector<int64_t> sums(names_.size() + 1);
        for (size_t i = 0; sums_ && i < names_.size(); ++i)
            sums[i] = sums_[i].load(std::memory_order_relaxed);
        for (const Slot& s : slots_)
            if (sums_) sums[s.pendingRow] = SaturatingAdd(sums[s.pendingRow], s.pending);
        sums.back() = loose_;
        return RowsOf(names_, sums, decimalSeparator);
    }

private:
    struct alignas(64) Slot {  // a line of its own: its worker writes it at every file
        uint64_t start = 0;
        DevId dev;
        int64_t sum = 0;
        int64_t files = 0;
        uint32_t pendingRow = 0;  // whose total pending is to go to
        int64_t pending = 0;
        ExportSpool::EntryCursor cursor;
        uint64_t nextId = 0, idEnd = 0;  // folder numbers taken for this worker
        std::string text, name;
    };

    [[gnu::always_inline]] void PutFile(Slot& s, unsigned slot, std::string_view name,
                                        uint8_t flags, const struct statx& stx) {
        const DevId dev = DevOf(stx);
        if (!(dev == s.dev)) flags |= entry::kDev;
        char* const start = spool_.EntryRoom(slot, s.cursor, entry::kItemMax + name.size());
        ExportSpool::EntryDone(
            s.cursor, entry::PutItem(start, name, flags, stx.stx_size, stx.stx_blocks, stx.stx_ino,
                                     stx.stx_nlink, makedev(dev.major, dev.minor), MtimeOf(stx)));
    }

    [[gnu::noinline]] Enter Subfolder(unsigned slot, const Folder& parent, const char* name,
                                      size_t nameLength, bool automount) {
        Slot& s = slots_[slot];
        const std::string_view nm(name, nameLength);
        const bool atRoot = parent.depth == 0;
        const uint32_t row = atRoot ? AddRow(true, name) : parent.row;
        if (automount || foldersOnly_) {
            s.text.assign(",\n{\"name\":");
            AppendJsonString(s.text, nm);
            s.text += ",\"excluded\":\"kernfs\"}";
            spool_.Text(slot, s.text);
            return {};
        }
        if (s.nextId == s.idEnd) {  // numbers a few at a time: one shared count, seldom
            s.nextId = nextId_.fetch_add(kIdBatch, std::memory_order_relaxed);
            s.idEnd = s.nextId + kIdBatch;
        }
        const uint64_t id = s.nextId++;
        s.name.clear();
        AppendJsonString(s.name, nm);
        spool_.Child(slot, id, s.name);
        const bool counts = atRoot || ((parent.token & kCounts) && name[0] != '.');
        return {true, id | (counts ? kCounts : 0), row};
    }

    // Listed but not looked at: gone, or not to be looked at (a folder readable without
    // search right).
    [[gnu::noinline]] Enter Unlooked(unsigned slot, const Folder& parent, const char* name,
                                     size_t nameLength, unsigned char type) {
        const int err = errno;
        if (err == ENOMEM) throw std::bad_alloc();
        if (err == ENOENT || (foldersOnly_ && type != DT_DIR)) return {};  // gone
        std::string& text = slots_[slot].text;
        text.assign(type == DT_DIR ? ",\n[{\"name\":" : ",\n{\"name\":");
        if (type == DT_DIR) AddRow(parent.depth == 0, name);
        AppendJsonString(text, {name, nameLength});
        text += type == DT_DIR ? ",\"read_error\":true}]" : ",\"read_error\":true}";
        spool_.Text(slot, text);
        return {false, 0, 0, err};
    }

    // A folder the listing did not show as one, a link, or any entry of a root not walked.
    [[gnu::noinline]] Enter Other(unsigned slot, const Folder& parent, const char* name,
                                  size_t nameLength, bool automount, const struct statx& stx) {
        if (S_ISDIR(stx.stx_mode)) return Subfolder(slot, parent, name, nameLength, automount);
        // What the listing shows as a folder: a link that leads to one.
        struct stat target;
        const bool folderLink =
            S_ISLNK(stx.stx_mode) && StatAt(parent.fd, name, 0, target) && S_ISDIR(target.st_mode);
        if (foldersOnly_ && !folderLink) return {};
        uint8_t flags = entry::kNotReg;
        if (folderLink) {
            flags |= entry::kFolderLink;
            AddRow(parent.depth == 0, name);
        }
        PutFile(slots_[slot], slot, {name, nameLength}, flags, stx);
        return {};
    }

    // A folder's info keys after its name, as far as the walk could look at it.
    void PutInfo(unsigned slot, const Folder& folder) {
        std::string& text = slots_[slot].text;
        text.clear();
        if (folder.stat) AppendStat(text, *folder.stat, DevOf(folder.parentDev));
        spool_.Info(slot, text);
    }

    // Only the root's reader adds rows, before any other folder is read.
    uint32_t AddRow(bool atRoot, const char* name) {
        if (!atRoot) return 0;
        names_.emplace_back(name);
        return static_cast<uint32_t>(names_.size() - 1);
    }

    ExportSpool& spool_;
    std::vector<Slot> slots_;
    ScanProgress* const progress_;
    bool foldersOnly_ = false;
    std::atomic<uint64_t> nextId_{1};  // 0 is the root
    std::vector<std::string> names_;
    std::unique_ptr<std::atomic<int64_t>[]> sums_;
    int64_t loose_ = 0;
};

// A root the walk does not enter (a pseudo file system): its listing's folders, as excluded.
void ListNotWalkedRoot(const std::string& dirname, ExportVisitor& visitor, ExportSpool& spool) {
    const int fd = open(dirname.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE)
            throw std::system_error(errno, std::generic_category());
        spool.SetFolder(0, 0, ExportSpool::kUnreadable);
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
    if (!dir) {
        close(fd);
        spool.SetFolder(0, 0, ExportSpool::kUnreadable);
        return;
    }
    struct stat st;
    const WalkVisitor::Folder root{kCounts, 0, 0,
                                   fd,      0, StatAt(fd, "", AT_EMPTY_PATH, st) ? st.st_dev : 0};
    visitor.SetFoldersOnly();
    visitor.FolderBegin(0, root);
    while (const dirent* e = readdir(dir.get()))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
            visitor.Entry(0, root, e->d_name, std::strlen(e->d_name), e->d_type, true);
    visitor.FolderEnd(0, root, WalkVisitor::End::kRead);
}

}  // namespace

ScanResult WriteExport(const std::string& dirname, int out, const std::string& spoolDir,
                       const std::string& progver, const MeasureOptions& options,
                       size_t spoolMemory) {
    MeasureOptions o = options;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    o.jobs = std::clamp(options.jobs ? options.jobs : 4 * cores, 1u, kMaxJobs);
    ExportSpool spool(spoolDir, o.jobs, spoolMemory);
    ExportVisitor visitor(spool, o.jobs, options.progress);

    // The root as the user pointed at it, links followed; its name a full path where one fits.
    std::string info;
    struct statx stx;
    if (Statx(AT_FDCWD, dirname.c_str(), 0, STATX_BASIC_STATS, stx))
        AppendStat(info, stx, {~stx.stx_dev_major, 0});  // the root's device is always told
    std::string name;
    std::unique_ptr<char, void (*)(void*)> real(realpath(dirname.c_str(), nullptr), free);
    AppendJsonString(name, real ? std::string_view(real.get()) : std::string_view(dirname));

    ScanResult unreadable;
    if (!VisitTree(dirname, visitor, kCounts, o, &unreadable))
        ListNotWalkedRoot(dirname, visitor, spool);
    ScanResult result = visitor.Rows(options.decimalSeparator);
    result.unreadable = unreadable.unreadable;
    result.firstUnreadable = std::move(unreadable.firstUnreadable);
    result.stopped = options.stop && options.stop->Requested();
    if (result.stopped) return result;

    FdWriter writer(out);
    std::string head = "[1,2,{\"progname\":\"ombrel-scan\",\"progver\":";
    AppendJsonString(head, progver);
    head += ",\"timestamp\":";
    head += std::to_string(static_cast<long long>(std::time(nullptr)));
    head += "},\n";
    writer.Write(head);
    spool.Assemble(0, name, info, writer);
    writer.Write("]\n");
    writer.Flush();
    return result;
}

}  // namespace ombrel
