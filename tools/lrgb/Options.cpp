#include "Options.h"

#include "Hints.h"

#include "engine/Conversion.h"
#include "host/Version.h"
#include "layouts/OutputFormats.h"
#include "pictures/ImageWriters.h"

#include <algorithm>
#include <cctype>
#include <string>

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

#if defined(_WIN32)
#define LRGB_PICTURE_FORMATS "PNG, JPEG, TIFF, GIF, BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "jpg"
#elif LRGB_HAVE_PNG && LRGB_HAVE_JPEG && LRGB_HAVE_TIFF
#define LRGB_PICTURE_FORMATS "PNG, JPEG, TIFF, BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "png"
#elif LRGB_HAVE_PNG
#define LRGB_PICTURE_FORMATS "PNG, BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "png"
#else
#define LRGB_PICTURE_FORMATS "BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "bmp"
#endif

// No output replaces an existing file unless one of these asks.
void addExistingFlags(CLI::App& command, ConvertOptions& o) {
    CLI::Option* overwrite = command.add_flag(
        "--overwrite", o.overwrite, "Replace outputs that exist (never an input), each only once it is complete");
    command
        .add_flag("--skip-existing", o.skipExisting, "Leave outputs that exist as they are, and go on with the rest")
        ->excludes(overwrite);
}

}  // namespace

