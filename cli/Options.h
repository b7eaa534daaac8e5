// The command line's options and help: CLI11 set up over the commands' options.
#pragma once

#include "Commands.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct CommandLine {
    CLI::App app;
    CLI::App *info = nullptr, *convert = nullptr, *thumbnail = nullptr, *pack = nullptr;
    bool json = false;  // info --json
    std::vector<std::string> infoInputs;
    ConvertOptions converting, thumbnailing, packing;
    std::int32_t thumbnailSize = engine::kThumbnailSize;  // thumbnail -s
    bool thumbnailInPlace = false;                        // thumbnail --in-place

    CommandLine();
};

// What `lrgb` alone prints: each command in a line, and where the help is.
std::string shortUsage(const CommandLine& line);

}  // namespace cli
