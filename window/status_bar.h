#pragma once
#include <QFrame>
#include <vector>

class QAbstractButton;
class QIcon;
class QLabel;
class QSizeGrip;
class QToolButton;

namespace ombrel {

// A 19-pixel bar with a size grip at its right end, a pane of fixed width aligned right, and a
// pane that takes the free part at the left.
class StatusBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHeight = 19;

    explicit StatusBar(QWidget* parent = nullptr);
    // Takes the pane as a child and keeps it at the right end, width pixels wide.
    void AddRightPane(QLabel* pane, int width);
    // Takes the pane as a child and stretches it from the left end to the right-hand pane.
    void AddLeftPane(QLabel* pane);
    // A checkable button with a 14-pixel icon, kept square, just left of the right-hand pane
    // and of the buttons added before it.
    QToolButton* AddToggle(const QString& objectName, const QIcon& icon);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();
    void TakePane(QLabel* pane);
    QLabel* pane_ = nullptr;
    int paneWidth_ = 0;
    QLabel* leftPane_ = nullptr;
    std::vector<QAbstractButton*> buttons_;
    QSizeGrip* grip_;
};

}  // namespace ombrel
