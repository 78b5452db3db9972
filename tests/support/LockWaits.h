#pragma once

// Tells a test when a connection of this process is waiting for a lock that another program
// holds, so that the test can let go of that lock at that moment rather than after a guessed
// time: SQLite's busy handler sleeps between its tries through the file system layer, which
// watchLockWaits() wraps.

namespace fixtures {

// From now on every connection opened with the default file system layer sleeps through one
// that counts the sleeps; a second call does nothing. Call it before the connections to watch
// are opened (initTestCase).
void watchLockWaits();
// How many times a connection has slept for a lock since watchLockWaits().
long long lockWaits();
// Waits until lockWaits() is above since, for at most timeoutMs; false when it never was.
bool waitForLockWait(long long since, int timeoutMs = 120000);

} // namespace fixtures
