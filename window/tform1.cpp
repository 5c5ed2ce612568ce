/*
 * Ties the window's controls to one scan at a time. A press of the box's button, or GoTo for moves
 * by row, map, key or mouse button, ends in RzButtonEdit1ButtonClick, which empties the window and
 * starts the scan; its signals come back through Began and then ScanAnswered, ScanCompleted,
 * ExportOpened or ScanFailed. DirRec, aside_ and the two totals hold the figures shown, and new
 * ones enter through ShowResult. Switching between lengths and allocated bytes only rearranges
 * them. kept_ and export_ outlive a scan so that the next move can be answered from them.
 */
#include "window/tform1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>
#include <tuple>
#include <utility>

#include "measure/fs/listing.h"
#include "measure/order.h"
#include "measure/size_text.h"
#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/date_text.h"
#include "window/directory_tree.h"
#include "window/error_box.h"
#include "window/grid_panel.h"
#include "window/map_view.h"
#include "window/progress_pane.h"
#include "window/result_scroll_box.h"
#include "window/status_bar.h"
#include "window/themed_icon.h"
#include "window/views/file_views.h"

namespace ombrel {

namespace {

QFont BoldOf(QFont font) {
    font.setBold(true);
    return font;
}

// A disk drive, from the theme or drawn: the sign of allocated bytes.
QIcon DiskIcon(const QPalette& palette) {
    return ThemedIcon(QStringLiteral("drive-harddisk"), palette, [&](QPainter& p) {
        p.drawRoundedRect(QRectF(3, 9, 26, 15), 3, 3);
        p.drawLine(QPointF(4, 18), QPointF(28, 18));
        p.setPen(Qt::NoPen);
        p.setBrush(palette.color(QPalette::Highlight));
        p.drawEllipse(QPointF(24, 21), 1.6, 1.6);
    });
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Ombrel"));

    RzDirectoryTree1 = new DirectoryTree(this);
    RzDirectoryTree1->setObjectName(QStringLiteral("RzDirectoryTree1"));
    RzDirectoryTree1->setFixedWidth(kTreeWidth);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    Panel2 = new QWidget(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(kTopStripHeight);

    ScrollBox1 = new ResultScrollBox(Panel1);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    GridPanel1 = ScrollBox1->Grid();
    GridPanel1->setObjectName(QStringLiteral("GridPanel1"));
    GridPanel1->SetHeight(kStartGridHeight);

    Label1 = new QLabel(Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setFont(BoldOf(font()));
    Label1->move(10, 40);
    SetHeading(QStringLiteral("Ombrel"));

    RzButtonEdit1 = new ButtonEdit(Panel2);
    RzButtonEdit1->setObjectName(QStringLiteral("RzButtonEdit1"));
    RzButtonEdit1->setGeometry(5, 10, 248, 21);

    RzStatusBar1 = new StatusBar(this);
    RzStatusBar1->setObjectName(QStringLiteral("RzStatusBar1"));

    ActivityIndicator1 = new ActivityIndicator(ScrollBox1->viewport());
    ActivityIndicator1->setObjectName(QStringLiteral("ActivityIndicator1"));
    ActivityIndicator1->move(115, 150);

    MapView1 = new MapView(ScrollBox1);
    MapView1->setObjectName(QStringLiteral("MapView1"));
    views_ = new FileViews(this);

    RzStatusPane1 = new QLabel(QStringLiteral("Ver1.0 Tessivar"));
    RzStatusPane1->setObjectName(QStringLiteral("RzStatusPane1"));
    RzStatusBar1->AddRightPane(RzStatusPane1, 126);
    progress_ = new ProgressPane(&scans_);
    RzStatusBar1->AddLeftPane(progress_);
    DiskButton1 = RzStatusBar1->AddToggle(QStringLiteral("DiskButton1"), DiskIcon(palette()));
    connect(DiskButton1, &QToolButton::toggled, this, &TForm1::SetAllocated);
    MakeDotButton();

    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(Panel2);
    panelLayout->addWidget(ScrollBox1, 1);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(RzDirectoryTree1);
    body->addWidget(Panel1, 1);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addLayout(body, 1);
    formLayout->addWidget(RzStatusBar1);

    setTabOrder(RzDirectoryTree1, RzButtonEdit1);
    setTabOrder(RzButtonEdit1, ScrollBox1);
    setTabOrder(ScrollBox1, RzStatusBar1);

    connect(RzDirectoryTree1, &DirectoryTree::Click, this, &TForm1::RzDirectoryTree1Click);
    connect(RzButtonEdit1, &ButtonEdit::ButtonClick, this, &TForm1::RzButtonEdit1ButtonClick);
    connect(&scans_, &ScanController::Listed, this, &TForm1::Began);
    connect(&scans_, &ScanController::Answered, this, &TForm1::ScanAnswered);
    connect(&scans_, &ScanController::Completed, this, &TForm1::ScanCompleted);
    connect(&scans_, &ScanController::Opened, this, &TForm1::ExportOpened);
    connect(&scans_, &ScanController::Failed, this, &TForm1::ScanFailed);
    // The map copies the largest files before the list takes them.
    connect(&scans_, &ScanController::LargestFound, MapView1, [this](LargestFiles& largest) {
        MapView1->SetLargest(largest.folder, largest.lengths, largest.allocated);
    });
    connect(&scans_, &ScanController::LargestFound, views_, &FileViews::SetLargest);
    connect(ScrollBox1, &ResultScrollBox::OpenRow, this, &TForm1::OpenRow);
    connect(ScrollBox1, &ResultScrollBox::Up, this, &TForm1::GoUp);
    connect(MapView1, &MapView::OpenFolder, this,
            [this](const std::string& folder) { GoTo(folder, false); });
    const std::pair<QKeyCombination, void (TForm1::*)()> keys[] = {
        {Qt::ALT | Qt::Key_Up, &TForm1::GoUp},
        {Qt::ALT | Qt::Key_Left, &TForm1::GoBack},
        {Qt::ALT | Qt::Key_Right, &TForm1::GoForward}};
    for (const auto& [key, step] : keys)
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, step);
    connect(new QShortcut(QKeySequence(Qt::Key_F7), this), &QShortcut::activated, DiskButton1,
            &QToolButton::toggle);
    ConnectActions();
    NameControls();
    // The mouse's back and forward buttons, over whichever part of the window.
    qApp->installEventFilter(this);

    // The scroll box's own resizes are the ones that follow the form's after the layout has run.
    ScrollBox1->installEventFilter(this);

    FormCreate();
    KeepControlsWhole();
    resize(kClientWidth, kClientHeight);
}

// AddInfo gives the grid the address of DirRec. Members are destroyed before the base class
// deletes the child widgets, so the grid is cleared while the list still exists.
TForm1::~TForm1() {
    scans_.Stop();
    GridPanel1->Clear();
}

void TForm1::FormCreate() {
    DirRec.clear();
    AllSize = 0;
}

void TForm1::FormResize() {
    ActivityIndicator1->move(ScrollBox1->width() / 2, ScrollBox1->height() / 2);
}

bool TForm1::FormCloseQuery() { return true; }

void TForm1::RzDirectoryTree1Click() {
    const QString path = RzDirectoryTree1->Directory();
    if (!path.isEmpty()) RzButtonEdit1->setText(path);
}

// Scans start here, from a press or from GoTo, which sets navigating_ and historyStep_ around the
// call. The old scan is stopped before the rows go, so none of its later steps can refill the
// emptied window.
void TForm1::RzButtonEdit1ButtonClick() {
    // A name that is no valid text reaches the scan as its bytes while the box shows it as
    // navigation put it there.
    const QString text = RzButtonEdit1->text();
    // While the box still holds the text ShowInBox put there, the stored bytes are used: encoding
    // the text again could give another path when the name was not valid text. Once the user edits
    // it, the text itself counts.
    const std::string dirname =
        !text.isEmpty() && text == boxText_ ? boxBytes_ : QFile::encodeName(text).toStdString();
    if (dirname.empty()) return;
    scans_.Stop();
    views_->NewScan(dirname);

    // The grid holds a pointer to DirRec, so it is cleared before the list is replaced; ShowResult
    // and ShowAgain keep the same order.
    GridPanel1->Clear();
    DirRec = DirRecList();
    aside_.clear();
    AllSize = 0;
    AllDSize = 0;
    GridPanel1->SetHeight(0);
    ShowOrigin(nullptr);
    answered_ = false;
    // Copied because Listed may come after GoTo has reset historyStep_; Began reads the copy.
    stepPending_ = historyStep_;

    // Moving around answers from the folders the last scan kept where it can; a scan the user
    // asks for counts afresh. The listing runs on the worker too: a folder may hang in the
    // kernel (a dead mount), and the window must go on answering meanwhile.
    std::shared_ptr<const KeptTree> from =
        navigating_ && ScanController::Hooks().answerFromKept ? kept_ : nullptr;
    // Inside an export, moving around answers from its folders; a press reads the file again.
    std::shared_ptr<const ExportTree> inside = navigating_ ? export_ : nullptr;
    ActivityIndicator1->setVisible(true);
    ActivityIndicator1->SetAnimate(true);
    try {
        // A thread that cannot start brings no outcome signal, so the handler has to stop the
        // indicator. system_error derives from std::exception and must be caught first.
        scans_.Start(dirname, std::move(from), std::move(inside));
    } catch (const std::system_error& e) {
        StopIndicator();
        ShowError("スレッド作成エラー: " + e.code().message());
    } catch (const std::exception& e) {
        StopIndicator();
        ShowError(FailureText(e));
    }
}

// Runs once the folder is accepted, so a refused path enters neither the history nor scanned_. A
// step back or forward is not recorded as a new visit. Going from /a/b up to /a sets left_ to /a/b
// and scanned_ to /a, which lets ShowResult make b the current row.
void TForm1::Began(const std::string& dirname, const std::string& exportFile) {
    if (!stepPending_) history_.Visit(dirname);
    left_ = std::exchange(scanned_, dirname);
    // The tree holds folders only: for an export, the folder holding its file.
    const std::string follow =
        exportFile.empty() ? dirname : ParentFolder(exportFile).value_or("/");
    RzDirectoryTree1->Follow(QFile::decodeName(QByteArray::fromStdString(follow)));
}

void TForm1::ShowInBox(const std::string& folder) {
    boxBytes_ = folder;
    boxText_ = QFile::decodeName(QByteArray::fromStdString(ShownPath(folder)));
    RzButtonEdit1->setText(boxText_);
}

// Both flags hold for this one call only: navigating_ allows an answer from kept_ or export_, and
// historyStep_ keeps Began from recording a move that came from the history itself.
void TForm1::GoTo(const std::string& folder, bool historyStep) {
    ShowInBox(folder);
    historyStep_ = historyStep;
    navigating_ = true;
    RzButtonEdit1ButtonClick();
    historyStep_ = false;
    navigating_ = false;
}

void TForm1::OpenRow(int row) {
    if (views_->OpenRow(row)) return;
    if (row >= 0 && row < GridPanel1->RowCount() && GridPanel1->Row(row).isFolder)
        GoTo(GridPanel1->RowPath(row), false);
}

// When Close reports that it closed a view, that is all the step does and the folder stays.
// scanned_ is empty until a first folder has been accepted.
void TForm1::GoUp() {
    if (views_->Close() || scanned_.empty()) return;
    if (!exportFile_.empty()) {
        const auto names = NamesBelow(exportFile_, scanned_);
        if (names && names->empty()) return;  // the export's root: nothing above it in the file
    }
    if (const auto parent = ParentFolder(scanned_)) GoTo(*parent, false);
}

void TForm1::GoBack() {
    if (views_->Close()) return;
    if (const std::string* folder = history_.Back()) GoTo(*folder, true);
}

void TForm1::GoForward() {
    if (const std::string* folder = history_.Forward()) GoTo(*folder, true);
}

// Shows provisional rows. kept_ is set before ShowResult because the map is drawn from it. The
// indicator keeps running for the check walk, and answered_, set only when the rows could be
// shown, makes ScanCompleted compare first.
void TForm1::ScanAnswered(ScanResult& result) {
    exportFile_.clear();
    kept_ = std::move(result.kept);
    if (ShowResult(result)) answered_ = true;
}

void TForm1::ScanCompleted(ScanResult& result) {
    // The check of rows that came from the kept tree: the same figures change nothing on
    // screen; other figures replace them. Its tree replaces the one held when it is that one
    // with this folder walked anew; a tree of this folder alone replaces it only with other
    // figures.
    if (answered_ && SameFigures(result)) {
        if (result.kept && kept_ && result.kept->root() == kept_->root())
            kept_ = std::move(result.kept);
        // The map is laid out from kept_, which may just have been exchanged, so it is shown again
        // although the rows stay.
        ShowMap();
        answered_ = false;
        StopIndicator();
        return;
    }
    exportFile_.clear();
    kept_ = std::move(result.kept);  // none: this place is not to be answered from an older one
    // With answered_ still set, ShowResult treats this as a correction and keeps the user's
    // current row where it can. On failure it has stopped the indicator already.
    if (ShowResult(result)) StopIndicator();
}

void TForm1::ExportOpened(ScanResult& result, const std::shared_ptr<const ExportTree>& tree) {
    // The folders kept from the disk stay, for going back out of the export.
    export_ = tree;
    exportFile_ = tree->file;
    answered_ = false;
    if (ShowResult(result)) StopIndicator();
}

// Ignores the order of the rows by sorting a key of each. aside_ counts too, since a scan delivers
// that row with the others: 7 rows in DirRec and 1 aside can match a result of 8.
bool TForm1::SameFigures(const ScanResult& result) const {
    if (result.AllSize != AllSize || result.AllDSize != AllDSize ||
        result.rows.size() != DirRec.size() + aside_.size())
        return false;
    // The keys view the names instead of copying them, so both lists, the local held included,
    // have to live until the comparison is done.
    const auto key = [](const DirRecList& rows) {
        std::vector<std::tuple<bool, std::string_view, int64_t, int64_t, int64_t>> k;
        k.reserve(rows.size());
        for (const TDSizeRec& r : rows)
            k.emplace_back(r.isFolder, r.name, r.size, r.dsize, r.hidden);
        std::sort(k.begin(), k.end());
        return k;
    };
    DirRecList held = DirRec;
    held.insert(held.end(), aside_.begin(), aside_.end());
    return key(result.rows) == key(held);
}

// Takes the rows out of result and rebuilds the window from them. The totals are set before the
// heading and AddInfo read them, and ArrangeRows runs before AddInfo hands the list to the grid.
// After an exception the grid is empty, the indicator stopped and the error shown; false tells the
// caller so.
bool TForm1::ShowResult(ScanResult& result) {
    try {
        // Rows replaced under the user's eyes keep the current one where they can.
        const std::optional<TDSizeRec> current = answered_ ? CurrentRec() : std::nullopt;
        GridPanel1->Clear();
        DirRec = std::move(result.rows);
        aside_.clear();
        AllSize = result.AllSize;
        AllDSize = result.AllDSize;
        ShowHeading();
        ArrangeRows();
        AddInfo();
        int row = -1;
        if (current) {
            row = RowOf(*current);
        } else if (!left_.empty()) {
            // Coming back up, the way down again is the current row.
            row = GridPanel1->RowOfFolder(EntryToward(scanned_, left_));
        }
        ShowMap();
        ShowOrigin(exportFile_.empty() ? nullptr : export_.get());
        if (GridPanel1->RowCount() > 0) ScrollBox1->SetCurrentRow(std::max(row, 0));
        views_->Refresh();
    } catch (const std::exception& e) {
        scans_.Stop();
        GridPanel1->Clear();
        StopIndicator();
        ShowError(FailureText(e));
        return false;
    }
    return true;
}

// Without listed the folder was refused before any walk, so kept_ is left for the next move; the
// rows were already emptied when the scan started.
void TForm1::ScanFailed(const std::string& message, bool listed) {
    StopIndicator();
    if (listed) {
        // The walk kept nothing, and rows it was to check may be wrong.
        kept_.reset();
        answered_ = false;
        GridPanel1->Clear();
        DirRec = DirRecList();
        aside_.clear();
        AllSize = 0;
        AllDSize = 0;
        GridPanel1->SetHeight(0);
    }
    ShowError(message);
}

void TForm1::ShowMap() {
    // The files shown lay out their own tiles.
    if (views_->Shown() == FileViews::Mode::kFolders)
        MapView1->ShowFolder(kept_, export_, exportFile_, scanned_, DirRec, allocated_);
}

void TForm1::SortRec() { ombrel::SortRec(DirRec, allocated_); }

void TForm1::ShowOrigin(const ExportTree* from) {
    const QString title = QStringLiteral("Ombrel");
    if (!from) {
        progress_->SetIdleText(QString());
        setWindowTitle(title);
        return;
    }
    // The timestamp is unsigned; a value above INT64_MAX would turn negative in the cast, so it
    // shows no date, the same as a missing one.
    progress_->SetIdleText(
        from->timestamp && *from->timestamp <= uint64_t{INT64_MAX}
            ? NumericDateTime(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*from->timestamp)))
            : QString());
    const std::string_view name = FileNamePart(from->file);
    setWindowTitle(QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size()))) +
                   QStringLiteral(" \u2014 ") + title);
}

