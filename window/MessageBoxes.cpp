#include "window/MessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "policy/Messages.h"

namespace {
// Tells in pressedSecond whether the second button, when there is one, was pressed.
void run(const QString& text, MessageBoxes::Icon icon, const QString& title,
         const QString& informative, const QString& second, bool* pressedSecond) {
    QMessageBox box(icon == MessageBoxes::Icon::Warning ? QMessageBox::Warning
                                                        : QMessageBox::NoIcon,
                    title.isEmpty() ? messages::kApplicationTitle : title,
                    messages::forDisplay(text), QMessageBox::Ok);
    // Engine messages and names may look like markup; they are shown as they are.
    box.setTextFormat(Qt::PlainText);
    if (!informative.isEmpty())
        box.setInformativeText(messages::forDisplay(informative));
    QPushButton* extra = nullptr;
    if (!second.isEmpty()) {
        extra = box.addButton(second, QMessageBox::ActionRole);
        // Return and Escape keep meaning OK, as in the box without it.
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    if (pressedSecond)
        *pressedSecond = extra && box.clickedButton() == extra;
}
} // namespace

void QtMessageBoxes::show(const QString& text, Icon icon, const QString& title,
                          const QString& informative) {
    run(text, icon, title, informative, {}, nullptr);
}

bool QtMessageBoxes::offer(const QString& text, Icon icon, const QString& title,
                           const QString& informative, const QString& button) {
    bool second = false;
    run(text, icon, title, informative, button, &second);
    return second;
}
