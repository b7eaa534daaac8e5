/*
 * Answers command lines that name something lrgb does not have, and puts CLI11's own verdicts into
 * lrgb's words. The checks of the command word and of the long options read argv themselves and
 * take the known names from the CLI::App, so a newly registered command or option is covered with
 * no change here. Both rank those names through nearestWord, which measures each with
 * editDistance. Errors go to standard error, and help asked for goes to standard output with its
 * status checked.
 */
#include "Suggestions.h"

#include "Console.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace cli {

// Keeps one row of the usual table: after pass i, row[j] is the distance between the first i bytes
// of a and the first j of b. Swapped letters cost two, so "levle" is 2 away from "level".
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal, so it is saved before it is
            // overwritten.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string nearestWord(const std::string& word, const std::vector<std::string>& names) {
    constexpr std::size_t kFarthestSlip = 2;  // farther than two letters is no slip
    std::string nearest;
    // Starting at 3 with a strict comparison accepts distances 0 to 2, and a later name at the
    // same distance does not displace an earlier one.
    std::size_t nearestDistance = kFarthestSlip + 1;
    for (const std::string& name : names) {
        const std::size_t distance = editDistance(word, name);
        if (distance < nearestDistance) nearestDistance = distance, nearest = name;
    }
    return nearest;
}

// A value is the exit status to end with. The search starts at argv + 1, so argc must be at least
// 1.
std::optional<int> commandWordStatus(CLI::App& app, int argc, char** argv) {
    const auto isWord = [](const char* arg) { return arg[0] != '-'; };
    const char* const* word = std::find_if(argv + 1, argv + argc, isWord);
    if (word == argv + argc) return std::nullopt;
    std::string name = *word;
    const bool help = name == "help";
    if (help) {
        const char* const* topic = std::find_if(word + 1, static_cast<const char* const*>(argv + argc), isWord);
        if (topic == argv + argc) {
            writeText(stdout, app.help());
            return stdoutWritten() ? 0 : kExitFailed;
        }
        name = *topic;
    }
    std::vector<std::string> names;
    // An empty filter makes CLI11 list the registered subcommands; without an argument it would
    // list those already parsed.
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        if (!help) return std::nullopt;
        try {
            // "help NAME" is replayed as "NAME --help", so CLI11 itself writes that command's
            // help.
            app.parse(std::vector<std::string>{"--help", name});  // CLI11 takes them last first
        } catch (const CLI::ParseError& e) {
            return app.exit(e);
        }
        return kExitFailed;  // not reached: --help always throws
    }
    const std::string nearest = nearestWord(name, names);
    // Joined as "a", "a and b" or "a, b and c".
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i)
        all += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (nearest.empty())
        printTo(stderr, "lrgb: unknown command '%s'; the commands are %s\n", name.c_str(), all.c_str());
    else
        printTo(stderr, "lrgb: unknown command '%s'; did you mean '%s'?\n", name.c_str(), nearest.c_str());
    return kExitUsage;
}

// Reports the first unknown long option and stops there. True means the message is already
// printed.
bool unknownOptionStatus(CLI::App& app, int argc, char** argv) {
    const auto isWord = [](const char* arg) { return arg[0] != '-'; };
    const char* const* word = std::find_if(argv + 1, argv + argc, isWord);
    CLI::App* command = &app;
    if (word != argv + argc) {
        for (CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == *word) command = sub;
    }
    std::vector<std::string> names;
    // CLI11 keeps long names without their dashes; these are put back so that the names compare
    // with what was typed.
    for (const CLI::Option* option : command->get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const char* const* arg = argv + 1; arg != argv + argc; ++arg) {
        std::string given = *arg;
        // Short options, plain words and a bare "--" are passed over.
        if (given.rfind("--", 0) != 0 || given.size() == 2) continue;
        // "--level=3" is looked up as "--level"; with no "=", find gives npos and the whole text
        // stays.
        given = given.substr(0, given.find('='));
        if (std::find(names.begin(), names.end(), given) != names.end()) continue;
        const std::string nearest = nearestWord(given, names);
        const std::string where = command == &app ? "lrgb --help" : "lrgb " + command->get_name() + " --help";
        if (nearest.empty())
            printTo(stderr, "lrgb: unknown option '%s'; %s lists the options\n", given.c_str(), where.c_str());
        else
            printTo(stderr, "lrgb: unknown option '%s'; did you mean '%s'?\n", given.c_str(), nearest.c_str());
        return true;
    }
    return false;
}

int parserStatus(CLI::App& app, const CLI::ParseError& e) {
    // CLI11 also throws for help and version, with the code for success.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        app.exit(e);  // --help and --version, on standard output
        return stdoutWritten() ? 0 : kExitFailed;
    }
    // One line in the program's voice: CLI11's "--jobs: Value 0 not in range 1 to 1024" reads
    // "lrgb: --jobs: value 0 not in range 1 to 1024".
    std::string message = e.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    const std::size_t named = message.find(": ");
    const bool aboutOption = message[0] == '-' && named != std::string::npos;
    // "--to: 1 required TEXT:{png,...} missing" names CLI11's types: said plainly instead.
    if (aboutOption && dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr)
        message = message.substr(0, named) + " needs a value";
    // CLI11's "subcommand" is what lrgb's help and messages call a command.
    const std::size_t subcommand = message.find("subcommand");
    if (subcommand != std::string::npos) message.erase(subcommand, 3);
    // In "--jobs: Value 0" the colon is at 6, so the sentence starts at 8. After the "needs a
    // value" rewrite this index lands inside lowercase text and changes nothing.
    const std::size_t first = aboutOption ? named + 2 : 0;
    const auto isUpper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
    // "Value", "A subcommand": a sentence's capital, not a name's ("FILE.rgb").
    if (first + 1 < message.size() && isUpper(message[first]) && !isUpper(message[first + 1]) &&
        message[first + 1] != '.')
        message[first] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[first])));
    printTo(stderr, "lrgb: %s\n", message.c_str());
    return kExitUsage;
}

}  // namespace cli