void TForm1::AddInfo() {
    GridPanel1->SetRows(&DirRec, allocated_ ? AllDSize : AllSize, scanned_, allocated_);
    GridPanel1->SetHeight(GridPanel1->Height() + GridPanel::kGrowthPerRow * GridPanel1->RowCount());
}

// allocated_ changes before setChecked, because a changed check state emits toggled, which calls
// this again; the second call then finds nothing to do. No scan is needed, as each row holds both
// measures.
void TForm1::SetAllocated(bool allocated) {
    if (allocated == allocated_) return;
    allocated_ = allocated;
    DiskButton1->setChecked(allocated);
    if (DirRec.empty() && aside_.empty()) return views_->Refresh();  // none yet, or to come
    ShowAgain();
}

void TForm1::ShowAgain() {
    const int at = ScrollBox1->CurrentRow();
    const std::optional<TDSizeRec> current = CurrentRec();
    ShowHeading();
    GridPanel1->Clear();
    GridPanel1->SetHeight(0);
    ArrangeRows();
    AddInfo();
    ShowMap();
    // Sorting moves the row, so it is looked up again. It can be gone when ArrangeRows set it
    // aside; then the old position is used, held inside the list: position 7 with 7 rows left
    // becomes 6.
    const int row = current ? RowOf(*current) : -1;
    if (GridPanel1->RowCount() > 0)
        ScrollBox1->SetCurrentRow(row >= 0 ? row : std::clamp(at, 0, GridPanel1->RowCount() - 1));
    views_->Refresh();
}

