#include "Signals.h"

#include <csignal>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Set from the signal handler: the only state that handler may touch. The jobs watch
// `interrupted`; `stoppedBy` keeps the first signal's number for the exit status.
std::atomic<bool> interrupted{false};
std::atomic<int> stoppedBy{0};
// A clock the signal handler may read (clock_gettime is async-signal-safe).
long long monotonicMilliseconds() {
#if defined(_WIN32)
    return static_cast<long long>(GetTickCount64());
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}
std::atomic<long long> firstSignalAt{0};
std::atomic<const std::atomic<int>*> placingNow{nullptr};
// How long a second signal waits for outputs being placed: renames take microseconds, so only a
// stuck file system makes it wait this long, and then the program ends anyway.
constexpr int kPlacingWaitMilliseconds = 5000;

void sleepOneMillisecond() {
#if defined(_WIN32)
    Sleep(1);
#else
    const timespec step{0, 1000000};
    nanosleep(&step, nullptr);  // async-signal-safe
#endif
}
// A signal sent to the whole process group (timeout, a shell script's Ctrl-C) may reach the
// program twice at once: only a second one this much later is a second interrupt.
constexpr long long kSecondSignalMilliseconds = 500;

// The first signal asks the jobs to stop and clean up; a second ends the program at once, with
// the status the first one named. Outputs being written have no name on Linux, so nothing is
// left even then; on Windows their ".part" files stay.
extern "C" void onInterrupt(int signal) {
    const long long now = monotonicMilliseconds();
    int first = 0;
    if (!stoppedBy.compare_exchange_strong(first, signal)) {
        if (now - firstSignalAt.load() >= kSecondSignalMilliseconds) {
            // Never between a pair's two renames: the placing threads hold this signal off, so
            // this runs on another one and can wait for them.
            const std::atomic<int>* placing = placingNow.load();
            for (int waited = 0; placing && placing->load() > 0 && waited < kPlacingWaitMilliseconds; ++waited)
                sleepOneMillisecond();
            _exit(128 + first);
        }
    } else {
        firstSignalAt.store(now);
        interrupted.store(true);
    }
#if defined(_WIN32)
    // The run-time resets the handler before each call: without this a second Ctrl+C would
    // end the program with the run-time's own status.
    std::signal(signal, onInterrupt);
#else
    (void)signal;
#endif
}

}  // namespace

namespace cli {

SignalHandlers::SignalHandlers() {
    interrupted.store(false);
    stoppedBy.store(0);
#if defined(_WIN32)
    // The run-time delivers Ctrl+C on a thread of its own.
    previous_[0] = std::signal(SIGINT, onInterrupt);
    previous_[1] = std::signal(SIGTERM, onInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_[0]);
    sigaction(SIGTERM, &action, &previous_[1]);
    // A file-size limit must show as a failed write (EFBIG), not kill the process mid-file.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_[2]);
    sigaction(SIGPIPE, &ignore, &previous_[3]);
#endif
}

SignalHandlers::~SignalHandlers() {
#if defined(_WIN32)
    std::signal(SIGINT, previous_[0]);
    std::signal(SIGTERM, previous_[1]);
#else
    const int signals[] = {SIGINT, SIGTERM, SIGXFSZ, SIGPIPE};
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous_[i], nullptr);
#endif
}

const std::atomic<bool>& interruptRequested() { return interrupted; }
void watchPlacing(const std::atomic<int>* placing) { placingNow.store(placing); }
int interruptedStatus() { return 128 + stoppedBy.load(); }

}  // namespace cli