CommandLine::CommandLine()
    : app{"lrgb " LRGB_VERSION_STRING
          ": look at, check and convert .rgb/.ipr image pairs, read exactly as the L_RGB.dll plug-in reads them.\n"
          "A pair is NAME.rgb (headerless 24-bit pixels, red, green, blue, row after row) and NAME.ipr beside it\n"
          "(text: width and height).",
          "lrgb"} {
    CommandLine& line = *this;
    line.app.set_version_flag("--version", "lrgb " LRGB_VERSION_STRING);
    line.app.require_subcommand(1);
    // CLI11 takes "/x" for an option on Windows; here it is a path (Wine's, or a Unix one).
    line.app.allow_windows_style_options(false);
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
        "  lrgb pack photo." LRGB_PICTURE_EXAMPLE
        "                 makes the pair photo.rgb and photo.ipr beside it\n"
        "No output replaces a file that exists: --overwrite replaces it, --skip-existing leaves it (and\n"
        "resumes a batch that was stopped).\n"
        "Exit status: 0 when every pair is ok (info), converted (convert) or made (pack), 1 otherwise,\n"
        "2 for bad usage, 130 when interrupted (Ctrl-C), 143 when terminated (SIGTERM).\n"
        "lrgb help [COMMAND] shows this help, or a command's.");

    line.info = line.app.add_subcommand("info", "Show each pair's header, size and pixel file, with a verdict");
    line.info->add_option("FILE.rgb", line.infoInputs, "Pixel files; each one's header is NAME.ipr beside it")
        ->required();
    line.info->add_flag("--json", line.json, "One JSON object per pair, one per line");

    line.convert =
        line.app.add_subcommand("convert", "Convert pairs to PNG, BMP, PPM, JPEG or TIFF, as the host would show them");
    line.convert->add_option("FILE.rgb", line.converting.inputs, "Pixel files to convert")->required();
    line.convert->add_option(
        "-o,--output", line.converting.output,
        "Output file (one input only), its folder created when missing; its extension gives the format; "
        "- for standard output (PNG, BMP, PPM or JPEG, by --to)");
    line.convert->add_option("-d,--dir", line.converting.directory,
                             "Folder for the outputs, created when missing (default: beside each input)");
    line.convert
        ->add_option("--to", line.converting.to, "Output format when no -o is given (default: " LRGB_DEFAULT_FORMAT ")")
        ->check(CLI::IsMember(pictures::outputFormatNames(), CLI::ignore_case));
    line.convert
        ->add_option("-j,--jobs", line.converting.jobs,
                     "Threads in all, shared by the files and the parts of each PNG, JPEG or TIFF (default: the number "
                     "of cores)")
        ->check(wholeNumber())
        ->check(CLI::Range(engine::kThreadsOption.low, engine::kThreadsOption.high));
    const layouts::NumberOption &level = layouts::kPngLevel, &quality = layouts::kJpegQuality;
    line.convert
        ->add_option("--level", line.converting.level,
                     "PNG compression level, " + std::to_string(level.low) + " (stored) to " +
                         std::to_string(level.high) + " (smallest); default " + std::to_string(level.byDefault) +
                         ", fast")
        ->check(wholeNumber())
        ->check(CLI::Range(level.low, level.high));
    line.convert
        ->add_option("--quality", line.converting.quality,
                     "JPEG quality, " + std::to_string(quality.low) + " (smallest) to " + std::to_string(quality.high) +
                         " (best); default " + std::to_string(quality.byDefault))
        ->check(wholeNumber())
        ->check(CLI::Range(quality.low, quality.high));
    line.convert
        ->add_option("--subsampling", line.converting.subsampling,
                     "JPEG colour resolution: 420 (half each way, default), 422 (half across) or 444 (full)")
        ->check(CLI::IsMember(pictures::wordsOf(layouts::kJpegSubsampling)));
    line.convert
        ->add_option("--compression", line.converting.compression,
                     "TIFF compression, " + pictures::listed(pictures::wordsOf(layouts::kTiffCompression)) +
                         "; default " + layouts::kTiffCompression.byDefault)
        ->check(CLI::IsMember(pictures::wordsOf(layouts::kTiffCompression), CLI::ignore_case));
    line.convert->add_flag("-q,--quiet", line.converting.quiet, "No progress bar and no line per converted file");
    addExistingFlags(*line.convert, line.converting);
    line.converting.sizeGuard.lifted = line.packing.sizeGuard.lifted = kAllowLarge;
    line.convert->add_flag(kAllowLarge, line.converting.sizeGuard.allowLarge,
                           "Convert a short pair even when its image is over 1000 times its pixel file and over 1 GB");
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
    );

    line.packing.pack = true;
    line.pack = line.app.add_subcommand("pack", "Make pairs from " LRGB_PICTURE_FORMATS " pictures, in 8-bit RGB");
    line.pack->add_option("IMAGE", line.packing.inputs, "Pictures; the format is told by their contents")->required();
    line.pack->add_option("-o,--output", line.packing.output,
                          "The pair's pixel file, NAME.rgb (one input only), its folder created when missing");
    line.pack->add_option("-d,--dir", line.packing.directory,
                          "Folder for the pairs, created when missing (default: beside each input)");
    line.pack->add_option("-j,--jobs", line.packing.jobs, "Pictures packed at once (default: the number of cores)")
        ->check(wholeNumber())
        ->check(CLI::Range(engine::kThreadsOption.low, engine::kThreadsOption.high));
    line.pack->add_flag("-q,--quiet", line.packing.quiet, "No progress bar and no line per pair made");
    addExistingFlags(*line.pack, line.packing);
    line.pack->add_flag(kAllowLarge, line.packing.sizeGuard.allowLarge,
                        "Make a pair even when it is over 1000 times the picture's file and over 1 GB");
    line.pack->add_flag("--no-orient", line.packing.keepStoredOrder,
                        "Keep a photograph's rows in the order stored, not turned upright by its EXIF orientation");
#if defined(_WIN32)
    line.pack->footer(
        "PNG, JPEG, TIFF and GIF are decoded by Windows (WIC): a GIF's or TIFF's first image, said so\n"
        "when there are more. What a decoder holds while it reads (a progressive JPEG or an interlaced\n"
        "PNG whole, for one) is Windows' own; lrgb.exe takes the rows in bands of 256 KiB. A JPEG\n"
        "turned upright by its EXIF orientation (upside down or a quarter turn) is held whole.");
#elif LRGB_HAVE_PNG && LRGB_HAVE_JPEG
    line.pack->footer(
        "Memory: about a row of the picture, but where a format delivers no row before the whole image:\n"
        "an interlaced PNG is held whole at its own depth, a progressive JPEG as libjpeg's coefficients\n"
        "(twice the pair's bytes at 4:4:4, as many at 4:2:0), and a photograph whose EXIF orientation\n"
        "is upside down or a quarter turn is held whole to be turned (not with --no-orient). All the\n"
        "jobs of a run share one budget of a quarter of the machine's memory; a job waits its turn.");
#endif
}

}  // namespace cli
