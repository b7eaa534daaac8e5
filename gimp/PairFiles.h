// What the plug-in does with pairs, apart from talking to the procedure database: open one as a
// GIMP image, and write a GIMP image out as one.
#pragma once

#include <libgimp/gimp.h>

#include <cstddef>
#include <string>

namespace gimpplugin {

// Rows pass between a file and GIMP a strip of about this many bytes at a time, so the
// plug-in's own memory stays at a few MB whatever the image's size.
constexpr std::size_t kStripBytes = std::size_t{4} << 20;

struct LoadResult {
    gint32 image = -1;    // -1 when the file could not be opened
    std::string error;    // why, in one line, when image is -1
    std::string warning;  // opened, but the user should know (a short pixel file)
};

// Either file of a pair; a ".rgb" that is no pair but an SGI image goes to GIMP's own loader.
LoadResult loadPair(const std::string& path, GimpRunMode runMode);

struct ExportResult {
    bool cancelled = false;
    std::string error;  // empty when both files are in place
};

// The image flattened to 8-bit RGB (alpha onto the background colour) as a pair. A path ending
// in ".ipr" names the header file; the pixel file is then beside it.
ExportResult exportPair(gint32 image, gint32 drawable, const std::string& path, GimpRunMode runMode);

}  // namespace gimpplugin
