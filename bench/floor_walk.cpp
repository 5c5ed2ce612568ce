// floor-walk: the least work that summing file lengths under a folder takes, as the mark that
// ombrel-scan is measured against.
//
//   floor-walk [--jobs N] DIR      prints the total on standard output
//
// Per folder one open (relative to its parent) and getdents64 until the end; per regular file
// one statx for its length; nothing else: no rows, no stop checks, no descriptor cap, no mount
// test. It keeps the rules that cost nothing, so that its total equals ombrel-scan's on trees
// without kernel pseudo file systems: links are not followed, dot folders are not entered below
// the immediate subfolders, hard links count once per name, sums saturate.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// An open folder that queued children still have to open relative to; the last one closes it.
struct Parent {
    int fd;
    std::atomic<int> pending;
};

struct Item {
    Parent* parent;  // null for the chosen folder, opened by path
    std::string name;
    int depth;  // 0 for the chosen folder
};

void Release(Parent* p) {
    if (p && p->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        close(p->fd);
        delete p;
    }
}

int64_t AddSat(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

class Walk {
public:
    explicit Walk(unsigned jobs) : jobs_(jobs) {}

    int64_t Run(const char* dir) {
        stack_.push_back({nullptr, dir, 0});
        std::vector<std::thread> threads;
        std::vector<int64_t> sums(jobs_, 0);
        for (unsigned i = 0; i < jobs_; ++i) threads.emplace_back([this, &sums, i] { sums[i] = Worker(); });
        for (auto& t : threads) t.join();
        int64_t total = 0;
        for (int64_t s : sums) total = AddSat(total, s);
        return total;
    }

private:
    bool Take(Item& out) {
        std::unique_lock lock(mu_);
        for (;;) {
            if (!stack_.empty()) {
                out = std::move(stack_.back());
                stack_.pop_back();
                ++busy_;
                return true;
            }
            if (busy_ == 0) return false;
            cv_.wait(lock);
        }
    }

    void Give(std::vector<Item>& found) {
        {
            std::lock_guard lock(mu_);
            for (Item& it : found) stack_.push_back(std::move(it));
            --busy_;
        }
        found.clear();
        cv_.notify_all();
    }

    int64_t Worker() {
        std::vector<char> buf(64 * 1024);
        std::vector<Item> found;
        int64_t sum = 0;
        Item item;
        while (Take(item)) {
            // The chosen folder may itself be a link; nothing below it is followed.
            const int fd = item.parent ? openat(item.parent->fd, item.name.c_str(),
                                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                       : open(item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Release(item.parent);
            if (fd >= 0) sum = AddSat(sum, ReadFolder(fd, item.depth, buf, found));
            Give(found);
        }
        return sum;
    }

    int64_t ReadFolder(int fd, int depth, std::vector<char>& buf, std::vector<Item>& found) {
        auto* self = new Parent{fd, 1};  // the reference held while reading
        int64_t sum = 0;
        for (;;) {
            const long n = syscall(SYS_getdents64, fd, buf.data(), buf.size());
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                const auto* e = reinterpret_cast<const linux_dirent64*>(buf.data() + off);
                off += e->d_reclen;
                const char* name = e->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                unsigned type = e->d_type;
                struct statx sx;
                if (type == DT_UNKNOWN) {
                    if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE, &sx) != 0)
                        continue;
                    type = IFTODT(sx.stx_mode);
                    if (type == DT_REG) {
                        sum = AddSat(sum, static_cast<int64_t>(sx.stx_size));
                        continue;
                    }
                }
                if (type == DT_REG) {
                    if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_SIZE, &sx) == 0)
                        sum = AddSat(sum, static_cast<int64_t>(sx.stx_size));
                } else if (type == DT_DIR && !(depth >= 1 && name[0] == '.')) {
                    self->pending.fetch_add(1, std::memory_order_relaxed);
                    found.push_back({self, name, depth + 1});
                }
            }
        }
        Release(self);
        return sum;
    }

    unsigned jobs_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Item> stack_;
    unsigned busy_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    unsigned jobs = std::thread::hardware_concurrency();
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (!dir && argv[i][0] != '-') {
            dir = argv[i];
        } else {
            std::fputs("usage: floor-walk [--jobs N] DIR\n", stderr);
            return 2;
        }
    }
    if (!dir || jobs == 0) {
        std::fputs("usage: floor-walk [--jobs N] DIR\n", stderr);
        return 2;
    }
    // Deep trees keep one descriptor per pending ancestor; take what the hard limit allows.
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::printf("%" PRId64 "\n", Walk(jobs).Run(dir));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
