#include "cli/progress_line.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "measure/size_text.h"

namespace ombrel {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr char kClearToEnd[] = "\x1b[K";

void WriteAll(int fd, const std::string& s) {
    for (size_t done = 0; done < s.size();) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a progress line is worth no error of its own
        done += static_cast<size_t>(n);
    }
}

// Draws at once, then from a thread of its own at most once per interval; erases when it goes.
class ProgressLine {
public:
    ProgressLine(int fd, const ScanProgress& progress) : fd_(fd), progress_(progress) {
        Draw();
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to spare: the scan matters more than its progress.
        }
    }
    ~ProgressLine() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        WriteAll(fd_, std::string("\r") + kClearToEnd);
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kInterval, [this] { return done_; })) Draw();
    }
    void Draw() {
        const std::string text = ProgressText(progress_.Read());
        if (text == shown_) return;
        shown_ = text;
        WriteAll(fd_, "\r" + text + kClearToEnd);
    }

    const int fd_;
    const ScanProgress& progress_;
    std::string shown_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

std::string ProgressText(ScanProgress::Figures figures) {
    char files[48];
    std::snprintf(files, sizeof files, "%'" PRId64, figures.files);
    return FormatSize(figures.bytes) + "  " + files;
}

ScanResult MeasureShowingProgress(const std::string& dirname, const std::vector<std::string>& dc,
                                  MeasureOptions options) {
    return ShowingProgress(std::move(options),
                           [&](const MeasureOptions& o) { return MeasureScan(dirname, dc, o); });
}

ScanResult ShowingProgress(MeasureOptions options,
                           const std::function<ScanResult(const MeasureOptions&)>& run) {
    // A dumb terminal cannot erase the line, and one without TERM is most likely not a person.
    const char* term = std::getenv("TERM");
    if (!isatty(STDERR_FILENO) || !term || !*term || std::strcmp(term, "dumb") == 0)
        return run(options);
    ScanProgress progress;
    options.progress = &progress;
    ProgressLine line(STDERR_FILENO, progress);
    return run(options);
}

}  // namespace ombrel
