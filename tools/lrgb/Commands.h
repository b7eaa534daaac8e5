// The three commands, over the engine: info, convert and pack.
#pragma once

#include "layouts/OutputFormats.h"
#include "runtime/SizeGuard.h"

#include <string>
#include <vector>

namespace cli {

// Settings for one run of convert or pack, filled in by the command line parser. The defaults for
// level, quality, subsampling and compression come from the layouts tables, which also feed the
// help text and the range checks.
struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string output, directory, to;
    // Stays 0 when no -j is given, which the help describes as the number of cores.
    unsigned jobs = 0;
    int level = layouts::kPngLevel.byDefault;
    int quality = layouts::kJpegQuality.byDefault;
    std::string subsampling = layouts::kJpegSubsampling.byDefault, compression = layouts::kTiffCompression.byDefault;
    bool quiet = false;
    bool pack = false;
    bool keepStoredOrder = false;  // pack --no-orient
    bool overwrite = false, skipExisting = false;
    runtime::SizeGuard sizeGuard;
};

int runInfo(const std::vector<std::string>& given, bool json);
int runConvert(const ConvertOptions& given);
int runPack(const ConvertOptions& o);

}  // namespace cli
