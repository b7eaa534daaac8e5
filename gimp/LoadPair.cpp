/*
 * Opens a pair as a one-layer RGB image in GIMP. loadPair inspects the pair first; one that cannot
 * be decoded ends in an error or, if the opened file begins like an SGI image, is handed to GIMP's
 * own loader. Otherwise the pixel rows go from file to layer strip by strip, through one reused
 * buffer. A failure comes back as text in the result with the image id left at -1, and a
 * half-filled image is deleted on the way out.
 */
#include "GimpOwners.h"
#include "PairFiles.h"

#include "reader/PairInspection.h"
#include "reader/PixelRows.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <new>
#include <vector>

namespace gimpplugin {

namespace {

// SGI images begin with the big-endian short 474; pairs have no signature at all.
bool startsLikeSgi(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char magic[2] = {0, 0};
    // 474 is 0x01DA, so the bytes are 01 then DA. A file that cannot be opened or holds fewer than
    // two bytes fails the read and counts as not SGI.
    return file.read(reinterpret_cast<char*>(magic), sizeof magic) && magic[0] == 0x01 && magic[1] == 0xDA;
}

// What GIMP's own loader makes of it; when that fails too, both reasons are given.
LoadResult loadWithGimpSgi(const std::string& path, GimpRunMode runMode, const std::string& verdict) {
    gint returned = 0;
    GimpParam* values = gimp_run_procedure("file-sgi-load", &returned, GIMP_PDB_INT32, static_cast<gint32>(runMode),
                                           GIMP_PDB_STRING, path.c_str(), GIMP_PDB_STRING, path.c_str(), GIMP_PDB_END);
    LoadResult result;
    // The count includes the status in values[0], so an image id or an error text needs at least
    // two values.
    if (returned >= 2 && values[0].data.d_status == GIMP_PDB_SUCCESS) {
        result.image = values[1].data.d_image;
    } else {
        const bool explained = returned >= 2 && values[1].type == GIMP_PDB_STRING && values[1].data.d_string;
        result.error =
            verdict + "; as an SGI image: " + (explained ? values[1].data.d_string : "GIMP's SGI loader failed");
    }
    // Freed only now: the error text above is copied out of these values.
    gimp_destroy_params(values, returned);
    return result;
}

std::string verdictText(const reader::PairInspection& pair) {
    return std::string(reader::statusName(pair.status)) + ": " + pair.message;
}

}  // namespace

LoadResult loadPair(const std::string& path, GimpRunMode runMode) {
    const reader::PairInspection pair = reader::inspectPair(path);
    const std::string& pixelPath = pair.path;
    LoadResult result;
    if (!pair.decodable()) {
        // A pair that can be read is one whatever its first bytes; any other file that begins
        // like an SGI image is taken for one.
        if (pixelPath == path && startsLikeSgi(path)) return loadWithGimpSgi(path, runMode, verdictText(pair));
        result.error = verdictText(pair);
        return result;
    }
    // Both optionals are read unchecked, which relies on the decodable() test above.
    const std::int32_t width = *pair.width, height = *pair.height;
    if (width > GIMP_MAX_IMAGE_SIZE || height > GIMP_MAX_IMAGE_SIZE) {
        result.error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels; GIMP opens at most " + std::to_string(GIMP_MAX_IMAGE_SIZE) + " a side";
        return result;
    }
    if (pair.status == reader::PairStatus::shortFile)
        result.warning = displayBasename(pixelPath) + ": " + verdictText(pair);

    reader::RgbRowReader rows(pixelPath.c_str(), width, height);
    if (!rows) {
        result.error = "pixels_missing: no readable pixel file " + pixelPath;
        return result;
    }
    // A new layer is all zeros, black, and GIMP keeps no memory for it until it is written: rows
    // past the pixel file's end are left so, and cost nothing whatever the declared size.
    const std::uint64_t bytesPresent = std::min(*pair.actualBytes, *pair.expectedBytes);
    // Rounded up so that a partly present last row is read too: at 300 bytes a row, 750 bytes give
    // (750 + 299) / 300 = 3 rows.
    const auto rowsPresent = static_cast<std::int32_t>((bytesPresent + rows.rowBytes() - 1) / rows.rowBytes());
    // At width 1000 a row is 3000 bytes, so a strip is 4194304 / 3000 = 1398 rows; an image with
    // fewer rows present allocates only those.
    const std::int32_t stripRows =
        static_cast<std::int32_t>(std::clamp<std::size_t>(kStripBytes / rows.rowBytes(), 1, rowsPresent));
    std::vector<std::uint8_t> strip;
    try {
        strip.resize(static_cast<std::size_t>(stripRows) * rows.rowBytes());
    } catch (const std::bad_alloc&) {
        result.error =
            "not enough memory for " + std::to_string(stripRows) + " rows of " + std::to_string(width) + " pixels";
        return result;
    }

    ImageOwner image(gimp_image_new(width, height, GIMP_RGB));
    if (image.get() == -1) {
        result.error =
            "GIMP could not make an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return result;
    }
    gimp_image_set_filename(image.get(), path.c_str());
    const gint32 layer = gimp_layer_new(image.get(), displayBasename(pixelPath).c_str(), width, height, GIMP_RGB_IMAGE,
                                        100.0, GIMP_LAYER_MODE_NORMAL);
    if (layer == -1 || !gimp_image_insert_layer(image.get(), layer, -1, 0)) {
        result.error = "GIMP could not make the image's layer";
        return result;
    }
    // Declared after the image's owner, so on a failed read the buffer is let go before the image
    // is deleted.
    const BufferOwner buffer(gimp_drawable_get_buffer(layer));
    const Babl* format = babl_format("R'G'B' u8");
    gimp_progress_init_printf("Opening '%s'", displayBasename(path).c_str());
    // The last strip may be shorter: 3000 rows in strips of 1398 go as 1398, 1398 and 204.
    for (std::int32_t first = 0; first < rowsPresent; first += stripRows) {
        const std::int32_t count = std::min(stripRows, rowsPresent - first);
        if (!rows.readRows(first, count, strip.data())) {
            result.error = "the pixel file could not be read from row " + std::to_string(first) + " on";
            return result;
        }
        const GeglRectangle area = {0, first, width, count};
        gegl_buffer_set(buffer.get(), &area, 0, format, strip.data(), GEGL_AUTO_ROWSTRIDE);
        gimp_progress_update(static_cast<gdouble>(first + count) / rowsPresent);
    }
    gimp_progress_update(1.0);
    // From here the caller owns the image; without the release, returning would delete it.
    result.image = image.release();
    return result;
}

}  // namespace gimpplugin
