// "did you mean": a word where a subcommand goes, looked at before the parser sees it; and the
// parser's own messages, in the same voice.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Levenshtein's distance: the fewest letters put in, taken out or changed to make one word the other.
std::size_t editDistance(const std::string& a, const std::string& b);
// The name nearest to `word` when it is a slip of a letter or two (the first of equals, in the
// order given), else empty.
std::string nearestWord(const std::string& word, const std::vector<std::string>& names);
// "help [SUBCOMMAND]" prints the help; a word that is no subcommand is named, with the nearest
// one when it is a slip of a letter or two. Nothing (the parser's turn) for a subcommand, or no
// word at all.
std::optional<int> commandWordStatus(CLI::App& app, int argc, char** argv);
// A long option the command does not have, named with the nearest one it has when it is a slip
// of a letter or two: "lrgb: unknown option '--levle'; did you mean '--level'?". False when no
// argument is such an option (the parser's own message then).
bool unknownOptionStatus(CLI::App& app, int argc, char** argv);
// What the parser's own verdict prints and returns: the help or the version (0), or its error
// as one line that starts "lrgb: ", as every other message does (kExitUsage).
int parserStatus(CLI::App& app, const CLI::ParseError& e);

}  // namespace cli
