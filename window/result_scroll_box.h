#pragma once
#include <QAbstractScrollArea>

namespace ombrel {

class GridPanel;

// The result area: one scroll area that paints the grid panel at its top, full width, and only
// the rows in view. The vertical scroll bar comes when the panel is taller than the view.
class ResultScrollBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kFrameWidth = 2;

    explicit ResultScrollBox(QWidget* parent = nullptr);

    GridPanel* Grid() const { return grid_; }
    // The panel's width: the client width, less the scroll bar while it shows.
    int PanelWidth() const;
    int ScrollOffset() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateRange();
    GridPanel* grid_;
};

}  // namespace ombrel
