#pragma once

#include <QLabel>

// The status line. It keeps the status exactly as set, carriage returns included, and shows it
// with a new line at each of them (a plain QLabel draws a lone CR as a blank): its text, as
// QLabel keeps and answers it, is the status as shown, which is also what a screen reader is
// told of at each change.
class StatusLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString status READ status WRITE setStatus)

public:
    explicit StatusLabel(QWidget* parent = nullptr);

    const QString& status() const noexcept { return status_; }
    void setStatus(const QString& status);

private:
    QString status_;
};
