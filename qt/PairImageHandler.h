// The handler behind the plug-in. It works from the device's file name: a pair is two files,
// found from either (reader::findPair), so its rows are read by the reader from the pixel file
// and a pair is written by writer::PairWriter beside the named file. Qt's device itself is only
// peeked at (for another format's signature) and never written.
#pragma once

#include "reader/PairInspection.h"

#include <QImageIOHandler>
#include <QLoggingCategory>

#include <optional>
#include <string>

namespace qtplugin {

// The file a device is, as the bytes the reader takes, or empty for a device that is no file
// on disk: a QBuffer, a socket, a file in Qt's resources.
std::string namedFile(QIODevice* device);

// Whether the device's first bytes announce a picture of another kind: an SGI image (the
// big-endian short 474, which is what Qt plug-ins for ".rgb" read) or one of the formats the
// reader knows by signature. Peeked, so the device is where it was.
bool startsAsOtherPicture(QIODevice* device);

// The pixel file a pair written to `name` goes to, or empty with `why` set when the name cannot
// be a pair's.
std::string pixelFileForWriting(const std::string& name, std::string& why);

class PairImageHandler : public QImageIOHandler {
public:
    PairImageHandler();

    // Only for a pair that can be decoded; a refused one's verdict is printed, once. Qt asks
    // this of the handler it made for a file's extension, and when it is false goes on to the
    // plug-ins that know the file by its content.
    bool canRead() const override;
    // RGB888, each row as the pixel file holds it; a short file's missing rows black, with a
    // warning.
    bool read(QImage* image) override;
    // Any image, as 8-bit RGB: colour that has alpha is flattened over black, as every tool
    // flattens it.
    bool write(const QImage& image) override;
    // The size (from the header alone) and the image format, before anything is read.
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

private:
    // The pair the device names, inspected once; null for a device that is no named file.
    const reader::PairInspection* pair() const;
    // The pair cannot be read: says why, once for the device, and returns false.
    bool refuse(const std::string& why) const;
    void warn(const std::string& text) const;

    mutable std::string inspected_;  // the name pair_ was inspected for
    mutable std::optional<reader::PairInspection> pair_;
    // "lrgb": QT_LOGGING_RULES="lrgb.warning=false" silences the plug-in.
    QLoggingCategory category_;
};

}  // namespace qtplugin
