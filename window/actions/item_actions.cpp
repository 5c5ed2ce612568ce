/*
 * Offers the actions on a row, tile or file and carries them out. A move to the trash goes back
 * and forth between threads: a worker checks the item, the UI thread asks the user, a second
 * worker moves it and works out the kept tree without it, and the UI thread reports the result by
 * signal. busy_ spans the whole chain, so one move runs at a time. The workers get copies of the
 * target and touch no widgets; refusals and questions are shown on the UI thread.
 */
#include "window/actions/item_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <system_error>

#include "measure/kept/kept_build.h"
#include "measure/size_text.h"
#include "window/actions/desktop_open.h"
#include "window/actions/visible_text.h"
#include "window/application_title.h"
#include "window/error_box.h"
#include "window/navigation.h"

namespace ombrel {

namespace {

bool Root() {
    const auto& hooks = ItemActions::Hooks();
    // The hook, when set, overrides the effective user id, so both cases can be had whoever runs
    // the program.
    return hooks.root ? *hooks.root : geteuid() == 0;
}

QString SizeText(int64_t size) { return QString::fromStdString(FormatSize(size)); }

// The deepest folder of tree that counts what lands in trash/files; none when a folder on the
// way was not entered, or would not be (a dot folder below the root's own).
uint32_t Holder(const KeptTree& tree, const std::string& trash) {
    const auto names = NamesBelow(tree.root(), JoinPath(trash, "files"));
    // kNone tells that no folder of this tree gains what the trash receives, as when the trash
    // lies outside its root.
    if (trash.empty() || !names || names->empty()) return KeptTree::kNone;
    uint32_t f = 0;
    for (size_t i = 0; i < names->size(); ++i) {
        const uint32_t c = tree.child(f, (*names)[i]);
        if (c == KeptTree::kNone) {
            // The missing folder may be new, made by the move; the parent reached so far then
            // counts it. With root /data, a missing .Trash-1 directly below still gives the root,
            // because index 0 is exempt. With root /home and .local missing below a user's folder,
            // index 1 starts with a dot and the result is kNone.
            for (size_t k = std::max<size_t>(i, 1); k < names->size(); ++k)
                if ((*names)[k][0] == '.') return KeptTree::kNone;
            return f;
        }
        // An unread folder has no figures for its contents, so adding to it would make the totals
        // wrong.
        if (!tree.read(c)) return KeptTree::kNone;
        f = c;
    }
    return f;
}

}  // namespace

ItemActionHooks& ItemActions::Hooks() {
    static ItemActionHooks hooks;
    return hooks;
}

ItemActions::ItemActions(QWidget* window) : QObject(window), window_(window), beside_(this) {}

std::vector<ItemAction> ItemActions::Offered(const ActionTarget& target) {
    // An export's paths need not exist on this machine, so the path's text is the one thing
    // offered.
    if (target.exported) return {ItemAction::kCopyPath};
    std::vector<ItemAction> offered;
    // The order of the pushes is the order in the menu. As root nothing is opened, so that no
    // desktop program is started with root's rights.
    if (!Root()) offered.push_back(ItemAction::kOpen);
    if (target.listFiles && target.kind == ActionTarget::Kind::kFolder)
        offered.push_back(ItemAction::kListFiles);
    offered.push_back(ItemAction::kCopyPath);
    // The loose files share one row and are not a single item that could be moved.
    if (target.kind != ActionTarget::Kind::kFiles) offered.push_back(ItemAction::kTrash);
    return offered;
}

QMenu* ItemActions::ShowMenu(const ActionTarget& target, QPoint globalPos) {
    auto* menu = new QMenu(window_);
    // popup returns at once, so the menu lives on the heap and deletes itself; the returned
    // pointer holds until it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ItemAction a : Offered(target)) {
        QAction* action = nullptr;
        switch (a) {
            case ItemAction::kOpen:
                // The target is captured by value, as the rows may change while the menu is open.
                action = menu->addAction(tr("&Open"), this, [this, target] { Open(target); });
                break;
            case ItemAction::kListFiles:
                action = menu->addAction(tr("Show &Files"), this,
                                         [this, target] { emit FilesAsked(target); });
                break;
            case ItemAction::kCopyPath:
                action =
                    menu->addAction(tr("&Copy Path"), this, [this, target] { CopyPath(target); });
                action->setShortcut(QKeySequence::Copy);
                break;
            case ItemAction::kTrash:
                menu->addSeparator();
                action =
                    menu->addAction(QIcon::fromTheme(QStringLiteral("user-trash")),
                                    tr("Move to &Trash"), this, [this, target] { Trash(target); });
                action->setShortcut(QKeySequence::Delete);
                break;
        }
        action->setShortcutVisibleInContextMenu(true);
        // Lets a caller find an action by its kind instead of its translated text.
        action->setData(static_cast<int>(a));
    }
    menu->popup(globalPos);
    return menu;
}

