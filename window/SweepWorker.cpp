/*
 * Runs a sweep on a std::thread and reports its end on the object's own thread. The sweep
 * publishes its counts through atomics and leaves its result or exception in outcome_, then queues
 * finish(), which joins and emits ended(). Until that join running() stays true, even with the
 * sweep over.
 */
#include "window/SweepWorker.h"

#include <QMetaObject>

#include <memory>

#include "clean/Keep.h"
#include "policy/Settings.h"

SweepWorker::SweepWorker(QObject* parent) : QObject(parent) {}

SweepWorker::~SweepWorker() {
    if (thread_.joinable()) {
        requestStop();
        thread_.join();
    }
}

void SweepWorker::start(std::shared_ptr<db::Database> database) {
    stop_.store(false);
    rowsLookedAt_.store(0);
    rowsEstimate_.store(0);
    deleted_.store(0);
    outcome_ = {};
    // An earlier thread must be joined by now: assigning over a joinable std::thread ends the
    // program.
    thread_ = std::thread([this, database = std::move(database)] {
        clean::SweepHooks hooks;
        hooks.progress = [this](const clean::Progress& p) {
            rowsLookedAt_.store(p.rowsLookedAt, std::memory_order_relaxed);
            rowsEstimate_.store(p.rowsEstimate, std::memory_order_relaxed);
            deleted_.store(p.deleted, std::memory_order_relaxed);
        };
        hooks.stopRequested = [this] { return stop_.load(); };
        Outcome outcome;
        try {
            // Read at each press, so that a changed setting counts from the next one on.
            std::unique_ptr<clean::RecoveryKeeper> keeper;
            if (settings::keepDeleted()) {
                keeper = std::make_unique<clean::RecoveryKeeper>(
                    clean::KeepTarget{{}, settings::keptFolder()});
                hooks.keeper = keeper.get();
            }
            outcome.result = clean::sweepOrphanPictures(*database, hooks);
        } catch (...) {
            // Held for take(): an exception leaving the thread's function would end the program.
            outcome.error = std::current_exception();
        }
        outcome_ = std::move(outcome);
        // Dropped unread when the worker is destroyed first: its destructor joins instead.
        QMetaObject::invokeMethod(this, &SweepWorker::finish, Qt::QueuedConnection);
    });
}

clean::Progress SweepWorker::progress() const noexcept {
    // Three separate loads: during a sweep the counts may come from different steps.
    return {rowsLookedAt_.load(std::memory_order_relaxed),
            rowsEstimate_.load(std::memory_order_relaxed),
            deleted_.load(std::memory_order_relaxed)};
}

void SweepWorker::finish() {
    if (!thread_.joinable())
        return;
    // The join orders the sweep's write of outcome_ before a read in a slot of ended().
    thread_.join();
    emit ended();
}
