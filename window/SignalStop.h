#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that made the object, so
// that they end the program the way a close of its window does instead of killing it mid-way.
// One per process.
class SignalStop : public QObject {
    Q_OBJECT

public:
    explicit SignalStop(QObject* parent = nullptr);
    // Gives the signals back their default action.
    ~SignalStop() override;

    // True once one of the signals has arrived, even before the event loop has run.
    bool received() const;

signals:
    void stopRequested();

private:
    void drain();

    QSocketNotifier* notifier_;
};
