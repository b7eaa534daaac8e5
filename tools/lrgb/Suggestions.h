// "did you mean": a word where a subcommand goes, looked at before the parser sees it.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace cli {

// Levenshtein's distance: the fewest letters put in, taken out or changed to make one word the other.
std::size_t editDistance(const std::string& a, const std::string& b);
// "help [SUBCOMMAND]" prints the help; a word that is no subcommand is named, with the nearest
// one when it is a slip of a letter or two. Nothing (the parser's turn) for a subcommand, or no
// word at all.
std::optional<int> commandWordStatus(CLI::App& app, int argc, char** argv);
// A long option the command does not have, named with the nearest one it has when it is a slip
// of a letter or two: "lrgb: unknown option '--levle'; did you mean '--level'?". False when no
// argument is such an option (the parser's own message then).
bool unknownOptionStatus(CLI::App& app, int argc, char** argv);

}  // namespace cli
