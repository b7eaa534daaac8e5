// The command line's options and help: CLI11 set up over the three commands' options.
#pragma once

#include "Commands.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace cli {

struct CommandLine {
    CLI::App app;
    CLI::App *info = nullptr, *convert = nullptr, *pack = nullptr;
    bool json = false;  // info --json
    std::vector<std::string> infoInputs;
    ConvertOptions converting, packing;

    CommandLine();
};

}  // namespace cli
