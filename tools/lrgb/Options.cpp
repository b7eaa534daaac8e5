/*
 * Declares the whole command line with CLI11: the commands info, convert, thumbnail and pack,
 * their options, checks and help. The constructor binds each option to a member of CommandLine, so
 * parsing fills infoInputs, converting, thumbnailing and packing directly. Names, ranges and
 * defaults come largely from the format and engine tables, so the help and the checks follow what
 * this build supports. The order in which options are added matters, because some checks read
 * values stored by earlier options.
 */
#include "Options.h"

#include "Console.h"
#include "Hints.h"

#include "engine/Conversion.h"
#include "host/Version.h"
#include "layouts/OutputFormats.h"
#include "pictures/ImageReader.h"
#include "pictures/ImageWriters.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace cli {

namespace {

// A macro rather than a constant so that it can be joined to the help's string literals. It has to
// name a format pictures::formatNamed knows, because numberRange dereferences that result without
// a test.
#define LRGB_DEFAULT_FORMAT "png"

// CLI11's own numeric checks say "not in range" of a word that is no number at all.
CLI::Validator wholeNumber() {
    // A CLI11 validator returns an empty string to accept the text and the error message to refuse
    // it; the validators below work the same way.
    return CLI::Validator(
        [](std::string& text) {
            // The empty test is needed because all_of is true for an empty string. Signs and
            // points are refused too, so "-5" and "1.5" are not numbers here. How large the value
            // may be is left to the range check that follows.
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
            // Scratch space: the validator needs just the verdict and the reason.
            reader::ImageSize size;
            std::string why;
            return engine::parseSize(text, square, size, why) ? std::string() : why;
        },
        square ? "N|WxH" : "WxH");
}

// A number option by its name in the formats table, in the range of the format being written
// (--quality: JPEG's 1 to 100, WebP's 0 to 100). -o and --to come before it, so CLI11 has
// stored them by the time it checks this one.
CLI::Validator numberRange(const char* name, const ConvertOptions& o) {
    // Both the name and the options are held by reference until parsing, so name must point to
    // lasting storage, as the tables' names do, and the ConvertOptions must outlive the parser.
    // Reading o inside the lambda is what lets it see the values given on this command line.
    return CLI::Validator(
        [name, &o](std::string& text) {
            // --to wins over the extension of -o, and an output without a known extension counts
            // as the default format. With -o scan.jpg, --quality 0 falls below JPEG's 1 and is
            // refused; with --to webp added, 0 is accepted.
            const std::optional<layouts::ImageFormat> format =
                !o.to.empty() ? pictures::formatNamed(o.to)
                              : pictures::formatOfPath(o.output).value_or(*pictures::formatNamed(LRGB_DEFAULT_FORMAT));
            const std::optional<layouts::NumberOption> option = pictures::numberOptionFor(format, name);
            // When the format has no option of this name there is no range to apply, and the
            // number passes this check.
            return option ? CLI::Range(option->low, option->high)(text) : std::string();
        },
        "");
}

// "JPEG 1 to 100, WebP 0 to 100": the number option's range in each format built that has it.
std::string rangesOf(const char* name) {
    std::vector<std::string> ranges;
    // Only formats compiled into this build are listed. Names are compared as std::string because
    // comparing the char pointers would test addresses, not text.
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt())
        if (info->number && std::string(info->number->name) == name)
            ranges.push_back(std::string(info->name) + " " + std::to_string(info->number->low) + " to " +
                             std::to_string(info->number->high));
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

#if defined(_WIN32)
// The picture used in the pack example of the help should be one this build can read, so it
// follows the platform and the libraries built in.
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
            options.push_back("--" + std::string(info->number->name) + " " + std::to_string(info->number->low) +
                              " to " + std::to_string(info->number->high) + " (default " +
                              std::to_string(info->number->byDefault) + ")");
        if (info->word)
            options.push_back("--" + std::string(info->word->name) + " " +
                              pictures::listed(pictures::wordsOf(*info->word)) + " (default " + info->word->byDefault +
                              ")");
        if (info->flag) options.push_back("--" + std::string(info->flag->name));
        // Pads to fixed columns: "  png" is 5 characters, grows to 8, the name takes it to 11, and
        // the options start at 14. resize would also cut, so an extension or a name longer than 6
        // characters would lose its end.
        std::string line = "  " + std::string(info->extensions[0]);
        line.resize(8, ' ');
        line += info->name;
        line.resize(14, ' ');
        // A comma goes before every option but the first. A format without options leaves the line
        // ending in padding, which the next loop strips.
        for (std::size_t i = 0; i < options.size(); ++i) line += (i > 0 ? ", " : "") + options[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

// No output replaces an existing file unless one of these asks.
void addExistingFlags(CLI::App& command, ConvertOptions& o) {
    // The pointer is kept so that --skip-existing can exclude it. CLI11 makes an exclusion mutual,
    // so one call refuses the pair in either order.
    CLI::Option* overwrite = command.add_flag(
        "--overwrite", o.overwrite, "Replace outputs that exist (never an input), each only once it is complete");
    command
        .add_flag("--skip-existing", o.skipExisting, "Leave outputs that exist as they are, and go on with the rest")
        ->excludes(overwrite);
}

}  // namespace

// CLI11 keeps references to the members bound here, so the object must stay at its address until
// parsing is over; a copy's parser would still write into the original.
CommandLine::CommandLine()
    : app{"lrgb " LRGB_VERSION_STRING
          ": look at, check and convert .rgb/.ipr image pairs, read exactly as the L_RGB.dll plug-in reads them.\n"
          "A pair is NAME.rgb (headerless 24-bit pixels, red, green, blue, row after row) and NAME.ipr beside it\n"
          "(text: width and height).",
          "lrgb"} {
    CommandLine& line = *this;
    line.app.set_version_flag("--version", "lrgb " LRGB_VERSION_STRING);
    // trigger_on_parse runs the callback as soon as the flag is read, before CLI11 checks that a
    // command was given, so "lrgb --list-formats" works alone.
    line.app
        .add_flag_callback(
            "--list-formats",
            [] {
                writeText(stdout, formatList());
                // Ends parsing through CLI11's exception path with exit code 0, so whoever calls
                // parse has to catch it like a parse error and take the code from it.
                throw CLI::Success();
            },
            "List the formats this build reads (pack) and writes (convert), with their options")
        ->trigger_on_parse();
    // Exactly one command: none at all is a usage error.
    line.app.require_subcommand(1);
    // CLI11 takes "/x" for an option on Windows; here it is a path (Wine's, or a Unix one).
    line.app.allow_windows_style_options(false);
    // Apart from the default format and the picture example, this text is fixed: the qualities,
    // thumbnail sizes and exit codes in it do not follow the tables and must be edited by hand
    // when those change.
    line.app.footer(
        "Examples:\n"
        "  lrgb info scan.rgb                  what the header says, and whether the pixel file matches\n"
        "  lrgb info --json scans/*.rgb        one JSON object per pair, for scripts\n"
        "  lrgb convert scan.rgb               writes scan." LRGB_DEFAULT_FORMAT
        " beside scan.rgb\n"
        "  lrgb convert scan.rgb -o scan.bmp   format from the output's extension\n"
        "  lrgb convert scan.rgb --to jpg --quality 85\n"
        "                                      scan.jpg, at quality 85 (default 90) and 4:2:0\n"
        "  lrgb convert scans/*.rgb -d png/ -j 4\n"
        "                                      a folder of pairs into png/, four at a time\n"
        "  lrgb convert scan.rgb --fit 1024    scan.png, its longest side 1024 pixels (--resize 800x600: exactly)\n"
        "  lrgb thumbnail scan.rgb scan.png    a 256-pixel thumbnail (-s 128, 256, 512 or 1024)\n"
        "  lrgb pack photo." LRGB_PICTURE_EXAMPLE
        "                 makes the pair photo.rgb and photo.ipr beside it\n"
        "No output replaces a file that exists: --overwrite replaces it, --skip-existing leaves it (and\n"
        "resumes a batch that was stopped).\n"
        "Exit status: 0 when every pair is ok (info), converted (convert) or made (pack), 1 otherwise,\n"
        "2 for bad usage, 130 when interrupted (Ctrl-C), 143 when terminated (SIGTERM).\n"
        "lrgb help [COMMAND] shows this help, or a command's.");

    line.info = line.app.add_subcommand("info", "Show each pair's header, size and pixel file, with a verdict");
    // A name without dashes makes this a positional argument. Bound to a list and required, it
    // takes one file or more.
    line.info->add_option("FILE.rgb", line.infoInputs, "Pixel files; each one's header is NAME.ipr beside it")
        ->required();
    line.info->add_flag("--json", line.json, "One JSON object per pair, one per line");

    line.convert =
        line.app.add_subcommand("convert", "Convert pairs to " + formatNames(false) + ", as the host would show them");
    line.convert->add_option("FILE.rgb", line.converting.inputs, "Pixel files to convert")->required();
    line.convert->add_option(
        "-o,--output", line.converting.output,
        "Output file (one input only), its folder created when missing; its extension gives the format; "
        "- for standard output (" +
            formatNames(true) + ", by --to)");
    line.convert->add_option("-d,--dir", line.converting.directory,
                             "Folder for the outputs, created when missing (default: beside each input)");
    // check tests the word without rewriting it, so --to PNG is accepted but stored as typed; code
    // that reads it has to ignore case as well.
    line.convert
        ->add_option("--to", line.converting.to, "Output format when no -o is given (default: " LRGB_DEFAULT_FORMAT ")")
        ->check(CLI::IsMember(pictures::outputFormatNames(), CLI::ignore_case));
    // The checks run in the order added and stop at the first failure: "-j four" is reported as
    // not a number before the range is looked at. The other number options are built the same way.
    line.convert
        ->add_option("-j,--jobs", line.converting.jobs,
                     "Threads in all, shared by the files and the parts of each PNG, JPEG or TIFF (default: the number "
                     "of cores)")
        ->check(wholeNumber())
        ->check(CLI::Range(engine::kThreadsOption.low, engine::kThreadsOption.high));
    // The same table entries supply the help text, the default and the check, so a changed range
    // cannot leave the three disagreeing.
    const layouts::NumberOption &level = layouts::kPngLevel, &quality = layouts::kJpegQuality;
    line.convert
        ->add_option("--level", line.converting.level,
                     "PNG compression level, " + std::to_string(level.low) + " (stored) to " +
                         std::to_string(level.high) + " (smallest); default " + std::to_string(level.byDefault) +
                         ", fast")
        ->check(wholeNumber())
        ->check(numberRange(level.name, line.converting));
    // The ranges differ by format and are listed as such, but the default is one number for them
    // all, so it has to lie within each format's range.
    line.convert
        ->add_option("--quality", line.converting.quality,
                     "Quality, from smallest to best: " + rangesOf(quality.name) + "; default " +
                         std::to_string(quality.byDefault))
        ->check(wholeNumber())
        ->check(numberRange(quality.name, line.converting));
    // In a build without WebP the flag is not added at all, so --lossless is refused as an unknown
    // option instead of being accepted without effect.
    if (pictures::builds(layouts::ImageFormat::webp))
        line.convert->add_flag(std::string("--") + layouts::kWebpLossless.name, line.converting.lossless,
                               "WebP without loss: every pixel as in the pair; --quality is then libwebp's effort "
                               "(larger: smaller and slower)");
    // The accepted words are digits, so case does not matter here, unlike for --compression.
    line.convert
        ->add_option("--subsampling", line.converting.subsampling,
                     "JPEG colour resolution: 420 (half each way, default), 422 (half across) or 444 (full)")
        ->check(CLI::IsMember(pictures::wordsOf(layouts::kJpegSubsampling)));
    line.convert
        ->add_option("--compression", line.converting.compression,
                     "TIFF compression, " + pictures::listed(pictures::wordsOf(layouts::kTiffCompression)) +
                         "; default " + layouts::kTiffCompression.byDefault)
        ->check(CLI::IsMember(pictures::wordsOf(layouts::kTiffCompression), CLI::ignore_case));
    // Kept in a variable because --fit, added next, excludes it: both give the output's size, so
    // using the two together is a usage error.
    CLI::Option* resize = line.convert->add_option(
        "--resize", line.converting.resize,
        "Resize to exactly WIDTHxHEIGHT pixels, larger or smaller, the aspect as given; as vips resizes by "
        "default: Lanczos 3 (Catmull-Rom where a side grows) in the pair's sRGB values, the same file for any -j");
    // false asks for the WIDTHxHEIGHT form; --fit passes true, which also takes a single number N
    // for an N x N box.
    resize->check(sizeText(false));
    line.convert
        ->add_option("--fit", line.converting.fit,
                     "Shrink to fit inside N x N or WIDTHxHEIGHT, the aspect kept, as --resize resizes; a picture "
                     "already inside is left as it is (never enlarged)")
        ->check(sizeText(true))
        ->excludes(resize);
    line.convert->add_flag("--linear", line.converting.linear,
                           "Resize in linear light rather than in the pair's sRGB values: a little slower, and fine "
                           "bright detail keeps its brightness");
    line.convert->add_flag("-q,--quiet", line.converting.quiet, "No progress bar and no line per converted file");
    addExistingFlags(*line.convert, line.converting);
    // Stores the flag's spelling in the guards of convert and pack, from the same constant that
    // adds the flag. The pack section below relies on this line and does not set it again;
    // thumbnail sets its own.
    line.converting.sizeGuard.lifted = line.packing.sizeGuard.lifted = kAllowLarge;
    line.convert->add_flag(kAllowLarge, line.converting.sizeGuard.allowLarge,
                           "Convert a short pair even when its image is over 1000 times its pixel file and over 1 GB");
    // One string literal assembled by the preprocessor. Each optional part begins with its own
    // line break because the text before it ends without one, so any combination of platform and
    // libraries joins up correctly.
    line.convert->footer(
        "PNG levels, measured on a 17760 x 9990 photograph with 15 threads (size: share of the pixel bytes):\n"
        "  0     stored, no filter                       1.4 GB/s   100%\n"
        "  1     ISA-L, the UP filter (default)          1.8 GB/s    26%\n"
        "  2, 3  ISA-L, the cheapest filter per row  1.0-0.8 GB/s    27%\n"
        "  4, 5  zlib, the cheapest filter per row  260-190 MB/s    24%\n"
        "  6, 7  zlib, the same                       90-60 MB/s    23%\n"
        "  8, 9  zlib, the same, smallest             18-11 MB/s    22%\n"
        "An illustration goes faster and shrinks further (3.9% at level 1, 2.4% at 9). lrgb.exe\n"
        "deflates with zlib at every level. With -j 1, level 1 runs at about 380 MB/s.\n"
        "JPEG (Linux): baseline, libjpeg-turbo, the standard Huffman tables, written in bands of whole\n"
        "MCU rows on every thread and joined with restart markers: any -j gives the same file. At most\n"
        "65500 pixels a side. Quality 90, 4:2:0, on the same photograph: 3.5 GB/s with 15 threads,\n"
        "about 970 MB/s with -j 1, the size of vips' and cjpeg's output at the same settings."
#if defined(_WIN32)
        "\nJPEG and TIFF in lrgb.exe are written by Windows' own encoders (WIC), one file on one thread\n"
        "each: --subsampling is honoured from Windows 8 on (before, always 4:2:0); TIFF deflate has no\n"
        "predictor, and a TIFF cannot pass 4 GiB (no BigTIFF)."
#else
        "\nTIFF (Linux): 8-bit RGB strips of 512 KiB, the same bytes for any -j; deflate (level 7 of\n"
        "libdeflate) and LZW (lrgb's own) after the horizontal predictor; BigTIFF when the file could\n"
        "pass 4 GiB."
#endif
#if LRGB_HAVE_WEBP
        "\nWebP (Linux): libwebp on the whole picture, the file cwebp writes at the same quality (method\n"
        "4), the same for any -j; --lossless is cwebp -lossless -exact. At most 16383 pixels a side. A\n"
        "24 MP photograph at quality 90 takes 2.6 s and 112 MB (cwebp the same, 180 MB), --lossless 38 s\n"
        "and 660 MB: libwebp encodes a picture on one core, so a batch takes one per file."
#endif
    );

    // The engine's table is copied twice: as numbers for the membership check and as words for the
    // help, so a size added there shows up in both.
    std::vector<std::int32_t> sizes(std::begin(engine::kThumbnailSizes), std::end(engine::kThumbnailSizes));
    std::vector<std::string> sizeWords;
    for (const std::int32_t size : sizes) sizeWords.push_back(std::to_string(size));
    line.thumbnail = line.app.add_subcommand(
        "thumbnail", "Make a PNG thumbnail of a pair, its longest side a freedesktop thumbnail size");
    // The settings are a ConvertOptions, whose inputs are a list, so the callback wraps the single
    // path in one. The captured reference denotes the CommandLine itself, not the local name, and
    // so stays valid after the constructor returns.
    line.thumbnail
        ->add_option_function<std::string>(
            "PAIR", [&line](const std::string& pair) { line.thumbnailing.inputs = {pair}; },
            "The pair's pixel file (or its header file)")
        ->required();
    line.thumbnail
        ->add_option("OUT.png", line.thumbnailing.output,
                     "The thumbnail, its folder created when missing; - for standard output")
        ->required();
    // A size must be one of the listed ones, not merely between them: -s 300 is a number but is
    // refused, while 256 and 512 pass.
    line.thumbnail
        ->add_option("-s,--size", line.thumbnailSize,
                     "The longest side, " + pictures::listed(sizeWords) + " (default " +
                         std::to_string(engine::kThumbnailSize) + "); a smaller pair keeps its size")
        ->check(wholeNumber())
        ->check(CLI::IsMember(sizes));
    line.thumbnail->add_option("-j,--jobs", line.thumbnailing.jobs, "Threads (default: the number of cores)")
        ->check(wholeNumber())
        ->check(CLI::Range(engine::kThreadsOption.low, engine::kThreadsOption.high));
    // Its pointer is kept for the exclusions below, which can be made only once the other two
    // flags exist.
    CLI::Option* inPlace = line.thumbnail->add_flag(
        "--in-place", line.thumbnailInPlace,
        "Write into OUT.png as it is, a file the caller made and owns (a file manager's thumbnailer reads\n"
        "it through its own handle), instead of placing a complete file under its name");
    addExistingFlags(*line.thumbnail, line.thumbnailing);
    // get_option throws when the name is unknown, so this loop must come after addExistingFlags
    // and use the same spellings. Writing into a file that is already there leaves no question of
    // replacing or skipping it.
    for (const char* flag : {"--overwrite", "--skip-existing"}) inPlace->excludes(line.thumbnail->get_option(flag));
    line.thumbnailing.sizeGuard.lifted = kAllowLarge;
    line.thumbnail->add_flag(kAllowLarge, line.thumbnailing.sizeGuard.allowLarge,
                             "Read a short pair even when its image is over 1000 times its pixel file and over 1 GB");
    line.thumbnail->footer(
        "The pair is shrunk as convert --fit SIZE shrinks it, but with a larger box pre-shrink first (by\n"
        "the whole factor, where convert leaves Lanczos twice the output's resolution): faster on large\n"
        "pairs, a little softer. The PNG is written under a temporary name and appears complete, unless\n"
        "--in-place: then a failure leaves OUT.png empty, for its owner to remove.");

    // Packing shares its options type with converting, and this field tells the two apart.
    line.packing.pack = true;
    line.pack =
        line.app.add_subcommand("pack", "Make pairs from " + pictures::formatsRead() + " pictures, in 8-bit RGB");
    line.pack->add_option("IMAGE", line.packing.inputs, "Pictures; the format is told by their contents")->required();
    line.pack->add_option("-o,--output", line.packing.output,
                          "The pair's pixel file, NAME.rgb (one input only), its folder created when missing");
    line.pack->add_option("-d,--dir", line.packing.directory,
                          "Folder for the pairs, created when missing (default: beside each input)");
    // Here the number counts pictures worked on at once, whereas for convert it is the total of
    // threads shared by the files and their parts.
    line.pack->add_option("-j,--jobs", line.packing.jobs, "Pictures packed at once (default: the number of cores)")
        ->check(wholeNumber())
        ->check(CLI::Range(engine::kThreadsOption.low, engine::kThreadsOption.high));
    line.pack->add_flag("-q,--quiet", line.packing.quiet, "No progress bar and no line per pair made");
    addExistingFlags(*line.pack, line.packing);
    line.pack->add_flag(kAllowLarge, line.packing.sizeGuard.allowLarge,
                        "Make a pair even when it is over 1000 times the picture's file and over 1 GB");
    // The option is worded as a negative but sets a positive field: without it keepStoredOrder
    // stays false and the photograph is turned upright.
    line.pack->add_flag("--no-orient", line.packing.keepStoredOrder,
                        "Keep a photograph's rows in the order stored, not turned upright by its EXIF orientation");
#if defined(_WIN32)
    line.pack->footer(
        "PNG, JPEG, TIFF and GIF are decoded by Windows (WIC): a GIF's or TIFF's first image, said so\n"
        "when there are more. What a decoder holds while it reads (a progressive JPEG or an interlaced\n"
        "PNG whole, for one) is Windows' own; lrgb.exe takes the rows in bands of 256 KiB. A JPEG\n"
        "turned upright by its EXIF orientation (upside down or a quarter turn) is held whole.");
#elif LRGB_HAVE_PNG && LRGB_HAVE_JPEG
    // This text describes both the PNG and the JPEG decoders, so it is added only when both are
    // built in. Outside Windows, a build lacking either has no footer for pack.
    line.pack->footer(
        "Of a GIF or an animated WebP the first image is packed, said so when there are more.\n"
        "Memory: about a row of the picture, but where a format delivers no row before the whole image:\n"
        "an interlaced PNG is held whole at its own depth, an interlaced GIF at a byte a pixel, a WebP\n"
        "as libwebp decodes it (3 bytes a pixel, 4 with alpha, beside the file), a progressive JPEG as\n"
        "libjpeg's coefficients (twice the pair's bytes at 4:4:4, as many at 4:2:0), and a photograph\n"
        "whose EXIF orientation is upside down or a quarter turn is held whole to be turned (not with\n"
        "--no-orient). All the jobs of a run share one budget of a quarter of the machine's memory; a\n"
        "job waits its turn.");
#endif
}

// Builds the brief usage text from the commands themselves, so their names and descriptions match
// the full help. A command added in the constructor must also be added to this loop to be listed.
std::string shortUsage(const CommandLine& line) {
    std::string text = "usage: lrgb COMMAND [OPTIONS] FILE...\n";
    for (const CLI::App* command : {line.info, line.convert, line.thumbnail, line.pack}) {
        std::string name = command->get_name();
        // Pads names to a common column of 11: "info" gets 7 spaces and "thumbnail" 2. A name
        // longer than 9 would still be followed by 2 spaces, out of line but not cut.
        name.resize(std::max<std::size_t>(name.size() + 2, 11), ' ');
        text += "  " + name + command->get_description() + "\n";
    }
    return text + "lrgb --help, or lrgb COMMAND --help, for the options and examples\n";
}

}  // namespace cli
