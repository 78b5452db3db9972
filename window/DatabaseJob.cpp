#include "window/DatabaseJob.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <climits>
#include <stdexcept>

DatabaseJob::DatabaseJob(QObject* parent) : QObject(parent) {
    // A pool of its own, of one thread: nothing else in the process queues before a press.
    pool_.setMaxThreadCount(1);
    connect(&watcher_, &QFutureWatcherBase::progressValueChanged, this, [this] {
        Progress progress;
        {
            const std::lock_guard<std::mutex> reported(handOver_);
            progress = told_;
        }
        emit progressed(progress);
    });
    connect(&watcher_, &QFutureWatcherBase::finished, this, [this] {
        received();
        emit ended();
    });
}

DatabaseJob::~DatabaseJob() {
    requestStop();
    pool_.waitForDone();
}

void DatabaseJob::received() {
    const std::lock_guard<std::mutex> reported(handOver_);
}

bool DatabaseJob::start(std::shared_ptr<db::Database>& database, Work work) {
    if (running())
        return false;
    if (!database || database.use_count() != 1)
        throw std::logic_error("The card database is held elsewhere; the work was not started.");
    database_ = std::move(database);
    stop_.store(false);
    db::Database* const db = database_.get();
    try {
        watcher_.setFuture(
            QtConcurrent::run(&pool_, [this, db, work = std::move(work)](QPromise<void>& promise) {
                const auto report = [this](const std::function<void()>& tell) {
                    const std::lock_guard<std::mutex> reporting(handOver_);
                    tell();
                };
                int told = 0;
                const Tell tell = [&](const Progress& progress) {
                    // A progress reaches the watcher only when its value grows.
                    told = told < INT_MAX ? told + 1 : told;
                    report([&] {
                        told_ = progress;
                        promise.setProgressValue(told);
                    });
                    if (afterStep)
                        afterStep();
                };
                const Stop stop = [this] { return stop_.load(); };
                try {
                    work(*db, tell, stop);
                    report([&] { promise.finish(); });
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    report([&] {
                        promise.setException(error);
                        promise.finish();
                    });
                }
            }));
    } catch (...) {
        database = std::move(database_);
        throw;
    }
    return true;
}

void DatabaseJob::finish(std::shared_ptr<db::Database>& database) {
    // The pool's thread goes with its work (it has no more than returning): no idle thread stays
    // beside the window, and the next press starts one of its own.
    pool_.waitForDone();
    database = std::move(database_);
    QFuture<void> work = watcher_.future();
    // Ended already, so no wait; throws what the work threw.
    work.waitForFinished();
}
