#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace db {
class Database;
}

// One piece of work on the card database at a time (a sweep, or putting kept rows back) on a
// thread of Qt's pool, so that the window stays alive while it works. The connection serves one
// thread at a time: from start() until finish() the job holds the only reference to it, taken out
// of the caller's hands, so nothing else can reach it meanwhile.
class DatabaseJob : public QObject {
    Q_OBJECT

public:
    // Where the work stands, in numbers: the window words them. total is 0 while unknown.
    struct Progress {
        std::int64_t done = 0;         // rows looked at, or put back
        std::int64_t total = 0;        // the rows there are to look at, an estimate for a sweep
        std::int64_t deleted = 0;      // rows a sweep has deleted (or would, in a dry run)
        bool waitingForReader = false; // the work waits for another program's read to end
    };
    // Says where the work stands, from the work's thread; between its steps.
    using Tell = std::function<void(const Progress& progress)>;
    // Asked by the work between its steps; true: stop after the step in progress.
    using Stop = std::function<bool()>;
    // What the work leaves for the caller it writes to places of the caller's own, which the
    // caller reads once ended() has come.
    using Work = std::function<void(db::Database& database, const Tell& tell, const Stop& stop)>;

    explicit DatabaseJob(QObject* parent = nullptr);
    // Work still running is asked to stop, and waited for.
    ~DatabaseJob() override;

    // Takes the database and starts the work on it; while work runs, refused (false, nothing
    // taken). Another reference to the database would let it be used beside the work: a fault
    // of the program, thrown as std::logic_error.
    bool start(std::shared_ptr<db::Database>& database, Work work);
    bool running() const noexcept { return database_ != nullptr; }
    // The work stops after the step in progress.
    void requestStop() noexcept { stop_.store(true); }
    // After ended(): gives the database back, and throws what the work threw.
    void finish(std::shared_ptr<db::Database>& database);

    // For tests: called on the work's thread after each report of where it stands.
    std::function<void()> afterStep;

signals:
    // Where the work stands; between steps.
    void progressed(const DatabaseJob::Progress& progress);
    // The work has ended and let go of the database; finish() may be called.
    void ended();

private:
    void received();

    QThreadPool pool_;
    QFutureWatcher<void> watcher_;
    std::shared_ptr<db::Database> database_;
    // Taken by the work's thread around each report to the future, and by this thread as it
    // receives each: Qt's own lock orders them too, but ThreadSanitizer cannot see that lock in
    // a Qt not built for it, and so could not tell Qt's hand-overs from a race of this program.
    // What the work leaves for the caller is written before its last report, under this lock.
    std::mutex handOver_;
    // The last report: the future carries only that there is one, and Qt may merge a burst of
    // them into one signal, which then tells the newest.
    Progress told_;
    // Not the future's cancel(): Qt drops whatever a task reports after it, and stopped work
    // still tells how its last step ended, an error included.
    std::atomic<bool> stop_{false};
};
