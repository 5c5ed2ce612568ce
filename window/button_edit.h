#pragma once
#include <QLineEdit>

class QToolButton;

namespace ombrel {

// A path box with one accept button at its right. The button, and F4, Return or Enter without
// modifiers while the box has the focus, raise ButtonClick.
class ButtonEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 15;

    explicit ButtonEdit(QWidget* parent = nullptr);
    QToolButton* Button() const { return button_; }

signals:
    void ButtonClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* button_;
};

}  // namespace ombrel
