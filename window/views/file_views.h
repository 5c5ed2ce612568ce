#pragma once
// What the result area shows in place of a folder's rows: the files lying in it (the "Files"
// row opened) or the largest files below it (F8). The rows of the folder stay with the form;
// these lists are put in the grid over them and taken back.
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "measure/dir_rec.h"
#include "measure/fs/folder_files.h"
#include "window/scan_controller.h"

namespace ombrel {

struct ActionTarget;
class TForm1;
class Mailbox;

class FileViews : public QObject {
    Q_OBJECT
public:
    enum class Mode { kFolders, kFiles, kLargest };

    explicit FileViews(TForm1* form);
    ~FileViews() override;

    Mode Shown() const { return mode_; }
    // The files of the folder shown, listed beside the window; current becomes the current row
    // when it is among them.
    void OpenFiles(std::string current = {});
    // Return or a double click on a row: true when taken here (a file row, or the "Files" row).
    bool OpenRow(int row);
    // Back from the files to the folder's rows, "Files" the current one; false when the
    // folder's rows are shown.
    bool Close();
    void ToggleLargest();  // F8
    // From a walk that has ended, or an export's entries: shown when the folder is the one
    // shown and F8 is on.
    void SetLargest(LargestFiles& largest);
    // The grid was given the folder's rows again (new rows, the other figure): the list this
    // mode shows goes back over them.
    void Refresh();
    // A scan of dirname was asked for: the files shown belong to the folder left.
    void NewScan(const std::string& dirname);
    // The file a row of the list shown stands for, for the menu and the trash.
    ActionTarget Target(int row) const;
    // The files of folder, going there first when it is not the one shown.
    void OpenFilesOf(const std::string& folder);
    // After a move to the trash: what the lists held of it goes.
    void Trashed(const ActionTarget& target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Listed(uint64_t tag, FolderFiles& files);
    void ShowList(const DirRecList& list, int current);
    void ShowFolderRows(int current);
    void SortFiles();
    void ShowAccessibleState();
    // Inside an export, the largest files below the folder shown, unless held already.
    void LargestOfExport();
    const DirRecList& Largest() const { return allocated() ? dlargest_ : largest_; }
    bool allocated() const;

    TForm1* form_;
    // Watched for being shown; kept apart from form_, whose destructor has run by the time the
    // map's own sends its last events.
    const QObject* map_;
    std::shared_ptr<Mailbox> mailbox_;
    Mode mode_ = Mode::kFolders;
    uint64_t tag_ = 0;  // of the listing asked for last; answers of others are dropped
    // The folder whose files are listed or shown, and the name to make current.
    std::string folder_;
    std::string current_;
    // After Return on a largest file in a folder below: that folder, whose files open once
    // its rows are shown, with this file current.
    std::string pendingFolder_;
    std::string pendingFile_;
    DirRecList files_;
    // Each listed file's device and inode by name, so that what moves is the file listed.
    std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> fileIds_;
    std::string largestOf_;  // the folder the largest files are of
    DirRecList largest_;     // by lengths
    DirRecList dlargest_;    // by allocated bytes
    // The export they came from (none: a walk), and the export's list asked for last.
    std::weak_ptr<const ExportTree> largestFrom_;
    uint64_t largestTag_ = 0;
    // The rows' own accessible name, while a list here has named them.
    QString rowsName_;
    bool named_ = false;
};

}  // namespace ombrel
