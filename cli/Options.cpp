#include "Options.h"

#include "Console.h"
#include "Hints.h"

#include "engine/Conversion.h"
#include "host/Version.h"
#include "layouts/Background.h"
#include "layouts/OutputFormats.h"
#include "pictures/ImageReader.h"
#include "pictures/ImageWriters.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

namespace {

#define LRGB_DEFAULT_FORMAT "png"

// CLI11's own numeric checks say "not in range" of a word that is no number at all.
CLI::Validator wholeNumber() {
    return CLI::Validator(
        [](std::string& text) {
            const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            });
            return digits ? std::string() : "'" + text + "' is not a number";
        },
        "NUMBER");
}

// A size as --resize (WIDTHxHEIGHT) or --fit (also N) takes it, checked by the engine's rule.
CLI::Validator sizeText(bool square) {
    return CLI::Validator(
        [square](std::string& text) {
            reader::ImageSize size;
            std::string why;
            return engine::parseSize(text, square, size, why) ? std::string() : why;
        },
        square ? "N|WxH" : "WxH");
}

// A colour as pack --background takes it, by the readers' own parser.
CLI::Validator backgroundText() {
    return CLI::Validator(
        [](std::string& text) {
            return layouts::parseBackground(text) ? std::string() : layouts::backgroundRefusal(text);
        },
        "COLOUR");
}

// A number option by its name in the formats table, in the range of the format being written
// (--quality: JPEG's 1 to 100, WebP's 0 to 100). -o and --to come before it, so CLI11 has
// stored them by the time it checks this one.
CLI::Validator numberRange(const char* name, const ConvertOptions& o) {
    return CLI::Validator(
        [name, &o](std::string& text) {
            const std::optional<layouts::ImageFormat> format =
                !o.to.empty() ? pictures::formatNamed(o.to)
                              : pictures::formatOfPath(o.output).value_or(*pictures::formatNamed(LRGB_DEFAULT_FORMAT));
            const std::optional<layouts::NumberOption> option = pictures::numberOptionFor(format, name);
            return option ? CLI::Range(option->low, option->high)(text) : std::string();
        },
        "");
}

// "1 to 1024": a range as the help and --list-formats say it, from the constants its check uses.
std::string rangeText(long long low, long long high) { return std::to_string(low) + " to " + std::to_string(high); }

// "JPEG 1 to 100, WebP 0 to 100": the number option's range in each format built that has it.
std::string rangesOf(const char* name) {
    std::vector<std::string> ranges;
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt())
        if (info->number && std::string(info->number->name) == name)
            ranges.push_back(std::string(info->name) + " " + rangeText(info->number->low, info->number->high));
    return pictures::listed(ranges);
}

// "PNG, BMP, PPM, JPEG, TIFF or WebP": the formats this build writes, or those of them that go
// to a pipe.
std::string formatNames(bool streamingOnly) {
    std::vector<std::string> names;
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt())
        if (info->streams || !streamingOnly) names.push_back(info->name);
    return pictures::listed(names);
}

// "PNG, JPEG, TIFF or WebP": the formats built that embed a profile (--icc).
std::string profileFormats() {
    std::vector<std::string> names;
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt())
        if (pictures::profileRefusal(info->format).empty()) names.push_back(info->name);
    return pictures::listed(names);
}

// "png, bmp, ppm, jpg, tif or webp": each format built, by the extension it is written with.
std::string formatWords() {
    std::vector<std::string> words;
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt()) words.push_back(info->extensions[0]);
    return pictures::listed(words);
}

// "420|422|444": an option's words as its value in the help.
std::string joined(const std::vector<std::string>& words, const char* between) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
    return text;
}

#if defined(_WIN32)
#define LRGB_PICTURE_EXAMPLE "jpg"
#elif LRGB_HAVE_PNG
#define LRGB_PICTURE_EXAMPLE "png"
#else
#define LRGB_PICTURE_EXAMPLE "bmp"
#endif

