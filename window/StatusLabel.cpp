/*
 * Stores each status unchanged and hands QLabel a display form, drawn as plain text.
 */
#include "window/StatusLabel.h"

#include "policy/Messages.h"

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void StatusLabel::setStatus(const QString& status) {
    status_ = status;
    setText(messages::forDisplay(status));
}
