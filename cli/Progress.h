// The progress bar on a terminal.
#pragma once

#include "Console.h"
#include "engine/Conversion.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <chrono>

namespace cli {

// Redraws one line on the terminal until told to stop. The bar counts bytes across all
// files, so it moves while several large files convert at once.
class ProgressBar {
public:
    ProgressBar(const engine::Progress& progress, std::size_t files) : progress_(progress), files_(files) {
        thread_ = std::thread([this] { run(); });
    }
    ~ProgressBar() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        std::fputs("\r\033[K", stderr);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) draw();
    }
    void draw() const {
        const std::uint64_t files = progress_.filesDone.load(), bytes = progress_.bytesDone.load(),
                            total = progress_.bytesTotal.load();
        const double fraction = total > 0 ? std::min(1.0, double(bytes) / double(total)) : 0.0;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        printTo(stderr, "\r[%s] %llu/%zu files, %.0f/%.0f MB", bar.c_str(), static_cast<unsigned long long>(files),
                files_, double(bytes) / 1e6, double(total) / 1e6);
        std::fflush(stderr);
    }

    const engine::Progress& progress_;
    std::size_t files_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace cli
