// Small owners over what libgimp and GLib hand out, so every path out of a load or an export
// gives them back.
#pragma once

#include <libgimp/gimp.h>

#include <memory>
#include <string>

namespace gimpplugin {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using BufferOwner = std::unique_ptr<GeglBuffer, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using TextOwner = std::unique_ptr<gchar, GFree>;

// An image that is deleted unless released: a load that fails part-way leaves no image behind,
// and an export's flattened copy never outlives the export.
class ImageOwner {
public:
    explicit ImageOwner(gint32 image) : image_(image) {}
    ~ImageOwner() {
        if (image_ != -1) gimp_image_delete(image_);
    }
    ImageOwner(const ImageOwner&) = delete;
    ImageOwner& operator=(const ImageOwner&) = delete;

    gint32 get() const { return image_; }
    gint32 release() {
        const gint32 image = image_;
        image_ = -1;
        return image;
    }

private:
    gint32 image_;
};

// The file's last component, in UTF-8 as GIMP wants for names it shows.
inline std::string displayBasename(const std::string& path) {
    const TextOwner base(g_path_get_basename(path.c_str()));
    const TextOwner shown(g_filename_display_name(base.get()));
    return shown.get();
}

}  // namespace gimpplugin
