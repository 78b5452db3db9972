#include "tools/StopSignal.h"

#include <signal.h>

#include <atomic>

namespace tools {

namespace {
std::atomic<int> stopSignalled{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStop(int signal) {
    stopSignalled.store(signal);
}
} // namespace

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
    return stopSignalled.load();
}

} // namespace tools
