#pragma once

#include <QLabel>

// A label that keeps its text exactly as set, carriage returns included, and starts a new line
// at each of them; a plain QLabel draws a lone CR as a blank. Its accessible name is the text as
// shown, and QLabel tells screen readers of each change of it.
class StatusLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit StatusLabel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

private:
    QString text_;
};
