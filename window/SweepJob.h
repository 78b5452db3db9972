#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "clean/Sweep.h"

namespace db {
class Database;
}

// One sweep at a time on a thread of Qt's pool, so that the window stays alive while it works.
// The connection serves one thread at a time: from start() until finish() the job holds the
// only reference to it, taken out of the caller's hands, so nothing else can reach it meanwhile.
class SweepJob : public QObject {
    Q_OBJECT

public:
    explicit SweepJob(QObject* parent = nullptr);
    // A sweep still running is asked to stop, and waited for.
    ~SweepJob() override;

    // Takes the database and starts a sweep on it; while a sweep runs, refused (false, nothing
    // taken). Another reference to the database would let it be used beside the sweep: a fault
    // of the program, thrown as std::logic_error.
    bool start(std::shared_ptr<db::Database>& database);
    bool running() const noexcept { return database_ != nullptr; }
    // The sweep stops after the step in progress.
    void requestStop() noexcept { stop_.store(true); }
    // After ended(): gives the database back and returns how the sweep ended, or throws what
    // it threw.
    clean::SweepResult finish(std::shared_ptr<db::Database>& database);

    // For tests: called on the sweep's thread after each step's progress is told.
    std::function<void()> afterStep;

signals:
    // Where the sweep stands, in words; between steps.
    void progressed(const QString& text);
    // The sweep has ended and let go of the database; finish() may be called.
    void ended();

private:
    void received();

    QThreadPool pool_;
    QFutureWatcher<clean::SweepResult> watcher_;
    std::shared_ptr<db::Database> database_;
    // Taken by the sweep's thread around each report to the future, and by this thread as it
    // receives each: Qt's own lock orders them too, but ThreadSanitizer cannot see that lock in
    // a Qt not built for it, and so could not tell Qt's hand-overs from a race of this program.
    std::mutex handOver_;
    // Not the future's cancel(): Qt drops whatever a task reports after it, and a stopped sweep
    // still tells how its last step ended, an error included.
    std::atomic<bool> stop_{false};
};
