/*
 * Builds the closing error text of a sweep by rethrowing its exception to learn the type, then
 * adding the counts of deleted and kept rows.
 */
#include "tools/SweepFailure.h"

#include <cstdint>

#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Error.h"
#include "policy/CommandLine.h"
#include "policy/Messages.h"

namespace tools {

// The error must not be null, which std::rethrow_exception does not allow; the keeper may be.
QString sweepFailureText(const std::exception_ptr& error, bool dryRun,
                         const clean::RecoveryKeeper* keeper) {
    std::exception_ptr told = error;
    std::int64_t deletedBefore = 0;
    try {
        std::rethrow_exception(error);
    } catch (const clean::SweepFailed& e) {
        // As a plain error: the deletions made before it are told on a line of their own.
        told = std::make_exception_ptr(db::Error(e));
        deletedBefore = e.deletedBefore();
    } catch (const clean::SweepInterrupted& e) {
        // The interruption only wraps what ended the sweep, so the cause is told instead.
        told = e.cause();
        deletedBefore = e.deletedBefore();
    } catch (...) {
    }
    QString text = commandline::errorText(told);
    if (!dryRun && deletedBefore > 0)
        text += messages::deletedBeforeError(deletedBefore) + QLatin1Char('\n');
    if (keeper && keeper->rowsKept() > 0)
        text += messages::keptText(keeper->rowsKept(), keeper->file()) + QLatin1Char('\n');
    return text;
}

} // namespace tools
