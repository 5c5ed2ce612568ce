#include "window/scan_controller.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ombrel {

namespace {

struct WorkerCount {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

WorkerCount& Workers() {
    // Never destroyed: a worker may still leave after main has returned.
    static auto* count = new WorkerCount;
    return *count;
}

void LeaveWorker() {
    WorkerCount& w = Workers();
    std::lock_guard lock(w.mutex);
    if (--w.running == 0) w.idle.notify_all();
}

}  // namespace

struct ScanController::Scan {
    std::string dirname;
    std::vector<std::string> dc;
    ScanHooks hooks;
    ScanStop stop;
    ScanProgress progress;
    std::shared_ptr<const KeptTree> from;
    ScanResult result;
    bool failed = false;
    std::string error;
};

struct ScanController::Mailbox {
    std::mutex mutex;
    ScanController* owner;

    void Post(std::shared_ptr<Scan> scan) {
        std::lock_guard lock(mutex);
        if (owner == nullptr) return;
        ScanController* to = owner;
        // Queued to the controller: if it is destroyed before delivery, Qt drops the event.
        QMetaObject::invokeMethod(
            to, [to, scan = std::move(scan)] { to->Deliver(scan); }, Qt::QueuedConnection);
    }
};

ScanController::ScanController(QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->owner = this;
}

ScanController::~ScanController() {
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->owner = nullptr;
    }
    // Whoever listens may be half gone by now.
    const QSignalBlocker quiet(this);
    Stop();
}

ScanHooks& ScanController::Hooks() {
    static ScanHooks hooks;
    return hooks;
}

int ScanController::WorkersRunning() {
    WorkerCount& w = Workers();
    std::lock_guard lock(w.mutex);
    return w.running;
}

void ScanController::WaitForWorkers() {
    WorkerCount& w = Workers();
    std::unique_lock lock(w.mutex);
    w.idle.wait(lock, [&w] { return w.running == 0; });
}

void ScanController::Start(std::string dirname, std::vector<std::string> dc,
                           std::shared_ptr<const KeptTree> from) {
    Stop();
    auto scan = std::make_shared<Scan>();
    scan->dirname = std::move(dirname);
    scan->dc = std::move(dc);
    scan->from = std::move(from);
    scan->hooks = Hooks();
    std::function<void()> body = [scan, mailbox = mailbox_]() mutable {
        Work(std::move(scan), std::move(mailbox));
        LeaveWorker();
    };
    {
        std::lock_guard lock(Workers().mutex);
        ++Workers().running;
    }
    try {
        if (scan->hooks.startThread)
            scan->hooks.startThread(std::move(body));
        else
            std::thread(std::move(body)).detach();
    } catch (...) {
        LeaveWorker();
        throw;
    }
    current_ = std::move(scan);
    emit RunningChanged(true);
}

void ScanController::Stop() {
    if (!current_) return;
    current_->stop.Request();
    current_.reset();
    emit RunningChanged(false);
}

const ScanProgress* ScanController::Progress() const {
    return current_ ? &current_->progress : nullptr;
}

void ScanController::Work(std::shared_ptr<Scan> scan, std::shared_ptr<Mailbox> mailbox) {
    // Nothing may leave a thread's body: it would end the program.
    try {
        if (scan->hooks.beforeMeasure) scan->hooks.beforeMeasure(scan->dirname);
        MeasureOptions options;
        options.stop = &scan->stop;
        options.progress = &scan->progress;
        options.onFolder = scan->hooks.onFolder;
        options.keep = true;
        options.from = std::move(scan->from);
        scan->result = MeasureScan(scan->dirname, scan->dc, options);
    } catch (const std::exception& e) {
        scan->failed = true;
        scan->error = e.what();
    } catch (...) {
        scan->failed = true;
        scan->error = "unknown error";
    }
    try {
        if (!scan->stop.Requested()) mailbox->Post(std::move(scan));
    } catch (...) {
        // Out of memory while posting: the window cannot be told; the scan stays unfinished.
    }
}

void ScanController::Deliver(const std::shared_ptr<Scan>& scan) {
    if (scan != current_) return;
    current_.reset();
    emit RunningChanged(false);
    if (scan->failed)
        emit Failed(scan->error);
    else
        emit Completed(scan->result);
}

}  // namespace ombrel
