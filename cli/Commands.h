// The commands, over the engine: info, convert, thumbnail and pack.
#pragma once

#include "engine/Packing.h"
#include "engine/Resize.h"
#include "layouts/OutputFormats.h"
#include "runtime/SizeGuard.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string output, directory, to;
    unsigned jobs = 0;
    int level = layouts::kPngLevel.byDefault;
    int quality = layouts::kJpegQuality.byDefault;
    std::string subsampling = layouts::kJpegSubsampling.byDefault, compression = layouts::kTiffCompression.byDefault;
    bool lossless = false;  // --lossless (WebP)
    std::string icc;        // --icc FILE: the profile to embed, read and checked before any work
    bool quiet = false;
    bool pack = false;
    engine::PackSettings packSettings;  // pack --no-orient, --keep-values, --background
    std::string resize, fit;            // convert --resize WxH, --fit N or WxH, checked as parsed
    bool linear = false;                // convert --linear
    double reducingGap = engine::kReducingGap;
    bool overwrite = false, skipExisting = false;
    runtime::SizeGuard sizeGuard;
    std::vector<std::string> writerOptionsGiven;  // the formats table's option names given ("quality")
};

int runInfo(const std::vector<std::string>& given, bool json);
int runConvert(const ConvertOptions& given);
// A thumbnail is a conversion to PNG that fits the size on its longest side, never enlarged,
// with the box pre-shrink taken further. `inPlace`: into the output file as it is, its caller's.
int runThumbnail(const ConvertOptions& given, std::int32_t size, bool inPlace);
int runPack(const ConvertOptions& o);

}  // namespace cli