// What --list-formats prints, from the readers' and the writers' tables.
std::string formatList() {
    std::string text = "pack reads " + pictures::formatsRead() + ".\nconvert writes (--to):\n";
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt()) {
        std::vector<std::string> options;
        if (info->number)
            options.push_back("--" + std::string(info->number->name) + " " +
                              rangeText(info->number->low, info->number->high) + " (default " +
                              std::to_string(info->number->byDefault) + ")");
        if (info->word)
            options.push_back("--" + std::string(info->word->name) + " " +
                              pictures::listed(pictures::wordsOf(*info->word)) + " (default " + info->word->byDefault +
                              ")");
        if (info->flag) options.push_back("--" + std::string(info->flag->name));
        if (info->file && pictures::profileRefusal(info->format).empty())
            options.push_back("--" + std::string(info->file->name) + " FILE");
        std::string line = "  " + std::string(info->extensions[0]);
        line.resize(8, ' ');
        line += info->name;
        line.resize(14, ' ');
        for (std::size_t i = 0; i < options.size(); ++i) line += (i > 0 ? ", " : "") + options[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

// No output replaces an existing file unless one of these asks.
void addExistingFlags(CLI::App& command, ConvertOptions& o) {
    CLI::Option* overwrite =
        command.add_flag("--overwrite", o.overwrite, "Replace outputs that exist (never an input), once complete");
    command
        .add_flag("--skip-existing", o.skipExisting, "Leave outputs that exist as they are, and go on with the rest")
        ->excludes(overwrite);
}

// Help's layout: an option's value by the word given it (option_text: "N", "FORMAT"), never
// CLI11's type and check names ("UINT:NUMBER:UINT in [1 - 1024]"), and no REQUIRED or
// Excludes: the usage line and the descriptions say those.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string text = option->get_option_text();
        const bool positional = !option->nonpositional();
        const bool flag = option->get_expected_max() == 0;
        if (text.empty() && !flag && !positional) text = "VALUE";
        if (option->get_expected_max() >= CLI::detail::expected_max_vector_size) text += "...";
        return text.empty() || positional ? text : " " + text;
    }
};

// -j: threads (or pictures at once) in the engine's range, which the help states.
void addJobs(CLI::App& command, unsigned& jobs, const std::string& what) {
    command
        .add_option("-j,--jobs", jobs,
                    what + ", " + rangeText(engine::kThreadsOption.low, engine::kThreadsOption.high) +
                        " (default: the number of cores)")
        ->option_text("N")
        ->check(wholeNumber())
        ->check(CLI::Range(engine::kThreadsOption.low, engine::kThreadsOption.high));
}

// --allow-large: the size guard's limits, from its own constants.
std::string allowLargeText(const std::string& what) {
    return what + " over " + std::to_string(runtime::SizeGuard::kMaxGrowth) + " times its file and over " +
           runtime::sizeText(runtime::SizeGuard::kFreeBytes);
}

// "Examples:" and its lines, each command's own: the command line, then what it does.
std::string examples(std::initializer_list<std::pair<const char*, const char*>> lines) {
    std::string text = "Examples:";
    for (const auto& [command, what] : lines) {
        std::string line = std::string("\n  ") + command;
        line.resize(std::max<std::size_t>(line.size() + 2, 48), ' ');
        text += line + what;
    }
    return text;
}

}  // namespace

