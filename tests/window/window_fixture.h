#pragma once
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMessageBox;

#include "fixture.h"

namespace ombrel {
class TForm1;
}

namespace ombrel::test {

// A path of the tree as the window's text.
QString QPath(const TempTree& tree, const std::string& relative = {});

// What an error box showed; the catcher closes every box with its first button.
struct BoxSeen {
    QString title;
    QString text;
    int icon = 0;
    std::vector<QString> buttons;
};

class ErrorBoxCatcher : public QObject {
public:
    ErrorBoxCatcher();
    ~ErrorBoxCatcher() override;
    const std::vector<BoxSeen>& Seen() const { return seen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<BoxSeen> seen_;
};

// Holds a worker at the start of its scan until opened; counts arrivals.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate();        // opens, and waits for held workers to leave, so a failed test cannot hang
    void Arrive();  // on the worker: blocks until Open
    void WaitArrived(int count = 1);
    void Open();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int inside_ = 0;
    bool open_ = false;
};

// Runs the event loop until pred holds; fails the test after a generous bound.
bool WaitFor(const std::function<bool()>& pred, int boundMs = 20000);

// A shown main window with the scan hooks cleared, and no worker left behind at the end.
class WindowTest : public testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;
    void SetUp() override;
    void TearDown() override;
    // Puts path in the box and clicks the accept button.
    void Press(const QString& path);

    std::unique_ptr<TForm1> form;
};

}  // namespace ombrel::test