void ItemActions::Open(const ActionTarget& target) {
    // The same rule as in Offered, kept here too for calls that do not come from the menu.
    if (target.exported || Root()) return;
    const std::string path = target.Path();
    switch (target.kind) {
        case ActionTarget::Kind::kFiles:
            // For loose files the path is that of the folder holding them, so the folder opens.
            return OpenWithDefault(path);
        case ActionTarget::Kind::kFolder:
            return ShowInFileManager(path, this);
        case ActionTarget::Kind::kFile:
            // Reading the file's head may block on a slow mount, so it happens on a worker. The
            // choice is made back on the UI thread: a file that might run is shown in its folder
            // instead of being opened.
            Spawn([&] {
                beside_.Run<bool>([path] { return MightRun(path); },
                                  [this, path](bool runs) {
                                      runs ? ShowInFileManager(path, this) : OpenWithDefault(path);
                                  });
            });
            return;
    }
}

void ItemActions::CopyPath(const ActionTarget& target) {
    QGuiApplication::clipboard()->setText(
        QFile::decodeName(QByteArray::fromStdString(ShownPath(target.Path()))));
}

void ItemActions::Trash(const ActionTarget& target) {
    // An empty relative path would mean the scanned folder itself, which is not moved from here.
    if (busy_ || target.exported || target.kind == ActionTarget::Kind::kFiles ||
        target.relative.empty())
        return;
    // Set before the thread starts, so a second request is ignored even while the question is on
    // screen. Done follows on a failed start, a refusal, a cancelled question and a finished move;
    // a new way out must call it too, or no further move could begin.
    busy_ = true;
    TrashItem item{target.folder, target.relative, target.dev, target.ino};
    const bool started = Spawn([&] {
        beside_.Run<Checked>(
            [item]() mutable {
                Checked checked{std::move(item), {}};
                // Not known from the scan: the item as it is now is the one asked about.
                struct stat st {};
                // lstat looks at a symbolic link itself, not at what it points to. If it fails,
                // ino stays 0 and the check below decides.
                if (checked.item.ino == 0 &&
                    lstat(JoinPath(checked.item.folder, checked.item.relative).c_str(), &st) == 0) {
                    checked.item.dev = st.st_dev;
                    checked.item.ino = st.st_ino;
                    if (S_ISREG(st.st_mode)) {
                        checked.size = st.st_size;
                        // st_blocks counts units of 512 bytes whatever the file system's block
                        // size: 8 blocks are 4096 bytes.
                        checked.dsize = static_cast<int64_t>(st.st_blocks) * 512;
                    }
                }
                // An exception leaving the worker would end the program, so running out of memory
                // is handed back as an error code.
                try {
                    checked.outcome = CheckTrash(checked.item);
                } catch (const std::bad_alloc&) {
                    checked.outcome.error = ENOMEM;
                }
                return checked;
            },
            [this, target](Checked checked) { AfterCheck(target, std::move(checked)); });
    });
    if (!started) Done();
}

