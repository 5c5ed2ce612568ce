/*
 * Shows a scan's progress in a label by polling rather than by being told of each file.
 * RunningChanged starts and stops the timer, and both it and the timer end in Refresh, which picks
 * the figures or the idle text.
 */
#include "window/progress_pane.h"

#include <QLocale>

#include "measure/size_text.h"
#include "window/scan_controller.h"

namespace ombrel {

ProgressPane::ProgressPane(const ScanController* scans, QWidget* parent)
    : QLabel(parent), scans_(scans) {
    setTextFormat(Qt::PlainText);
    // A coarse timer may fire early; the figures must not change more often than promised.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &ProgressPane::Refresh);
    connect(scans, &ScanController::RunningChanged, this, &ProgressPane::RunningChanged);
    // The controller may go first; with the pointer cleared, a later Refresh falls back to the
    // idle text.
    connect(scans, &QObject::destroyed, this, [this] {
        scans_ = nullptr;
        timer_.stop();
    });
}

QString ProgressPane::Text(ScanProgress::Figures figures) {
    return QString::fromStdString(FormatSize(figures.bytes)) + QStringLiteral("  ") +
           QLocale().toString(static_cast<qlonglong>(figures.files));
}

void ProgressPane::Refresh() {
    const ScanProgress* progress = scans_ ? scans_->Progress() : nullptr;
    const QString now = progress ? Text(progress->Read()) : idle_;
    if (now != text()) setText(now);
}

void ProgressPane::SetIdleText(const QString& text) {
    idle_ = text;
    Refresh();
}

void ProgressPane::RunningChanged(bool running) {
    if (running)
        timer_.start();
    else
        timer_.stop();
    // Runs after a stop too, replacing the last figures with the idle text.
    Refresh();
}

}  // namespace ombrel
