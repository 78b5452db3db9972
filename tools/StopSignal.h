#pragma once

// SIGINT and SIGTERM as a request to stop after the step in progress; a second signal ends the
// program at once, and a deletion cut short by it is rolled back.
namespace tools {

void installStopHandlers();
// The signal that asked for a stop, 0 while none has.
int stopSignal();

} // namespace tools
