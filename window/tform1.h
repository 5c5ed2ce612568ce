#pragma once
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string_view>

#include "measure/dir_rec.h"
#include "measure/walk/scan.h"
#include "window/navigation.h"
#include "window/scan_controller.h"

class QFrame;
class QLabel;
class QToolButton;

namespace ombrel {

class ActivityIndicator;
class ItemActions;
struct ActionTarget;
class ButtonEdit;
class DirectoryTree;
class FileViews;
class GridPanel;
class MapView;
class ProgressPane;
class ResultScrollBox;
class StatusBar;

// The main window: folder tree, path box with accept button, heading, result rows and status
// bar. A press of the accept button (or F4 or Return in the box) lists and measures the folder
// on a worker; a press during a scan supersedes that scan, and a close never waits for one. Opening
// a row, going up, back and forward put a folder into the box and press.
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
    MapView* MapView1;         // over the rows when shown (F6)
    QToolButton* DiskButton1;  // checked while allocated bytes are shown (F7)
    QToolButton* DotButton1;   // checked while dot folders are entered at every depth (F9)
    ItemActions* Actions1;     // the menu on rows and tiles, and moving to the trash

    int64_t AllSize = 0;
    int64_t AllDSize = 0;  // allocated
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
    // Rows answered from the kept tree, shown while a walk checks them.
    void ScanAnswered(ScanResult& result);
    // Rows of a folder in an export file, final; moving around then stays inside the export.
    void ExportOpened(ScanResult& result, const std::shared_ptr<const ExportTree>& tree);

    // Scans the folder of a row (not "Files"), the parent of the folder scanned last, or the
    // folder before or after it in the history.
    void OpenRow(int row);
    void GoUp();
    void GoBack();
    void GoForward();
    const History& Visited() const { return history_; }

    // Rows, heading and map by allocated bytes instead of lengths, from the figures held: no
    // walk. Holds across scans.
    void SetAllocated(bool allocated);
    bool Allocated() const { return allocated_; }
    // Rows, heading, map and largest files with the dot folders below the rows entered too, by
    // a new walk. Holds across scans.
    void SetAllFolders(bool all);
    bool AllFolders() const { return allFolders_; }
    // The files of a folder or the largest files below it, shown in place of the rows.
    FileViews* Views() const { return views_; }

    // What a row, or a tile of the map, stands for, for the actions on it.
    ActionTarget RowTarget(int row) const;
    ActionTarget TileTarget(int tile);
    ActionTarget FileTileTarget(int tile) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class FileViews;
    void ScanFailed(const std::string& message, bool listed);
    // Heading, sort, rows and the current row; false (with an error box) when that failed.
    bool ShowResult(ScanResult& result);
    bool SameFigures(const ScanResult& result) const;
    // The current row, to be found again among rows replaced or reordered (RowOf: -1 when gone).
    std::optional<TDSizeRec> CurrentRec() const;
    int RowOf(const TDSizeRec& rec) const;
    // Orders DirRec by the figure shown; a "Files" row holding no bytes by it waits aside.
    void ArrangeRows();
    void ShowHeading();
    void StopIndicator();
    void SetHeading(const QString& text);
    void ShowError(std::string_view message);
    // Puts folder into the path box, keeping its bytes for the press, and presses.
    void GoTo(const std::string& folder, bool historyStep);
    void ShowInBox(const std::string& folder);
    // The listing accepted dirname, or the export in exportFile answered it.
    void Began(const std::string& dirname, const std::string& exportFile);
    void ShowMap();
    // Rows, heading and map again from the figures held, the current row kept where it can.
    void ShowAgain();
    void ConnectActions();
    // Names for assistive technology, and the F6, F7 and F9 states told to it.
    void NameControls();
    void MakeDotButton();
    // The figures without a target moved to the trash, at once; then a walk checks them.
    void Trashed(const ActionTarget& target, const std::shared_ptr<const KeptTree>& kept,
                 const std::string& trash);
    // A row of a folder holding the trash takes its figures from the kept tree again.
    void FollowTrash(const std::string& trash);
    void ScanAgain();
    // The least size that keeps every control whole.
    void KeepControlsWhole();
    // The status bar's left pane and the title while no scan runs: when the export the rows
    // come from was made, and its file's name; nothing for rows from the disk.
    void ShowOrigin(const ExportTree* from);

    ScanController scans_;
    ProgressPane* progress_;
    FileViews* views_;
    History history_;
    bool historyStep_ = false;
    bool stepPending_ = false;  // the running scan is a step through the history
    bool answered_ = false;     // the rows shown came from the kept tree and are being checked
    bool navigating_ = false;   // a drill-down, up, back or forward, not a scan asked for
    bool allocated_ = false;    // F7
    bool allFolders_ = false;   // F9
    DirRecList aside_;          // the "Files" row while it holds no bytes by the figure shown
    // The folders the last scan walked, which moving around answers from.
    std::shared_ptr<const KeptTree> kept_;
    // The export last opened, which moving around answers from while inside it, and the file
    // of the rows shown when they come from one (empty otherwise), above which Up goes nowhere.
    std::shared_ptr<const ExportTree> export_;
    std::string exportFile_;
    std::string scanned_;  // the folder scanned last, and the one before it
    std::string left_;
    // The box's text as navigation put it there, and the bytes it stands for.
    QString boxText_;
    std::string boxBytes_;
};

}  // namespace ombrel
