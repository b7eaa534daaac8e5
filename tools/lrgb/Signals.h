// Ctrl-C and SIGTERM for the command line: the first asks the run to stop and clean up, a
// second (half a second later or more) ends the program at once.
#pragma once

#include <atomic>

namespace cli {

void installSignalHandlers();
// Set once a signal asked the run to stop; the jobs watch it.
const std::atomic<bool>& interruptRequested();
// The shells' convention: 128 plus the first signal's number (130 for SIGINT, 143 for SIGTERM).
int interruptedStatus();

}  // namespace cli
