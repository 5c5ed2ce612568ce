#pragma once
// Runs one scan at a time off the UI thread and brings its result back.
//
// Threads: every member runs on the UI thread. Each scan owns its data (path, subfolders, stop
// flag, result) and shares it with its worker, a detached thread, so neither waits for the
// other. The worker posts its outcome through a mailbox that the controller closes when it is
// destroyed; a closed mailbox drops it. Only the current scan's outcome is delivered: Start
// and Stop make a running scan stale and ask it to stop. The walk's progress figures live with
// the scan's data, so a stale worker may go on writing them after the window has let go.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measure/scan.h"

namespace ombrel {

// Test seams, copied into each scan when it starts.
struct ScanHooks {
    // Runs on the worker before it measures; may block or throw.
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

    // Throws std::system_error when the worker thread cannot start; no scan runs then.
    // The scan keeps the folders it walks (ScanResult::kept); with from, it takes from that
    // earlier tree what it can answer and walks the rest.
    void Start(std::string dirname, std::vector<std::string> dc,
               std::shared_ptr<const KeptTree> from = nullptr);
    void Stop();
    bool Running() const { return current_ != nullptr; }
    // The current scan's figures so far, or null when none runs. Valid until the next Start,
    // Stop or outcome.
    const ScanProgress* Progress() const;

    static ScanHooks& Hooks();
    // Workers whose thread has not finished, across all controllers.
    static int WorkersRunning();
    // Blocks until no worker runs. For tests and benchmarks, never the UI's handlers.
    static void WaitForWorkers();

signals:
    void Completed(ombrel::ScanResult& result);
    void Failed(const std::string& message);
    // A scan became current (Start) or none is any more (Stop, or just before its outcome).
    void RunningChanged(bool running);

private:
    struct Scan;
    struct Mailbox;
    static void Work(std::shared_ptr<Scan> scan, std::shared_ptr<Mailbox> mailbox);
    void Deliver(const std::shared_ptr<Scan>& scan);

    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Scan> current_;
};

}  // namespace ombrel