// Returns a copy, which outlives the clearing and replacing of DirRec that its callers go on to
// do.
std::optional<TDSizeRec> TForm1::CurrentRec() const {
    const int at = ScrollBox1->CurrentRow();
    if (at < 0 || at >= GridPanel1->RowCount()) return std::nullopt;
    return GridPanel1->Row(at);
}

// Kind, name and nth identify a row. Sizes are left out because a check walk may have corrected
// them, and the index because sorting moves rows.
int TForm1::RowOf(const TDSizeRec& rec) const {
    for (int i = 0; i < GridPanel1->RowCount(); ++i) {
        const TDSizeRec& r = GridPanel1->Row(i);
        if (r.isFolder == rec.isFolder && r.name == rec.name && r.nth == rec.nth) return i;
    }
    return -1;
}

// Puts back the row set aside earlier, then sets aside the first file row that is 0 in the measure
// shown; folders of 0 stay. Starting from the whole list lets a row return: one with size 500 and
// dsize 0 goes aside for allocated bytes and comes back for lengths. The sort comes last because
// the returned row was appended at the end.
void TForm1::ArrangeRows() {
    DirRec.insert(DirRec.end(), std::make_move_iterator(aside_.begin()),
                  std::make_move_iterator(aside_.end()));
    aside_.clear();
    const auto files = std::find_if(DirRec.begin(), DirRec.end(), [this](const TDSizeRec& r) {
        return !r.isFolder && (allocated_ ? r.dsize : r.size) == 0;
    });
    if (files != DirRec.end()) {
        aside_.push_back(std::move(*files));
        DirRec.erase(files);
    }
    SortRec();
}