void ItemActions::AfterCheck(ActionTarget target, Checked checked) {
    // A list that knew one figure of a file (the largest files) learns the other here; dsize
    // stays 0 where the scan counted no allocated bytes.
    if (target.kind == ActionTarget::Kind::kFile && checked.size >= 0) {
        // A 10-byte file listed with size 0 and dsize 4096 now gets size 10 and its present
        // allocation, so that the question and the later subtraction use both.
        target.size = checked.size;
        if (target.dsize > 0) target.dsize = checked.dsize;
    }
    if (checked.outcome.verdict != TrashVerdict::kMovable) {
        // Done comes before Refuse, whose box runs its own event loop: the check is over, and a
        // new move need not wait for the box to close.
        Done();
        if (Refuse(target, checked.outcome)) emit ScanAgain();
        return;
    }
    // The item is still marked busy while the user decides. MoveToTrash gets the same dev and ino
    // that were checked before the question.
    if (!Confirm(target)) return Done();
    const bool started = Spawn([&] {
        beside_.Run<Moved>(
            [item = std::move(checked.item), target] {
                Moved moved;
                try {
                    moved.outcome = MoveToTrash(item);
                    // The reduced tree is worked out on the worker too. target.kept is const and
                    // shared, so the window can go on reading it meanwhile.
                    if (moved.outcome.verdict == TrashVerdict::kMoved && target.kept &&
                        target.keptFolder < target.kept->folders())
                        moved.kept = KeptAccess::Without(*target.kept, target.keptFolder,
                                                         target.kind == ActionTarget::Kind::kFolder,
                                                         target.size, target.dsize,
                                                         Holder(*target.kept, moved.outcome.trash));
                } catch (const std::bad_alloc&) {
                    // Memory may run out after the move, while the tree is being worked out. The
                    // verdict then stays kMoved, since the item is already in the trash, and the
                    // signal goes out without a new tree.
                    if (moved.outcome.verdict != TrashVerdict::kMoved) moved.outcome.error = ENOMEM;
                }
                return moved;
            },
            [this, target](Moved moved) { AfterMove(target, std::move(moved)); });
    });
    if (!started) Done();
}

// start runs before this returns, so callers may capture by reference in it; what the thread
// itself uses must be copied. False means that no thread runs and no callback will come.
bool ItemActions::Spawn(const std::function<void()>& start) {
    try {
        start();
        return true;
    } catch (const std::system_error& e) {
        ShowErrorBox(window_, "スレッド作成エラー: " + e.code().message());
        return false;
    }
}

void ItemActions::AfterMove(const ActionTarget& target, Moved moved) {
    Done();
    // A null kept tree is passed on as it is; the receiver then corrects its rows and leaves its
    // own tree alone.
    if (moved.outcome.verdict == TrashVerdict::kMoved)
        emit Trashed(target, moved.kept, moved.outcome.trash);
    else if (Refuse(target, moved.outcome))
        emit ScanAgain();
}

