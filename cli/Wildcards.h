// Windows hands programs their wildcards unexpanded: lrgb.exe matches them itself.
#pragma once

#include <string>
#include <vector>

namespace cli {

// A `*` or `?` in an input's last component is matched against files only (not folders), in
// name order, ignoring case. A pattern that matches nothing is an error, and nothing is done.
// Elsewhere the shell has done it: the inputs are left as they are.
bool expandPatterns(std::vector<std::string>& inputs);

}  // namespace cli
