/*
 * Gives the window tests a shown form and ways to meet its worker threads at known points. Error
 * boxes are recorded and answered from an application-wide event filter, a gate holds workers
 * until the test opens it, and a bounded wait turns the event loop until a condition holds. The
 * fixture builds a new form for each test and clears the scan hooks both before and after it.
 */
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "window/button_edit.h"
#include "window/tform1.h"

namespace ombrel::test {

QString QPath(const TempTree& tree, const std::string& relative) {
    return QString::fromStdString(relative.empty() ? tree.root() : tree.Path(relative));
}

ErrorBoxCatcher::ErrorBoxCatcher() { QCoreApplication::instance()->installEventFilter(this); }

ErrorBoxCatcher::~ErrorBoxCatcher() {
    // The application may already be gone when a catcher is destroyed late.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ErrorBoxCatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            BoxSeen seen{box->windowTitle(), box->text(), box->icon(), {}};
            for (QAbstractButton* b : box->buttons()) seen.buttons.push_back(b->text());
            seen_.push_back(seen);
            // Closed from inside its own modal loop, as a user would.
            QTimer::singleShot(0, box, [box] { box->buttons().front()->click(); });
        }
    }
    return false;
}

Gate::~Gate() {
    // Opening comes before the wait, or a held worker would never leave; waiting for inside_ to
    // reach 0 keeps the mutex alive until the last one is out.
    Open();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inside_ == 0; });
}

void Gate::Arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    ++inside_;
    // The same condition variable serves both sides: this wakes WaitArrived, the one after the
    // wait wakes the destructor. Once open, a gate stays open and later arrivals pass straight
    // through.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    changed_.notify_all();
}

void Gate::WaitArrived(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, count] { return arrived_ >= count; });
}

void Gate::Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

bool WaitFor(const std::function<bool()>& pred, int boundMs) {
    QDeadlineTimer deadline(boundMs);
    QTimer wake;  // only bounds each wait for events that may never come
    wake.start(50);
    while (!pred()) {
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with a bound of 0.
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Defined here, where TForm1 is complete, as the unique_ptr member needs it to delete the form.
WindowTest::WindowTest() = default;
WindowTest::~WindowTest() = default;

void WindowTest::SetUp() {
    ScanController::Hooks() = {};
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void WindowTest::TearDown() {
    form.reset();
    ScanController::WaitForWorkers();
    // Cleared after the wait, since a worker still walking may read the hooks.
    ScanController::Hooks() = {};
    QCoreApplication::processEvents();
}

void WindowTest::Press(const QString& path) {
    form->RzButtonEdit1->setText(path);
    QTest::mouseClick(form->RzButtonEdit1->Button(), Qt::LeftButton);
}

}  // namespace ombrel::test
