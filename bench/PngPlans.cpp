// Every filter choice at every deflate level on one pair: seconds and PNG size, for choosing
// what each --level does. Usage: png_plans PAIR.rgb [THREADS] [LEVELS...]
#include "pictures/PngDeflate.h"
#include "pictures/PngEncoder.h"
#include "reader/PairInspection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

// Writes one pair as a PNG for each combination of level and filter choice, three times over, and
// prints the fastest time beside the file size. The pair is inspected first, and its width, height
// and byte count are read only once it is known to be decodable. The runs share one target in the
// temporary folder, each replacing the last, while workers, flags and output file are made anew
// per run. A run that fails ends the program with 1.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_plans PAIR.rgb [THREADS] [LEVELS...]\n");
        return 2;
    }
    const reader::PairInspection pair = reader::inspectPair(argv[1]);
    if (!pair.decodable()) {
        std::fprintf(stderr, "png_plans: %s: %s\n", argv[1], pair.message.c_str());
        return 1;
    }
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
    std::vector<int> levels;
    // Levels start at the third argument, so naming them takes a thread count first: `pair.rgb 8 1
    // 6` means 8 threads, levels 1 and 6.
    for (int i = 3; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
    if (levels.empty()) levels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const pictures::SourceImage image{argv[1], *pair.width, *pair.height, *pair.expectedBytes};
    const pictures::WriterOptions options;
    const double megabytes = double(*pair.expectedBytes) / 1e6;
    const std::string target = (std::filesystem::temp_directory_path() / "png_plans.png").string();
    struct Choice {
        const char* name;
        std::optional<layouts::PngFilter> filter;
    };
    const Choice choices[] = {{"none", layouts::PngFilter::none},   {"sub", layouts::PngFilter::sub},
                              {"up", layouts::PngFilter::up},       {"average", layouts::PngFilter::average},
                              {"paeth", layouts::PngFilter::paeth}, {"cheapest", std::nullopt}};
    std::printf("%s: %d x %d, %.1f MB of pixels, %u threads, best of 3\n", argv[1], *pair.width, *pair.height,
                megabytes, threads);
    std::printf("%-6s %-6s %-9s %9s %9s %10s\n", "level", "lib", "filter", "seconds", "MB/s", "PNG MB");
    for (const int level : levels) {
        for (const Choice& choice : choices) {
            const pictures::PngPlan plan{choice.filter, level};
            double best = 1e30;
            std::uint64_t size = 0;
            for (int run = 0; run < 3; ++run) {
                // Built before the clock starts and destroyed after it is read, so neither end of
                // its life is timed.
                runtime::Workers workers(threads, threads + 2);
                std::atomic<bool> cancelled{false};
                std::atomic<std::uint64_t> done{0};
                runtime::Failure why;
                bool ok = false;
                const auto start = std::chrono::steady_clock::now();
                {
                    // The inner block destroys `out` before the clock stops, so closing the output
                    // counts towards the time.
                    writer::OutputFile out(target, writer::Existing::replace);
                    // The job writes `ok` and `why` by reference, and both are read below, so
                    // runJobs must not return before the job has ended.
                    workers.runJobs(1, [&](std::size_t) {
                        ok = pictures::writePng({image, options, out, workers, cancelled, done}, plan, why) &&
                             out.commit();
                    });
                }
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (!ok) {
                    std::fprintf(stderr, "png_plans: %s\n", why.detail.c_str());
                    return 1;
                }
                size = std::filesystem::file_size(target);
                if (seconds < best) best = seconds;
            }
            // The rate is in raw pixel bytes, not PNG bytes: 300 MB of pixels in 1.5 seconds
            // prints 200.
            std::printf("%-6d %-6s %-9s %9.3f %9.0f %10.2f\n", level, pictures::deflateLibraryFor(level), choice.name,
                        best, megabytes / best, double(size) / 1e6);
            std::fflush(stdout);
        }
    }
    std::filesystem::remove(target);
    return 0;
}
