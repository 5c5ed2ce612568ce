/*
 * Shows a message in a box and returns once the user has closed it.
 */
#include "window/error_box.h"

#include <QMessageBox>

#include "measure/fs/listing.h"
#include "window/application_title.h"

namespace ombrel {

void ShowErrorBox(QWidget* parent, std::string_view message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                    QString::fromStdString(ErrorBoxText(message)), QMessageBox::Ok, parent);
    // Otherwise Qt may take a message with tags in it for rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace ombrel
