#include "window/SweepJob.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <climits>
#include <stdexcept>

#include "clean/Keep.h"
#include "policy/Messages.h"
#include "policy/Settings.h"

SweepJob::SweepJob(QObject* parent) : QObject(parent) {
    // A pool of its own, of one thread: nothing else in the process queues before a press.
    pool_.setMaxThreadCount(1);
    connect(&watcher_, &QFutureWatcherBase::progressTextChanged, this, [this](const QString& text) {
        received();
        emit progressed(text);
    });
    connect(&watcher_, &QFutureWatcherBase::resultReadyAt, this, [this] { received(); });
    connect(&watcher_, &QFutureWatcherBase::finished, this, [this] {
        received();
        emit ended();
    });
}

SweepJob::~SweepJob() {
    requestStop();
    pool_.waitForDone();
}

void SweepJob::received() {
    const std::lock_guard<std::mutex> reported(handOver_);
}

bool SweepJob::start(std::shared_ptr<db::Database>& database) {
    if (running())
        return false;
    if (!database || database.use_count() != 1)
        throw std::logic_error("The card database is held elsewhere; the sweep was not started.");
    database_ = std::move(database);
    stop_.store(false);
    db::Database* const db = database_.get();
    try {
        watcher_.setFuture(
            QtConcurrent::run(&pool_, [this, db](QPromise<clean::SweepResult>& promise) {
                const auto report = [this](const std::function<void()>& tell) {
                    const std::lock_guard<std::mutex> reporting(handOver_);
                    tell();
                };
                int told = 0;
                clean::SweepHooks hooks;
                hooks.progress = [&](const clean::Progress& p) {
                    // A progress reaches the watcher only when its value grows.
                    told = told < INT_MAX ? told + 1 : told;
                    const QString text =
                        messages::progressText(p.rowsLookedAt, p.rowsEstimate, p.deleted,
                                               {.waitingForReader = p.waitingForReader});
                    report([&] { promise.setProgressValueAndText(told, text); });
                    if (afterStep)
                        afterStep();
                };
                hooks.stopRequested = [this] { return stop_.load(); };
                try {
                    // Read at each press, so that a changed setting counts from the next one on.
                    std::unique_ptr<clean::RecoveryKeeper> keeper;
                    if (settings::keepDeleted()) {
                        keeper = std::make_unique<clean::RecoveryKeeper>(settings::keepTarget());
                        hooks.keeper = keeper.get();
                    }
                    const clean::SweepResult result = clean::sweepOrphanPictures(*db, hooks);
                    report([&] {
                        promise.addResult(result);
                        promise.finish();
                    });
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

clean::SweepResult SweepJob::finish(std::shared_ptr<db::Database>& database) {
    // The pool's thread goes with its sweep (it has no more work than returning): no idle
    // thread stays beside the window, and the next press starts one of its own.
    pool_.waitForDone();
    database = std::move(database_);
    QFuture<clean::SweepResult> sweep = watcher_.future();
    // Ended already, so no wait; throws what the sweep threw.
    sweep.waitForFinished();
    return sweep.result();
}
