#include "GimpOwners.h"
#include "PairFiles.h"

#include "reader/PairInspection.h"
#include "writer/PairWriter.h"

#include <libgimp/gimpui.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace gimpplugin {

namespace {

ExportResult writeDrawable(gint32 drawable, const std::string& pixelPath) {
    ExportResult result;
    const std::int32_t width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
    // GIMP has asked before replacing a file the user chose.
    writer::PairWriter writer(pixelPath, width, height, writer::Existing::replace);
    if (!writer.ok()) {
        result.error = writer.error();
        return result;
    }
    // Width and height are at most GIMP's limit of 2^19, so a row's bytes fit easily.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    writer.reserve(std::uint64_t{rowBytes} * static_cast<std::uint64_t>(height));  // the drawable holds every byte
    const std::int32_t stripRows =
        static_cast<std::int32_t>(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, height));
    std::vector<std::uint8_t> strip;
    try {
        strip.resize(static_cast<std::size_t>(stripRows) * rowBytes);
    } catch (const std::bad_alloc&) {
        result.error =
            "not enough memory for " + std::to_string(stripRows) + " rows of " + std::to_string(width) + " pixels";
        return result;
    }
    const BufferOwner buffer(gimp_drawable_get_buffer(drawable));
    const Babl* format = babl_format("R'G'B' u8");
    gimp_progress_init_printf("Exporting '%s'", displayBasename(pixelPath).c_str());
    for (std::int32_t first = 0; first < height; first += stripRows) {
        const std::int32_t count = std::min(stripRows, height - first);
        const GeglRectangle area = {0, first, width, count};
        gegl_buffer_get(buffer.get(), &area, 1.0, format, strip.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        if (!writer.write(strip.data(), static_cast<std::size_t>(count) * rowBytes)) {
            result.error = writer.error();
            return result;
        }
        gimp_progress_update(static_cast<gdouble>(first + count) / height);
    }
    if (!writer.commit()) result.error = writer.error();
    gimp_progress_update(1.0);
    return result;
}

}  // namespace

ExportResult exportPair(gint32 image, gint32 drawable, const std::string& path, GimpRunMode runMode) {
    const std::string pixelPath = reader::pixelPathForEither(path);
    ExportResult result;
    if (runMode == GIMP_RUN_INTERACTIVE || runMode == GIMP_RUN_WITH_LAST_VALS) {
        // GIMP's own export dialog: it says what will be flattened or converted, on a copy.
        gimp_ui_init("file-lrgb", FALSE);
        const GimpExportReturn exported = gimp_export_image(&image, &drawable, "RGB pair", GIMP_EXPORT_CAN_HANDLE_RGB);
        if (exported == GIMP_EXPORT_CANCEL) {
            result.cancelled = true;
            return result;
        }
        const ImageOwner copy(exported == GIMP_EXPORT_EXPORT ? image : -1);
        return writeDrawable(drawable, pixelPath);
    }
    // Scripts get what the dialog would give, without asking: the whole image flattened onto
    // the background colour and converted to RGB, on a copy, so the caller's image is untouched.
    const ImageOwner copy(gimp_image_duplicate(image));
    if (copy.get() == -1) {
        result.error = "GIMP could not copy the image to flatten it";
        return result;
    }
    if (gimp_image_base_type(copy.get()) != GIMP_RGB && !gimp_image_convert_rgb(copy.get())) {
        result.error = "GIMP could not convert the image to RGB";
        return result;
    }
    const gint32 flattened = gimp_image_flatten(copy.get());
    if (flattened == -1) {
        result.error = "GIMP could not flatten the image";
        return result;
    }
    return writeDrawable(flattened, pixelPath);
}

}  // namespace gimpplugin
