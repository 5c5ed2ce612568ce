#pragma once
#include <QWidget>
#include <cstdint>
#include <string_view>

#include "measure/dir_rec.h"
#include "measure/scan.h"
#include "window/scan_controller.h"

class QFrame;
class QLabel;

namespace ombrel {

class ActivityIndicator;
class ButtonEdit;
class DirectoryTree;
class GridPanel;
class ResultScrollBox;
class StatusBar;

// The main window: folder tree, path box with accept button, heading, result rows and status
// bar. A press of the accept button (or F4 in the box) lists the folder here and measures it on
// a worker; a press during a scan supersedes that scan, and a close never waits for one.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 483;
    static constexpr int kClientHeight = 418;
    static constexpr int kTreeWidth = 161;
    static constexpr int kTopStripHeight = 64;
    static constexpr int kStartGridHeight = 30;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    DirectoryTree* RzDirectoryTree1;
    QFrame* Panel1;
    QWidget* Panel2;
    ResultScrollBox* ScrollBox1;
    GridPanel* GridPanel1;
    QLabel* Label1;
    ButtonEdit* RzButtonEdit1;
    StatusBar* RzStatusBar1;
    ActivityIndicator* ActivityIndicator1;
    QLabel* RzStatusPane1;

    int64_t AllSize = 0;
    DirRecList DirRec;

    void AddInfo();
    void SortRec();

    void RzDirectoryTree1Click();
    void RzButtonEdit1ButtonClick();
    void FormCreate();
    void FormResize();
    bool FormCloseQuery();

    ScanController& Scans() { return scans_; }
    // The completion step of the current scan, on the UI thread: heading, sort, rows.
    void ScanCompleted(ScanResult& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ScanFailed(const std::string& message);
    void StopIndicator();
    void SetHeading(const QString& text);
    void ShowError(std::string_view message);

    ScanController scans_;
};

}  // namespace ombrel
