#pragma once
#include <string_view>

class QWidget;

namespace ombrel {

// The modal error box for a failure in a handler: the message by the "." rule of ErrorBoxText,
// the application title as caption, an error icon and one OK button.
void ShowErrorBox(QWidget* parent, std::string_view message);

}  // namespace ombrel
