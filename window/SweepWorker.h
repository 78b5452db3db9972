#pragma once

#include <QObject>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "clean/Sweep.h"

namespace db {
class Database;
}

// Runs one sweep at a time on a thread of its own, so that the window stays alive while it
// works. The database is used by that thread alone from start() until ended() is emitted.
class SweepWorker : public QObject {
    Q_OBJECT

public:
    struct Outcome {
        clean::SweepResult result;
        std::exception_ptr error; // what the sweep threw, to be rethrown where it is shown
    };

    explicit SweepWorker(QObject* parent = nullptr);
    // A sweep still running is asked to stop, and waited for: the database it uses must
    // outlive it.
    ~SweepWorker() override;

    void start(std::shared_ptr<db::Database> database);
    bool running() const noexcept { return thread_.joinable(); }
    // The sweep stops after the step in progress.
    void requestStop() noexcept { stop_.store(true); }
    // As last told by the sweep; read from any thread.
    clean::Progress progress() const noexcept;
    // After ended(): how the sweep ended.
    Outcome take() { return std::move(outcome_); }

signals:
    // On the thread that called start(), once the sweep has ended and its thread is gone.
    void ended();

private:
    void finish();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> rowsLookedAt_{0};
    std::atomic<std::int64_t> rowsEstimate_{0};
    std::atomic<std::int64_t> deleted_{0};
    // Written by the sweeping thread before it ends; read after the join.
    Outcome outcome_;
};
