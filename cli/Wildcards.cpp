/*
 * Replaces each wildcard input with the files it matches on Windows, through the system's own
 * search, and keeps the other inputs in their places. The caller's list is swapped for the new one
 * only at the end, so a failure leaves it as it was.
 */
#include "Wildcards.h"

#if defined(_WIN32)
#include "Console.h"
#include "platform/Platform.h"
#include "platform/WidePaths.h"

#include <algorithm>
#include <windows.h>
#endif

namespace cli {

#if defined(_WIN32)
bool expandPatterns(std::vector<std::string>& inputs) {
    std::vector<std::string> expanded;
    for (const std::string& input : inputs) {
        // A `*` in a folder's name is not expanded.
        const std::size_t nameStart = platform::fileNameStart(input);
        if (input.find_first_of("*?", nameStart) == std::string::npos) {
            expanded.push_back(input);
            continue;
        }
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(platform::widePath(input).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        // A search that failed and one that found only folders both end here.
        if (names.empty()) {
            printTo(stderr, "lrgb: no file matches %s\n", input.c_str());
            return false;
        }
        // Names equal but for case are ordered by their exact characters, so the order is
        // definite.
        std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
            const int order =
                CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
            return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
        });
        // The search returns bare names, so the folder as typed is put back in front.
        for (const std::wstring& name : names)
            expanded.push_back(input.substr(0, nameStart) + platform::utf8Text(name));
    }
    inputs = std::move(expanded);
    return true;
}
#else
bool expandPatterns(std::vector<std::string>&) { return true; }
#endif

}  // namespace cli
