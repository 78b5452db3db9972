/*
 * Turns off core dumps by both resource limit and dumpable flag, and zeroes a borrowed secret's
 * bytes.
 */
#include "policy/Process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <sodium.h>

namespace process {

void disableCoreDumps() noexcept {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

Wipe::~Wipe() {
    sodium_memzero(secret_.data(), secret_.size());
}

} // namespace process
