#pragma once
// What can be done with a row, a tile or a file the window shows: open it, copy its path, move
// it to the trash. Any view builds an ActionTarget and calls ShowMenu, or Trash for the Delete
// key; the window follows Trashed with its figures.
//
// Threads: the UI thread. What reads the disk (the trash's checks and move, whether a file
// might run) goes beside it; one move at a time.
#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "measure/act/trash.h"
#include "window/actions/action_target.h"
#include "window/actions/beside.h"

class QMenu;
class QWidget;

namespace ombrel {

enum class ItemAction { kOpen, kListFiles, kCopyPath, kTrash };

// Test seams.
struct ItemActionHooks {
    std::optional<bool> root;  // in place of asking geteuid
    // In place of the confirmation box: its text; true to go on.
    std::function<bool(const QString& text)> confirm;
};

class ItemActions : public QObject {
    Q_OBJECT
public:
    explicit ItemActions(QWidget* window);

    // What the menu offers for target: no opening as root (no program started as root), nothing
    // but the path from an export, no trash for a folder's loose files taken together.
    static std::vector<ItemAction> Offered(const ActionTarget& target);
    // The menu at a point on the screen; it closes itself.
    QMenu* ShowMenu(const ActionTarget& target, QPoint globalPos);
    void Open(const ActionTarget& target);
    void CopyPath(const ActionTarget& target);
    // Checks, asks, moves; nothing when the target offers no trash or a move is under way.
    void Trash(const ActionTarget& target);
    bool Busy() const { return busy_; }

    static ItemActionHooks& Hooks();

signals:
    // The target is in the trash (the folder holding files/ and info/); kept is its tree with
    // the figures moved along (null when it had none).
    void Trashed(const ombrel::ActionTarget& target,
                 const std::shared_ptr<const ombrel::KeptTree>& kept, const std::string& trash);
    // A target changed since the scan, and the user asked for a new one.
    void ScanAgain();
    // The files of a folder target, asked for from the menu.
    void FilesAsked(const ombrel::ActionTarget& target);

private:
    struct Checked {
        TrashItem item;
        TrashOutcome outcome;
        // A file taken as it is now: its figures then too; -1 when not.
        int64_t size = -1;
        int64_t dsize = -1;
    };
    struct Moved {
        TrashOutcome outcome;
        std::shared_ptr<const KeptTree> kept;
    };
    void AfterCheck(ActionTarget target, Checked checked);
    void AfterMove(const ActionTarget& target, Moved moved);
    bool Confirm(const ActionTarget& target);
    // Why nothing moved, in a box; true when the user asked for a new scan.
    bool Refuse(const ActionTarget& target, const TrashOutcome& outcome);
    void Done() { busy_ = false; }
    // Starts work beside; false, the failure shown, when no thread could be had.
    bool Spawn(const std::function<void()>& start);

    QWidget* window_;
    Beside beside_;
    bool busy_ = false;
};

}  // namespace ombrel
