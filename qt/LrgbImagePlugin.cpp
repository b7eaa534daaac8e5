#include "LrgbImagePlugin.h"

#include "PairImageHandler.h"

#include "reader/PairInspection.h"

#include <QFile>

namespace qtplugin {

namespace {

// The plug-in's keys: a format of either name, or a file whose extension is either.
bool namesPair(const QByteArray& format) {
    const QByteArray lower = format.toLower();
    return lower == "rgb" || lower == "ipr";
}

bool takesForReading(QIODevice* device, bool named) {
    const std::string name = namedFile(device);
    // Asked for a pair in memory: taken only for the handler to say that a pair is read by name.
    if (name.empty()) return named && !startsAsOtherPicture(device);
    const reader::PairInspection pair = reader::inspectPair(name);
    if (pair.decodable()) return true;
    // Named as a pair's file: taken, so that its verdict reaches the user, unless the file is
    // no pixel file at all but a picture of another kind, which Qt then gives its own reader.
    return named && !(pair.path == name && startsAsOtherPicture(device));
}

bool takesForWriting(QIODevice* device) {
    // A QFile only: a QSaveFile would put its own (empty) file over the pixel file on commit.
    if (qobject_cast<QFile*>(device) == nullptr) return false;
    const std::string name = namedFile(device);
    std::string why;
    return !name.empty() && !pixelFileForWriting(name, why).empty();
}

}  // namespace

QImageIOPlugin::Capabilities LrgbImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
    const bool named = namesPair(format);
    if (device == nullptr) return named ? Capabilities(CanRead | CanWrite) : Capabilities();
    Capabilities result;
    if (device->isOpen() && device->isReadable() && takesForReading(device, named)) result |= CanRead;
    if (named && device->isWritable() && takesForWriting(device)) result |= CanWrite;
    return result;
}

QImageIOHandler* LrgbImagePlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new PairImageHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}

}  // namespace qtplugin
