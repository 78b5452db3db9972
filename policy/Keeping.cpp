/*
 * Gives a press its recovery keeper when --keep asked for one, else for a real run with the
 * setting on.
 */
#include "policy/Keeping.h"

#include "clean/Keep.h"
#include "policy/Settings.h"

namespace kept {

std::unique_ptr<clean::RecoveryKeeper> keeperFor(const Press& press) {
    if (!press.asked && (press.dryRun || !settings::keepDeleted()))
        return nullptr;
    return std::make_unique<clean::RecoveryKeeper>(settings::keepTarget(press.file));
}

} // namespace kept
