// lrgb: look at, check and convert .rgb/.ipr pairs through the same reader as L_RGB.dll, and make them from pictures.
#include "Commands.h"
#include "Console.h"
#include "Options.h"
#include "Signals.h"
#include "Suggestions.h"
#include "Wildcards.h"

#include "layouts/OutputFormats.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "platform/WidePaths.h"
#endif

namespace {

int runCommand(int argc, char** argv) {
    cli::installSignalHandlers();
    cli::CommandLine line;
    if (argc <= 1) {
        cli::writeText(stderr, cli::shortUsage(line));
        return cli::kExitUsage;
    }
    if (const std::optional<int> status = cli::commandWordStatus(line.app, argc, argv)) return *status;
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        if (cli::unknownOptionStatus(line.app, argc, argv)) return cli::kExitUsage;
        line.app.exit(e);
        return cli::kExitUsage;
    } catch (const CLI::ParseError& e) {
        const int code = line.app.exit(e);
        return code == 0 ? 0 : cli::kExitUsage;
    }
    // Which of the formats table's options were given: convert refuses those its output does not take.
    for (const layouts::OutputFormatInfo& info : layouts::kOutputFormats)
        for (const char* name : {info.number ? info.number->name : nullptr, info.word ? info.word->name : nullptr,
                                 info.flag ? info.flag->name : nullptr}) {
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

#if defined(_WIN32)
// The arguments as UTF-16 (built with -municode), so every name the shell shows arrives whole;
// the rest of the program holds them as UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::utf8Text(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return runCommand(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return runCommand(argc, argv); }
#endif
