#include "FrontEnd.h"

#include "Commands.h"
#include "Console.h"
#include "Options.h"
#include "Signals.h"
#include "Suggestions.h"
#include "Wildcards.h"

#include "layouts/OutputFormats.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

int runCommand(int argc, char** argv) {
    const cli::SignalHandlers handlers;
    cli::CommandLine line;
    if (argc <= 1) {
        cli::writeText(stderr, cli::shortUsage(line));
        return cli::kExitUsage;
    }
    if (const std::optional<int> status = cli::commandWordStatus(line.app, argc, argv)) return *status;
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // An unknown long option is the likeliest cause of any refusal ("lrgb --frob": no command).
        if (e.get_exit_code() != 0 && cli::unknownOptionStatus(line.app, argc, argv)) return cli::kExitUsage;
        return cli::parserStatus(line.app, e);
    }
    // Which of the formats table's options were given: convert refuses those its output does not take.
    for (const layouts::OutputFormatInfo& info : layouts::kOutputFormats)
        for (const char* name : {info.number ? info.number->name : nullptr, info.word ? info.word->name : nullptr,
                                 info.flag ? info.flag->name : nullptr, info.file ? info.file->name : nullptr}) {
            std::vector<std::string>& given = line.converting.writerOptionsGiven;
            // Null where this build writes no format that takes the option (WebP's on Windows).
            const CLI::Option* option = name ? line.convert->get_option_no_throw(std::string("--") + name) : nullptr;
            if (option && option->count() > 0 && std::find(given.begin(), given.end(), name) == given.end())
                given.push_back(name);
        }
    for (std::vector<std::string>* inputs : {&line.infoInputs, &line.converting.inputs, &line.packing.inputs})
        if (!cli::expandPatterns(*inputs)) return cli::kExitFailed;
    const bool info = line.info->parsed(), pack = line.pack->parsed(), thumbnail = line.thumbnail->parsed();
    const char* task = info        ? "check the pairs"
                       : pack      ? "pack the pictures"
                       : thumbnail ? "make the thumbnail"
                                   : "convert the pairs";
    try {
        if (info) return cli::runInfo(line.infoInputs, line.json);
        if (pack) return cli::runPack(line.packing);
        if (thumbnail) return cli::runThumbnail(line.thumbnailing, line.thumbnailSize, line.thumbnailInPlace);
        return cli::runConvert(line.converting);
    } catch (const std::bad_alloc&) {
        cli::printTo(stderr, "lrgb: not enough memory to %s\n", task);
        return cli::kExitFailed;
    } catch (const std::exception& e) {
        cli::printTo(stderr, "lrgb: %s\n", e.what());
        return cli::kExitFailed;
    }
}

}  // namespace

namespace cli {

int run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = arguments;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const int status = runCommand(static_cast<int>(words.size()), pointers.data());
    // A caller that goes on (Python) writes after this through buffers of its own.
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

}  // namespace cli
