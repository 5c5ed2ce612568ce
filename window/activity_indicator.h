#pragma once
#include <QTimer>
#include <QWidget>

namespace ombrel {

// A turning ring of sectors, 32 x 32. Draws nothing while not animated, so it may stay visible
// over the result area before the first scan.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrames = 16;
    static constexpr int kFrameMs = 50;

    explicit ActivityIndicator(QWidget* parent = nullptr);

    // Starting always begins at the first frame.
    void SetAnimate(bool on);
    bool Animate() const { return timer_.isActive(); }
    int Frame() const { return frame_; }
    int FrameInterval() const { return timer_.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace ombrel
