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
    connect(&watcher_, &QFutureWatcherBase::progressTextChanged, this, &SweepJob::progressed);
    connect(&watcher_, &QFutureWatcherBase::finished, this, &SweepJob::ended);
}

SweepJob::~SweepJob() {
    requestStop();
    pool_.waitForDone();
}

bool SweepJob::start(std::shared_ptr<db::Database>& database) {
    if (running())
        return false;
    if (!database || database.use_count() != 1)
        throw std::logic_error("The card database is held elsewhere; the sweep was not started.");
    database_ = std::move(database);
    stop_.store(false);
    db::Database* const db = database_.get();
    watcher_.setFuture(QtConcurrent::run(&pool_, [this, db](QPromise<clean::SweepResult>& promise) {
        int told = 0;
        clean::SweepHooks hooks;
        hooks.progress = [&](const clean::Progress& p) {
            // A progress reaches the watcher only when its value grows.
            told = told < INT_MAX ? told + 1 : told;
            promise.setProgressValueAndText(
                told, messages::progressText(p.rowsLookedAt, p.rowsEstimate, p.deleted));
            if (afterStep)
                afterStep();
        };
        hooks.stopRequested = [this] { return stop_.load(); };
        try {
            // Read at each press, so that a changed setting counts from the next one on.
            std::unique_ptr<clean::RecoveryKeeper> keeper;
            if (settings::keepDeleted()) {
                keeper = std::make_unique<clean::RecoveryKeeper>(
                    clean::KeepTarget{{}, settings::keptFolder()});
                hooks.keeper = keeper.get();
            }
            promise.addResult(clean::sweepOrphanPictures(*db, hooks));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    }));
    return true;
}

clean::SweepResult SweepJob::finish(std::shared_ptr<db::Database>& database) {
    database = std::move(database_);
    QFuture<clean::SweepResult> sweep = watcher_.future();
    // Ended already, so no wait; throws what the sweep threw.
    sweep.waitForFinished();
    return sweep.result();
}
