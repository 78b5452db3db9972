// Two threads write one plain int with nothing between them: a data race on purpose. Built only
// with ThreadSanitizer, whose suite passes only when the report of it is seen, so that a build
// in which the sanitizer sees nothing (not linked in, or everything suppressed) fails there.

#include <atomic>
#include <thread>

namespace {
int shared = 0;
// Both threads are alive when they write: a thread that had already ended could leave its write
// unseen. Relaxed, so that the meeting orders nothing for the sanitizer.
std::atomic<int> arrived{0};

void meetThenWrite(int by) {
    arrived.fetch_add(1, std::memory_order_relaxed);
    while (arrived.load(std::memory_order_relaxed) < 2)
        std::this_thread::yield();
    shared += by;
}
} // namespace

int main() {
    std::thread other([] { meetThenWrite(1); });
    meetThenWrite(-1);
    other.join();
    return shared;
}
