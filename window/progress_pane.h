#pragma once
#include <QLabel>
#include <QTimer>

#include "measure/walk/progress.h"

namespace ombrel {

class ScanController;

// The figures of the running scan, for the status bar: the bytes counted so far as size text
// and the files counted so far in the locale's digit grouping ("1.52 GB  12,345"), read from
// the walk's counters ten times a second; while no scan runs, the text set for that (empty
// unless set).
class ProgressPane : public QLabel {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 100;

    explicit ProgressPane(const ScanController* scans, QWidget* parent = nullptr);

    static QString Text(ScanProgress::Figures figures);
    // Shows the current scan's figures now, or the idle text; the timer calls it.
    void Refresh();
    void SetIdleText(const QString& text);
    bool Ticking() const { return timer_.isActive(); }

private:
    void RunningChanged(bool running);

    const ScanController* scans_;
    QTimer timer_;
    QString idle_;
};

}  // namespace ombrel
