#include "window/MessageBoxes.h"

#include <QMessageBox>

#include "policy/Messages.h"

void QtMessageBoxes::show(const QString& text, Icon icon, const QString& title,
                          const QString& informative) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title.isEmpty() ? messages::kApplicationTitle : title,
                    messages::forDisplay(text), QMessageBox::Ok);
    // Engine messages and names may look like markup; they are shown as they are.
    box.setTextFormat(Qt::PlainText);
    if (!informative.isEmpty())
        box.setInformativeText(messages::forDisplay(informative));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
