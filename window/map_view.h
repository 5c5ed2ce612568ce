#pragma once
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/dir_rec.h"
#include "measure/map/layout.h"
#include "measure/walk/top_files.h"
#include "window/map/map_labels.h"

namespace ombrel {

class ResultScrollBox;
struct ExportTree;

// The map of the folder shown: every kept folder below it as nested tiles, laid over the rows
// in the result area when shown. It takes the rows' place in the keyboard focus: the arrow keys
// move the highlight to the neighbouring tile, the other keys go on to the rows beneath. A
// click on a tile, or a step to it, makes its top-level row the current one, and moving the
// current row moves the highlight to that row's tile.
//
// The tiles are painted once into an image kept until the size or the folder changes; hover
// and highlight are drawn over it. Tiles and image are let go while the rows are shown.
class MapView : public QWidget {
    Q_OBJECT
public:
    explicit MapView(ResultScrollBox* rows);

    bool Showing() const { return showing_; }
    void SetShowing(bool showing);
    void Toggle() { SetShowing(!showing_); }

    // The folder at path whose rows are shown: from the kept folders, or from an opened export's
    // tree when exportFile is not empty. Rows must be the ones shown, in their order.
    void ShowFolder(const std::shared_ptr<const KeptTree>& kept,
                    const std::shared_ptr<const ExportTree>& exported,
                    const std::string& exportFile, const std::string& path, const DirRecList& rows,
                    bool allocated = false);

    // The largest files below folder as a walk found them (paths below it; by lengths and by
    // allocated bytes): those below the folder shown are tiles of their own.
    void SetLargest(const std::string& folder, const std::vector<TopFiles::File>& lengths,
                    const std::vector<TopFiles::File>& allocated);
    // Laid out for the current size if needed; empty while the rows are shown.
    const std::vector<MapTile>& Tiles();
    // The files the tiles were laid out with: a file's tile (MapTile::kFile) is its place here.
    const std::vector<MapFile>& Files() const { return files_; }
    // Tiles are laid out in the screen's pixels: a widget's point times the pixel ratio.
    int TileAt(QPointF point);  // -1 when none
    int Highlighted() const { return highlight_; }
    void Highlight(int tile);
    // The tile's folder as bytes (for the loose files, the folder holding them), and the
    // tooltip the rows would give it.
    std::string TilePath(int tile) const;
    // The tree the tiles come from (null when none) and the folder shown there.
    const std::shared_ptr<const KeptTree>& Tree() const { return tree_; }
    uint32_t Shown() const { return shown_; }
    QString TipText(int tile) const;
    // The UI thread's time on the last layout and on painting it, in nanoseconds.
    int64_t LayoutNs() const { return layoutNs_; }
    int64_t PaintNs() const { return paintNs_; }

signals:
    void OpenFolder(const std::string& path);  // a double click, or Return on the highlight
    void ShowingChanged(bool showing);
    // The right button on a tile (then highlighted), the Menu key or Shift+F10 on the
    // highlighted one; Delete on the highlighted one.
    void MenuAsked(int tile, QPoint globalPos);
    void TrashAsked(int tile);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void Release();
    void LayOut();
    void Paint();
    void Forget();  // the folder's content, when the rows change
    void FollowCurrentRow();
    uint32_t FolderAt(const std::string& path) const;  // in tree_, for a path below path_
    void Open(int tile);
    void Choose(int tile);  // highlighted, and its row the current one
    void SetHover(int tile);
    QRect TileRect(int tile) const;  // in widget pixels
    QRect OutlineRegion(int tile) const;
    std::string_view NameOf(const MapTile& tile) const;  // as bytes
    std::vector<MapFile> FilesShown() const;

    ResultScrollBox* rows_;
    bool showing_ = false;
    // The folder shown: its tree (null when none holds it), its folder there, its path.
    std::shared_ptr<const KeptTree> tree_;
    uint32_t shown_ = kMapNoFolder;
    std::string path_;
    std::string exportFile_;
    std::vector<MapRow> mapRows_;
    bool allocated_ = false;  // tiles by allocated bytes
    // Laid out for laidSize_; dirty_ when the folder or the size changed since.
    std::vector<MapTile> tiles_;
    QImage image_;
    QSize laidSize_;
    qreal laidDpr_ = 1;
    bool dirty_ = true;
    int highlight_ = -1;
    int hover_ = -1;
    // The highlighted tile's folder, kept across a new layout.
    uint32_t highlightFolder_ = kMapNoFolder;
    uint32_t highlightRow_ = 0;
    uint8_t highlightFlags_ = 0;
    // The walk's largest files, and those of the folder shown.
    std::string largestOf_;
    std::vector<TopFiles::File> largest_, dlargest_;
    std::vector<MapFile> files_;
    MapLabelPainter labels_;
    int64_t layoutNs_ = 0;
    int64_t paintNs_ = 0;
};

}  // namespace ombrel