bool ItemActions::Confirm(const ActionTarget& target) {
    const bool folder = target.kind == ActionTarget::Kind::kFolder;
    const QString question =
        folder ? tr("Move this folder to the trash?") : tr("Move this file to the trash?");
    // The allocated figure appears when it is known and differs: 10 and 4096 show both, 4096 and
    // 4096 show one, and a dsize of 0 shows the size alone.
    QString size =
        target.dsize > 0 && target.dsize != target.size
            ? tr("Size: %1 (%2 on disk)").arg(SizeText(target.size), SizeText(target.dsize))
            : tr("Size: %1").arg(SizeText(target.size));
    const QString details = VisibleText(target.Path()) + QStringLiteral("\n\n") + size +
                            QStringLiteral("\n") +
                            tr("The space is freed when the trash is emptied.");
    // The hook takes the place of the box and gets the whole text, so a test can answer without a
    // modal loop.
    if (Hooks().confirm) return Hooks().confirm(question + QStringLiteral("\n") + details);
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), question, QMessageBox::NoButton,
                    window_);
    // The path goes into the box, and a name with tags in it must not be read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(details);
    QPushButton* move = box.addButton(tr("Move to Trash"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Enter and Escape both cancel; the move needs a deliberate choice of its button.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == move;
}

bool ItemActions::Refuse(const ActionTarget& target, const TrashOutcome& outcome) {
    // An error of 0 gives an empty text, which the cases below take as no reason known.
    const QString error =
        outcome.error ? QString::fromStdString(std::generic_category().message(outcome.error))
                      : QString();
    const QString trash = VisibleText(outcome.trash);
    QString why;
    switch (outcome.verdict) {
        case TrashVerdict::kRoot:
            why = tr("The root folder cannot go to the trash.");
            break;
        case TrashVerdict::kHome:
            why = tr("Your home folder and the folders holding it cannot go to the trash.");
            break;
        case TrashVerdict::kMountPoint:
            why = tr("A file system is mounted here; it cannot go to the trash.");
            break;
        case TrashVerdict::kMountBelow:
            // This verdict has two meanings: without an error a mount was found inside, with one
            // the list of mounts could not be read and the move is refused to be on the cautious
            // side.
            why = error.isEmpty()
                      ? tr("A file system is mounted inside; it cannot go to the trash.")
                      : tr("The mounts could not be read (%1), so nothing goes to the trash.")
                            .arg(error);
            break;
        case TrashVerdict::kPseudo:
            why = tr("This lies on a system file system; it cannot go to the trash.");
            break;
        case TrashVerdict::kReadOnly:
            why = tr("This lies on a read-only file system; it cannot go to the trash.");
            break;
        case TrashVerdict::kChanged:
            why = tr("This has changed since the scan (moved, replaced or gone). Scan again?");
            break;
        case TrashVerdict::kNotPermitted:
            why = tr("You may not move this out of its folder (%1).").arg(error);
            break;
        case TrashVerdict::kTrashItself:
            why = tr("This is the trash, lies in it or holds it.");
            break;
        case TrashVerdict::kNoTrash:
            // EXDEV means a rename across file systems, which could be done by copying alone.
            // Otherwise the system's reason is shown, or the trash's path if there is none.
            why = outcome.error == EXDEV
                      ? tr("The trash on this file system could only take it by copying, "
                           "which it does not do.")
                      : tr("There is no trash on this file system that could take it (%1).")
                            .arg(error.isEmpty() ? trash : error);
            break;
        case TrashVerdict::kTrashNotUsable:
            why = tr("The trash here is a link, another user's, or open to others: %1").arg(trash);
            break;
        // Takes the verdicts without a text of their own, so a new one still gets a message with
        // its error, if any.
        default:
            why = tr("Moving to the trash failed (%1).")
                      .arg(error.isEmpty() ? tr("unknown error") : error);
            break;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), why, QMessageBox::NoButton, window_);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(VisibleText(target.Path()) + QStringLiteral("\n\n") +
                           tr("Nothing was moved."));
    // Stays null unless the item has changed, so the other verdicts return false and lead to no
    // new scan.
    QPushButton* again = nullptr;
    if (outcome.verdict == TrashVerdict::kChanged) {
        again = box.addButton(tr("Scan Again"), QMessageBox::AcceptRole);
        // Closing the box counts as Cancel, while Enter scans again: unlike in Confirm, the
        // default button here moves nothing.
        box.setEscapeButton(box.addButton(QMessageBox::Cancel));
        box.setDefaultButton(again);
    } else {
        box.addButton(QMessageBox::Ok);
    }
    box.exec();
    return again && box.clickedButton() == again;
}

}  // namespace ombrel
