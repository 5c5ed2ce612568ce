#pragma once
// Runs one scan at a time off the UI thread and brings its result back.
//
// Threads: every member runs on the UI thread. Each scan owns its data (path, stop flag,
// result) and shares it with its worker, a detached thread, so neither waits for the other:
// the worker lists the folder, answers from a kept tree or walks, and posts each step through
// a mailbox that the controller closes when it is destroyed; a closed mailbox drops it. Only
// the current scan's steps are delivered: Start and Stop make a running scan stale and ask it
// to stop. The walk's progress figures live with the scan's data, so a stale worker may go on
// writing them after the window has let go. Nothing here touches the file system on the UI
// thread, so a folder that hangs in the kernel holds a worker, never the window.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measure/export/export_kept.h"
#include "measure/walk/scan.h"

namespace ombrel {

// The largest files below a folder, as its walk found them: by lengths and by allocated bytes,
// paths below folder, largest first.
struct LargestFiles {
    static constexpr size_t kCount = 1000;
    std::string folder;
    std::vector<TopFiles::File> lengths;
    std::vector<TopFiles::File> allocated;
};

// Test seams, copied into each scan when it starts.
struct ScanHooks {
    // Runs on the worker before it measures (or checks an answer); may block or throw.
    std::function<void(const std::string& dirname)> beforeMeasure;
    // Starts the worker thread; throws std::system_error when no thread can be had.
    std::function<void(std::function<void()> body)> startThread;
    // Runs on a walk worker before each folder is read, with the folder's name; may block.
    std::function<void(std::string_view name)> onFolder = nullptr;
    // False: moving around walks as a scan asked for does, so tests can hold or fail it.
    bool answerFromKept = true;
};

class ScanController : public QObject {
    Q_OBJECT
public:
    explicit ScanController(QObject* parent = nullptr);
    ~ScanController() override;

    // Lists dirname and measures it on a worker, keeping the folders it walks
    // (ScanResult::kept). With from, rows the tree answers in full come at once (Answered) and a
    // walk that takes nothing from the tree then checks them (Completed); otherwise the scan
    // takes from the tree what it can and walks the rest. Throws std::system_error when the
    // worker thread cannot start; no scan runs then.
    // A path the listing refuses as no folder may name an export file, or a folder inside one
    // (export_kept.h): its rows come from the file (Opened), or, when it lies inside `inside`,
    // from that export's folders without touching the disk. A file that starts as an export but
    // cannot be read fails with the system's text for bad data.
    void Start(std::string dirname, std::shared_ptr<const KeptTree> from = nullptr,
               std::shared_ptr<const ExportTree> inside = nullptr);
    void Stop();
    bool Running() const { return current_ != nullptr; }
    // Scans started from now on enter dot folders at every depth (MeasureOptions::all), and
    // answer only from trees kept so.
    void SetAllFolders(bool all) { all_ = all; }
    // The current scan's figures so far, or null when none runs. Valid until the next Start,
    // Stop or outcome.
    const ScanProgress* Progress() const;

    static ScanHooks& Hooks();
    // Runs body on a detached thread counted among the workers (WaitForWorkers); throws
    // std::system_error when no thread can be had.
    static void StartWorker(std::function<void()> body);
    // Workers whose thread has not finished, across all controllers.
    static int WorkersRunning();
    // Blocks until no worker runs. For tests and benchmarks, never the UI's handlers.
    static void WaitForWorkers();

signals:
    // The listing accepted the folder, or an export answered it (exportFile: that export's
    // file, else empty); the scan goes on.
    void Listed(const std::string& dirname, const std::string& exportFile);
    // Rows from the kept tree; the scan stays running while a walk checks them.
    void Answered(ombrel::ScanResult& result);
    void Completed(ombrel::ScanResult& result);
    // Just before Completed: the largest files the walk met, whole (an answer's check walk
    // gives them, not the answer).
    void LargestFound(ombrel::LargestFiles& largest);
    // Rows of a folder in an export, final: nothing on the disk to check them against.
    void Opened(ombrel::ScanResult& result, const std::shared_ptr<const ombrel::ExportTree>& tree);
    // The listing refused the folder, or the walk failed; listed tells which.
    void Failed(const std::string& message, bool listed);
    // A scan became current (Start) or none is any more (Stop, or just before its outcome).
    void RunningChanged(bool running);

private:
    struct Scan;
    struct Mailbox;
    enum class Step { kListed, kAnswered, kDone };
    static void Work(std::shared_ptr<Scan> scan, std::shared_ptr<Mailbox> mailbox);
    // Rows of dirname from an export: the one held (no disk access), or with readFile the file
    // the path names. False when it is none; throws ListingError or a bad-data error.
    static bool FromExport(Scan& scan, bool readFile);
    // Measures the listed folder, answering first from the kept tree when there is one; false
    // when stopped.
    static bool Measure(const std::shared_ptr<Scan>& scan, const std::vector<std::string>& dc,
                        Mailbox& mailbox);
    void Deliver(const std::shared_ptr<Scan>& scan, Step step);

    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Scan> current_;
    bool all_ = false;
};

}  // namespace ombrel
