#include "window/scan_controller.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "measure/fs/listing.h"
#include "window/navigation.h"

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
    ScanHooks hooks;
    bool all = false;
    ScanStop stop;
    ScanProgress progress[2];  // the first walk's, and the check's
    std::atomic<bool> checking{false};
    std::shared_ptr<const KeptTree> from;
    std::shared_ptr<const ExportTree> inside;  // the export navigation moves in
    std::shared_ptr<const ExportTree> opened;  // the export that answered
    ScanResult answer;                         // not written again once posted
    ScanResult result;
    LargestFiles largest;
    bool listed = false;
    bool failed = false;
    std::string error;
};

struct ScanController::Mailbox {
    std::mutex mutex;
    ScanController* owner;

    void Post(std::shared_ptr<Scan> scan, Step step) {
        std::lock_guard lock(mutex);
        if (owner == nullptr) return;
        ScanController* to = owner;
        // Queued to the controller: if it is destroyed before delivery, Qt drops the event.
        // Steps of one scan come from one thread, so they arrive in order.
        QMetaObject::invokeMethod(
            to, [to, scan = std::move(scan), step] { to->Deliver(scan, step); },
            Qt::QueuedConnection);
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

void ScanController::Start(std::string dirname, std::shared_ptr<const KeptTree> from,
                           std::shared_ptr<const ExportTree> inside) {
    Stop();
    auto scan = std::make_shared<Scan>();
    scan->dirname = std::move(dirname);
    scan->from = std::move(from);
    scan->inside = std::move(inside);
    scan->hooks = Hooks();
    scan->all = all_;
    StartWorker(
        [scan, mailbox = mailbox_]() mutable { Work(std::move(scan), std::move(mailbox)); });
    current_ = std::move(scan);
    emit RunningChanged(true);
}

void ScanController::StartWorker(std::function<void()> body) {
    std::function<void()> counted = [body = std::move(body)] {
        body();
        LeaveWorker();
    };
    {
        std::lock_guard lock(Workers().mutex);
        ++Workers().running;
    }
    try {
        if (Hooks().startThread)
            Hooks().startThread(std::move(counted));
        else
            std::thread(std::move(counted)).detach();
    } catch (...) {
        LeaveWorker();
        throw;
    }
}

void ScanController::Stop() {
    if (!current_) return;
    current_->stop.Request();
    current_.reset();
    emit RunningChanged(false);
}

const ScanProgress* ScanController::Progress() const {
    if (!current_) return nullptr;
    return &current_->progress[current_->checking.load(std::memory_order_relaxed) ? 1 : 0];
}

void ScanController::Work(std::shared_ptr<Scan> scan, std::shared_ptr<Mailbox> mailbox) {
    // Nothing may leave a thread's body: it would end the program.
    try {
        std::vector<std::string> dc;
        if (!FromExport(*scan, false)) {
            try {
                dc = GetDirectories(scan->dirname);
            } catch (const ListingError& e) {
                // No folder on the disk; a path below an export file is none either, and the
                // disk's limits on a path's length do not bind it.
                if ((e.kind() != ListingError::Kind::DirectoryNotFound &&
                     e.kind() != ListingError::Kind::PathTooLong) ||
                    !FromExport(*scan, true))
                    throw;
            }
        }
        scan->listed = true;
        if (scan->stop.Requested()) return;
        mailbox->Post(scan, Step::kListed);
        if (!scan->opened && !Measure(scan, dc, *mailbox)) return;
    } catch (const std::exception& e) {
        scan->failed = true;
        scan->error = FailureText(e);
    } catch (...) {
        scan->failed = true;
        scan->error = "unknown error";
    }
    try {
        if (!scan->stop.Requested()) mailbox->Post(std::move(scan), Step::kDone);
    } catch (...) {
        // Out of memory while posting: the window cannot be told; the scan stays unfinished.
    }
}

bool ScanController::Measure(const std::shared_ptr<Scan>& scan, const std::vector<std::string>& dc,
                             Mailbox& mailbox) {
    MeasureOptions options;
    options.stop = &scan->stop;
    options.progress = &scan->progress[0];
    options.onFolder = scan->hooks.onFolder;
    options.keep = true;
    options.all = scan->all;
    options.bothSums = true;  // lengths or allocated bytes, switched without a walk
    // Each walk collects afresh: an answer's walk leaves out what it took from the tree.
    std::optional<TopFiles> top, dtop;
    const auto collect = [&] {
        options.top = &top.emplace(LargestFiles::kCount);
        options.dtop = &dtop.emplace(LargestFiles::kCount);
    };
    collect();
    bool walked = false;
    if (scan->from) {
        std::optional<ScanResult> answer =
            AnswerFromKept(scan->from, scan->dirname, dc, {}, scan->all);
        if (!answer) {
            if (scan->hooks.beforeMeasure) scan->hooks.beforeMeasure(scan->dirname);
            options.from = std::move(scan->from);
            answer = MeasureScan(scan->dirname, dc, options);
            options.from = nullptr;
            walked = !answer->fromKept;
        }
        scan->from = nullptr;
        if (scan->stop.Requested()) return false;
        if (walked) {
            scan->result = std::move(*answer);
        } else {
            // The check's walked folders take the place of the answer's in its tree.
            options.graftInto = answer->kept;
            scan->answer = std::move(*answer);
            mailbox.Post(scan, Step::kAnswered);
            // The tree may be older than the disk: the check walks all of it again, with
            // figures of its own.
            options.progress = &scan->progress[1];
            scan->checking.store(true, std::memory_order_relaxed);
        }
    }
    if (!walked) {
        if (scan->hooks.beforeMeasure) scan->hooks.beforeMeasure(scan->dirname);
        collect();
        scan->result = MeasureScan(scan->dirname, dc, options);
    }
    scan->largest = {scan->dirname, top->Largest(), dtop->Largest()};
    return true;
}

bool ScanController::FromExport(Scan& scan, bool readFile) {
    try {
        if (!readFile) {
            if (!scan.inside) return false;
            const auto names = NamesBelow(scan.inside->file, scan.dirname);
            if (!names) return false;
            scan.result = RowsInExport(*scan.inside, *names, {});
            scan.opened = std::move(scan.inside);
            return true;
        }
        const auto place = FindExportFile(scan.dirname);
        if (!place) return false;
        auto opened = OpenExport(*place, {}, &scan.stop, &scan.progress[0], kKeptCeiling, true);
        if (!opened) return false;
        scan.result = std::move(opened->result);
        scan.opened = std::move(opened->tree);
        return true;
    } catch (const ExportNotFound&) {
        throw ListingError(ListingError::Kind::DirectoryNotFound, kMsgNotFound);
    } catch (const ExportError&) {
        throw std::runtime_error(std::generic_category().message(EBADMSG));
    }
}

void ScanController::Deliver(const std::shared_ptr<Scan>& scan, Step step) {
    if (scan != current_) return;
    if (step == Step::kListed) {
        emit Listed(scan->dirname, scan->opened ? scan->opened->file : std::string());
        return;
    }
    if (step == Step::kAnswered) {
        emit Answered(scan->answer);
        return;
    }
    current_.reset();
    emit RunningChanged(false);
    if (scan->failed)
        emit Failed(scan->error, scan->listed);
    else if (scan->opened)
        emit Opened(scan->result, scan->opened);
    else {
        emit LargestFound(scan->largest);
        emit Completed(scan->result);
    }
}

}  // namespace ombrel
