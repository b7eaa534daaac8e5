// The GIMP 2.10 file plug-in for pairs: file-lrgb-load and file-lrgb-save.
#include "PairFiles.h"
#include "host/Version.h"

#include <libgimp/gimp.h>

#include <string>

namespace {

// GIMP's procedure browser shows the date field: it carries the release too.
constexpr const char* kRegistrationDate = "2026, lrgb " LRGB_VERSION_STRING;
constexpr const char* kLoadProcedure = "file-lrgb-load";
constexpr const char* kSaveProcedure = "file-lrgb-save";
// Sorted by this label, the type comes before GIMP's SGI type ("Silicon Graphics IRIS image"):
// an export to a name ending in .rgb writes a pair unless the user picks SGI.
constexpr const char* kTypeLabel = "RGB pair with IPR header";

// libgimp's tables take mutable strings it never writes to.
gchar* text(const char* literal) { return const_cast<gchar*>(literal); }

void query() {
    const GimpParamDef loadArguments[] = {
        {GIMP_PDB_INT32, text("run-mode"), text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, text("filename"), text("The name of the file to load: either file of the pair")},
        {GIMP_PDB_STRING, text("raw-filename"), text("The name entered")},
    };
    const GimpParamDef loadResults[] = {
        {GIMP_PDB_IMAGE, text("image"), text("Output image")},
    };
    const GimpParamDef saveArguments[] = {
        {GIMP_PDB_INT32, text("run-mode"), text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, text("image"), text("Input image")},
        {GIMP_PDB_DRAWABLE, text("drawable"), text("Drawable to export (the image is flattened)")},
        {GIMP_PDB_STRING, text("filename"), text("The name of the pixel file or of the header file")},
        {GIMP_PDB_STRING, text("raw-filename"), text("The name entered")},
    };

    gimp_install_procedure(
        kLoadProcedure, "Opens a pair: an .rgb pixel file and the .ipr header file beside it",
        "Opens the pair from either file. The image is what the host application shows: a pixel file "
        "shorter than the header promises is black past its end. A .rgb file without a header file "
        "that is an SGI image opens with GIMP's SGI loader.",
        "L_RGB developers", "L_RGB developers", kRegistrationDate, kTypeLabel, nullptr, GIMP_PLUGIN,
        G_N_ELEMENTS(loadArguments), G_N_ELEMENTS(loadResults), loadArguments, loadResults);
    // No magic: pairs have no signature, and GIMP tries handlers without magic by extension
    // first, so every .rgb comes here; SGI images are passed on to GIMP's own loader.
    gimp_register_load_handler(kLoadProcedure, "rgb,ipr", "");

    gimp_install_procedure(kSaveProcedure, "Exports an image as a pair: an .rgb pixel file and an .ipr header file",
                           "The image is flattened onto the background colour and converted to 8-bit RGB. Both files "
                           "are written under temporary names and renamed into place only when complete.",
                           "L_RGB developers", "L_RGB developers", kRegistrationDate, kTypeLabel,
                           "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(saveArguments), 0, saveArguments,
                           nullptr);
    gimp_register_save_handler(kSaveProcedure, "rgb,ipr", "");
}

// libgimp reads the reply after run() returns and never frees it, so it lives in static storage;
// the plug-in process serves one call and exits.
struct Reply {
    GimpParam values[2];
    std::string error;
};

void run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* replyCount, GimpParam** replyValues) {
    static Reply reply;
    reply.values[0].type = GIMP_PDB_STATUS;
    reply.values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    *replyCount = 1;
    *replyValues = reply.values;

    const std::string procedure = name;
    gegl_init(nullptr, nullptr);
    std::string error;
    if (procedure == kLoadProcedure && argumentCount >= 2) {
        const auto runMode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
        const gimpplugin::LoadResult loaded = gimpplugin::loadPair(arguments[1].data.d_string, runMode);
        if (loaded.image != -1) {
            if (!loaded.warning.empty()) g_message("%s", loaded.warning.c_str());
            reply.values[0].data.d_status = GIMP_PDB_SUCCESS;
            reply.values[1].type = GIMP_PDB_IMAGE;
            reply.values[1].data.d_image = loaded.image;
            *replyCount = 2;
            return;
        }
        error = loaded.error;
    } else if (procedure == kSaveProcedure && argumentCount >= 4) {
        const auto runMode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
        const gimpplugin::ExportResult exported = gimpplugin::exportPair(
            arguments[1].data.d_image, arguments[2].data.d_drawable, arguments[3].data.d_string, runMode);
        if (exported.cancelled) {
            reply.values[0].data.d_status = GIMP_PDB_CANCEL;
            return;
        }
        if (exported.error.empty()) {
            reply.values[0].data.d_status = GIMP_PDB_SUCCESS;
            return;
        }
        error = exported.error;
    } else {
        return;
    }
    // GIMP shows this text in its error dialog ("Opening '...' failed: ...") or returns it to
    // the calling script.
    reply.error = error;
    reply.values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    reply.values[1].type = GIMP_PDB_STRING;
    reply.values[1].data.d_string = text(reply.error.c_str());
    *replyCount = 2;
}

// libgimp finds the plug-in's entry points through this table.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

}  // namespace

int main(int argc, char* argv[]) { return gimp_main(&PLUG_IN_INFO, argc, argv); }
