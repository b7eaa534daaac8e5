// Ctrl-C and SIGTERM for the command line: the first asks the run to stop and clean up, a
// second (half a second later or more) ends the program at once.
#pragma once

#include <atomic>
#include <csignal>

namespace cli {

// The handlers, for as long as it lives (one run); then those before it again: Python's, when
// the command line runs inside the Python package. Each run starts uninterrupted.
class SignalHandlers {
public:
    SignalHandlers();
    ~SignalHandlers();
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

private:
#if defined(_WIN32)
    void (*previous_[2])(int);  // SIGINT, SIGTERM
#else
    struct sigaction previous_[4];  // SIGINT, SIGTERM, SIGXFSZ, SIGPIPE
#endif
};
// Set once a signal asked the run to stop; the jobs watch it.
const std::atomic<bool>& interruptRequested();
// While a run goes on: its count of outputs being placed, which a second signal waits to see at
// zero before it ends the program (null when no run goes on).
void watchPlacing(const std::atomic<int>* placing);
// The shells' convention: 128 plus the first signal's number (130 for SIGINT, 143 for SIGTERM).
int interruptedStatus();

}  // namespace cli
