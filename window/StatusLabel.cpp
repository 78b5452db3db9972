#include "window/StatusLabel.h"

#include "policy/Messages.h"

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void StatusLabel::setText(const QString& text) {
    text_ = text;
    QLabel::setText(messages::forDisplay(text));
}