void TForm1::ShowHeading() {
    SetHeading(QStringLiteral("Ombrel ") +
               QString::fromStdString(FormatSize(allocated_ ? AllDSize : AllSize)));
}

void TForm1::StopIndicator() {
    ActivityIndicator1->SetAnimate(false);
    ActivityIndicator1->setVisible(false);
}

void TForm1::SetHeading(const QString& text) {
    Label1->setText(text);
    Label1->resize(GridPanel::LabelSize(Label1->fontMetrics(), text));
}

void TForm1::ShowError(std::string_view message) { ShowErrorBox(this, message); }

// Installed on the application too, so it sees events of objects that are not widgets; hence the
// type test before the cast. The window() test leaves dialogs alone. A fast second press arrives
// as a double click and has to count as a step. Returning true ends the event; otherwise it could
// travel on to parent widgets and step again at each.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ScrollBox1 && event->type() == QEvent::Resize) FormResize();
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if ((button == Qt::BackButton || button == Qt::ForwardButton) && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == this) {
            button == Qt::BackButton ? GoBack() : GoForward();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // The walk may take long or hang in the kernel; its worker finishes on its own.
    scans_.Stop();
    event->accept();
}

// Start-up sets the separator once; this sets it again when the locale changes while the window
// lives.
void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) SetDecimalSeparator(DecimalSeparatorFromLocale());
    QWidget::changeEvent(event);
}

}  // namespace ombrel
