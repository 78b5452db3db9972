// Two threads write one plain int with nothing between them: a data race on purpose. Built only
// with ThreadSanitizer, whose suite passes only when the report of it is seen, so that a build
// in which the sanitizer sees nothing (not linked in, or everything suppressed) fails there.

#include <thread>

namespace {
int shared = 0;
}

int main() {
    std::thread other([] { ++shared; });
    --shared;
    other.join();
    return shared;
}
