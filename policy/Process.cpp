/*
 * Linux process setup: turns core files off, makes the allocator hold on to freed heap, and zeroes
 * a borrowed string through libsodium when its guard ends.
 */
#include "policy/Process.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <sodium.h>

#include "db/Database.h"

namespace process {

void disableCoreDumps() noexcept {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void keepHeapForSteps() noexcept {
    mallopt(M_TRIM_THRESHOLD, int(db::kRunCacheBytes));
    mallopt(M_TOP_PAD, int(db::kSharedStepBytes));
}

Wipe::~Wipe() {
    sodium_memzero(secret_.data(), secret_.size());
}

} // namespace process
