// The lrgb command line as a whole: its options, its commands and their messages, for every
// program that is `lrgb` (tools/lrgb, and the Python package's `lrgb` and `python -m lrgb`).
#pragma once

#include <string>
#include <vector>

namespace cli {

// Runs one command line, `arguments` as main's argv (the first is the program's own name,
// unused: every message says "lrgb"), in UTF-8. Writes to the process's standard output and
// error, handles Ctrl-C and SIGTERM while it runs, and returns the exit status.
int run(const std::vector<std::string>& arguments);

}  // namespace cli
