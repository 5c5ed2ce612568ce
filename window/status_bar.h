#pragma once
#include <QFrame>

class QLabel;
class QSizeGrip;

namespace ombrel {

// A 19-pixel bar with a size grip at its right end and a pane of fixed width aligned right.
class StatusBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHeight = 19;

    explicit StatusBar(QWidget* parent = nullptr);
    // Takes the pane as a child and keeps it at the right end, width pixels wide.
    void AddRightPane(QLabel* pane, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();
    QLabel* pane_ = nullptr;
    int paneWidth_ = 0;
    QSizeGrip* grip_;
};

}  // namespace ombrel
