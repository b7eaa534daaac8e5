// lrgb: look at, check and convert .rgb/.ipr pairs through the same reader as L_RGB.dll, and make them from pictures.
// The front end is cli/, which the Python package's `lrgb` runs too; this is the program's door.
#include "cli/FrontEnd.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#include "platform/WidePaths.h"

// The arguments as UTF-16 (built with -municode), so every name the shell shows arrives whole;
// the rest of the program holds them as UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::utf8Text(argv[i]));
    return cli::run(arguments);
}
#else
int main(int argc, char** argv) { return cli::run(std::vector<std::string>(argv, argv + argc)); }
#endif