CommandLine::CommandLine()
    : app{"lrgb " LRGB_VERSION_STRING
          ": look at, check and convert .rgb/.ipr image pairs, read as the L_RGB.dll plug-in reads them.\n"
          "A pair is NAME.rgb (headerless 24-bit pixels, red, green, blue, row after row) and NAME.ipr beside it\n"
          "(text: width and height).",
          "lrgb"} {
    CommandLine& line = *this;
    // Before the commands are added: each takes its parent's formatter.
    const auto formatter = std::make_shared<HelpFormatter>();
    // They are commands to lrgb's user, as every message calls them (their group, below).
    formatter->label("SUBCOMMAND", "COMMAND");
    // Wide enough for the longest option with its value (--compression deflate|lzw|none), so
    // that each option is one line.
    formatter->column_width(34);
    line.app.formatter(formatter);
    line.app.set_version_flag("--version", "lrgb " LRGB_VERSION_STRING);
    line.app
        .add_flag_callback(
            "--list-formats",
            [] {
                writeText(stdout, formatList());
                throw CLI::Success();
            },
            "List the formats this build reads (pack) and writes (convert), with their options")
        ->trigger_on_parse();
    line.app.require_subcommand(1);
    // CLI11 takes "/x" for an option on Windows; here it is a path (Wine's, or a Unix one).
    line.app.allow_windows_style_options(false);
    // The first example of info and of pack are the program's too.
    const std::pair<const char*, const char*> infoExample{"lrgb info scan.rgb",
                                                          "what the header says, and whether the pixels match"},
        packExample{"lrgb pack photo." LRGB_PICTURE_EXAMPLE, "makes the pair photo.rgb and photo.ipr beside it"};
    line.app.footer(examples({infoExample,
                              {"lrgb convert scan.rgb", "writes scan." LRGB_DEFAULT_FORMAT " beside scan.rgb"},
                              packExample}) +
                    "\nExit status: 0 when all went well, 1 when a file failed, 2 for bad usage, 130 or 143 "
                    "when stopped.\n"
                    "lrgb help COMMAND, or lrgb COMMAND --help, shows a command's options and examples.");

    line.info = line.app.add_subcommand("info", "Show each pair's header, size and pixel file, with a verdict");
    line.info->add_option("FILE.rgb", line.infoInputs, "Pixel files; each one's header is NAME.ipr beside it")
        ->required();
    line.info->add_flag("--json", line.json, "One JSON object per pair, one per line");
    line.info->footer(
        examples({infoExample, {"lrgb info --json scans/*.rgb", "one JSON object per pair, for scripts"}}));

    line.convert =
        line.app.add_subcommand("convert", "Convert pairs to " + formatNames(false) + ", as the host would show them");
    line.convert->add_option("FILE.rgb", line.converting.inputs, "Pixel files to convert")->required();
    line.convert
        ->add_option("-o,--output", line.converting.output,
                     "The output (one input only), its extension the format; - for standard output")
        ->option_text("FILE");
    line.convert
        ->add_option("-d,--dir", line.converting.directory, "Folder for the outputs (default: beside each input)")
        ->option_text("DIR");
    line.convert
        ->add_option("--to", line.converting.to,
                     "Output format without -o: " + formatWords() + " (default " LRGB_DEFAULT_FORMAT ")")
        ->option_text("FORMAT")
        ->check(CLI::IsMember(pictures::outputFormatNames(), CLI::ignore_case));
    addJobs(*line.convert, line.converting.jobs, "Threads in all");
    const layouts::NumberOption &level = layouts::kPngLevel, &quality = layouts::kJpegQuality;
    line.convert
        ->add_option("--level", line.converting.level,
                     "PNG compression, " + std::to_string(level.low) + " (stored) to " + std::to_string(level.high) +
                         " (smallest); default " + std::to_string(level.byDefault) + ", fast")
        ->option_text("N")
        ->check(wholeNumber())
        ->check(numberRange(level.name, line.converting));
    line.convert
        ->add_option(
            "--quality", line.converting.quality,
            "Quality, smallest to best: " + rangesOf(quality.name) + "; default " + std::to_string(quality.byDefault))
        ->option_text("N")
        ->check(wholeNumber())
        ->check(numberRange(quality.name, line.converting));
    if (pictures::builds(layouts::ImageFormat::webp))
        line.convert->add_flag(std::string("--") + layouts::kWebpLossless.name, line.converting.lossless,
                               "WebP without loss; --quality is then libwebp's effort");
    line.convert
        ->add_option("--subsampling", line.converting.subsampling,
                     "JPEG colour: 420 (half each way, default), 422 (half across), 444 (full)")
        ->option_text(joined(pictures::wordsOf(layouts::kJpegSubsampling), "|"))
        ->check(CLI::IsMember(pictures::wordsOf(layouts::kJpegSubsampling)));
    line.convert
        ->add_option("--compression", line.converting.compression,
                     std::string("TIFF compression (default ") + layouts::kTiffCompression.byDefault + ")")
        ->option_text(joined(pictures::wordsOf(layouts::kTiffCompression), "|"))
        ->check(CLI::IsMember(pictures::wordsOf(layouts::kTiffCompression), CLI::ignore_case));
    line.convert
        ->add_option(std::string("--") + layouts::kIccProfile.name, line.converting.icc,
                     "Embed the ICC profile the values are in, unconverted: " + profileFormats() + " (default: sRGB)")
        ->option_text("FILE");
    CLI::Option* resize = line.convert->add_option(
        "--resize", line.converting.resize, "Resize to exactly WIDTHxHEIGHT pixels (Lanczos 3, as vips resizes)");
    resize->option_text("WxH")->check(sizeText(false));
    line.convert
        ->add_option("--fit", line.converting.fit,
                     "Shrink to fit inside N x N or WIDTHxHEIGHT, the aspect kept (never enlarged)")
        ->option_text("N|WxH")
        ->check(sizeText(true))
        ->excludes(resize);
    line.convert->add_flag("--linear", line.converting.linear,
                           "Resize in linear light, not in the pair's sRGB values (a little slower)");
    line.convert->add_flag("-q,--quiet", line.converting.quiet, "No progress bar and no line per converted file");
    addExistingFlags(*line.convert, line.converting);
    line.converting.sizeGuard.lifted = line.packing.sizeGuard.lifted = kAllowLarge;
    line.convert->add_flag(kAllowLarge, line.converting.sizeGuard.allowLarge,
                           allowLargeText("Convert a short pair whose image is"));
    line.convert->footer(
        examples({{"lrgb convert scan.rgb --to jpg --quality 85", "scan.jpg beside scan.rgb"},
                  {"lrgb convert scans/*.rgb -d png/ -j 4", "a folder of pairs into png/, four at a time"},
                  {"lrgb convert scan.rgb --fit 1024", "scan.png, its longest side 1024 pixels"}}) +
        "\nSpeed and size by format and setting: docs/performance.md (/usr/share/doc/lrgb/ on Debian)");

    std::vector<std::int32_t> sizes(std::begin(engine::kThumbnailSizes), std::end(engine::kThumbnailSizes));
    std::vector<std::string> sizeWords;
    for (const std::int32_t size : sizes) sizeWords.push_back(std::to_string(size));
    line.thumbnail = line.app.add_subcommand(
        "thumbnail", "Make a PNG thumbnail of a pair, its longest side a freedesktop thumbnail size");
    line.thumbnail
        ->add_option_function<std::string>(
            "PAIR", [&line](const std::string& pair) { line.thumbnailing.inputs = {pair}; },
            "The pair's pixel file (or its header file)")
        ->required();
    line.thumbnail->add_option("OUT.png", line.thumbnailing.output, "The thumbnail; - for standard output")->required();
    line.thumbnail
        ->add_option("-s,--size", line.thumbnailSize,
                     "The longest side, " + pictures::listed(sizeWords) + " (default " +
                         std::to_string(engine::kThumbnailSize) + "); a smaller pair keeps its size")
        ->option_text("N")
        ->check(wholeNumber())
        ->check(CLI::IsMember(sizes));
    addJobs(*line.thumbnail, line.thumbnailing.jobs, "Threads");
    // A file manager's thumbnailer makes OUT and reads it back through its own handle.
    CLI::Option* inPlace = line.thumbnail->add_flag(
        "--in-place", line.thumbnailInPlace,
        "Write into OUT itself when it exists (the caller's file, any name); a failure leaves it empty");
    addExistingFlags(*line.thumbnail, line.thumbnailing);
    for (const char* flag : {"--overwrite", "--skip-existing"}) inPlace->excludes(line.thumbnail->get_option(flag));
    line.thumbnailing.sizeGuard.lifted = kAllowLarge;
    line.thumbnail->add_flag(kAllowLarge, line.thumbnailing.sizeGuard.allowLarge,
                             allowLargeText("Read a short pair whose image is"));
    line.thumbnail->footer(examples({{"lrgb thumbnail scan.rgb scan.png", "a 256-pixel thumbnail of scan.rgb"},
                                     {"lrgb thumbnail -s 128 scan.rgb -", "a 128-pixel one, to standard output"}}));

    line.packing.pack = true;
    line.pack =
        line.app.add_subcommand("pack", "Make pairs from " + pictures::formatsRead() + " pictures, in 8-bit RGB");
    line.pack->add_option("IMAGE", line.packing.inputs, "Pictures; the format is told by their contents")->required();
    line.pack->add_option("-o,--output", line.packing.output, "The pair's pixel file, NAME.rgb (one input only)")
        ->option_text("FILE");
    line.pack->add_option("-d,--dir", line.packing.directory, "Folder for the pairs (default: beside each input)")
        ->option_text("DIR");
    addJobs(*line.pack, line.packing.jobs, "Pictures packed at once");
    line.pack->add_flag("-q,--quiet", line.packing.quiet, "No progress bar and no line per pair made");
    addExistingFlags(*line.pack, line.packing);
    line.pack->add_flag(kAllowLarge, line.packing.sizeGuard.allowLarge, allowLargeText("Make a pair even when it is"));
    line.pack->add_flag("--no-orient", line.packing.packSettings.keepStoredOrder,
                        "Keep a photograph's rows as stored, not turned upright by its EXIF orientation");
    line.pack->add_flag("--keep-values", line.packing.packSettings.keepValues,
                        "Keep the stored values, not converted to sRGB by the picture's colour profile");
    line.pack
        ->add_option_function<std::string>(
            "--background",
            [&line](const std::string& text) {
                line.packing.packSettings.background = *layouts::parseBackground(text);
            },
            std::string("What transparent pixels are laid over: ") + layouts::kBackgroundSpellings + " (default black)")
        ->option_text("COLOUR")
        ->check(backgroundText());
    line.pack->footer(examples({packExample, {"lrgb pack pictures/* -d pairs/", "a pair of each picture, in pairs/"}}));
    for (CLI::App* command : {line.info, line.convert, line.thumbnail, line.pack}) command->group("Commands");
}

std::string shortUsage(const CommandLine& line) {
    std::string text = "usage: lrgb COMMAND [OPTIONS] FILE...\n";
    for (const CLI::App* command : {line.info, line.convert, line.thumbnail, line.pack}) {
        std::string name = command->get_name();
        name.resize(std::max<std::size_t>(name.size() + 2, 11), ' ');
        text += "  " + name + command->get_description() + "\n";
    }
    return text + "lrgb --help, or lrgb COMMAND --help, for the options and examples\n";
}

}  // namespace cli
