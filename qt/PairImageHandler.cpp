#include "PairImageHandler.h"

#include "layouts/SampleRules.h"
#include "reader/PixelRows.h"
#include "writer/PairWriter.h"

#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QImageReader>
#include <QRgba64>
#include <QSize>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace qtplugin {

namespace {

// Rows pass between a file and the image a strip of about this many bytes at a time, so what
// the handler needs beside the image stays a few MB whatever its size.
constexpr std::size_t kStripBytes = std::size_t{4} << 20;

// The device's property that says a refusal was told.
constexpr const char* kTold = "_lrgb_refusal_told";

std::string verdict(const reader::PairInspection& pair) {
    return std::string(reader::statusName(pair.status)) + ": " + pair.message;
}

std::string sizeText(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// What an RGB888 QImage of this size takes: each row padded to a multiple of 4 bytes.
std::uint64_t imageBytes(std::int32_t width, std::int32_t height) {
    return (std::uint64_t{static_cast<std::uint32_t>(width)} * 3 + 3) / 4 * 4 * static_cast<std::uint32_t>(height);
}

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// Why this Qt cannot hold an image of this size, or empty; said before anything is allocated.
std::string sizeRefusal(std::int32_t width, std::int32_t height) {
    const std::uint64_t bytes = imageBytes(width, height);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 allocates no image read from a file beyond its limit (QImageIOHandler::allocateImage),
    // 128 MB unless the program or the user sets another; 0 is none.
    const int limit = QImageReader::allocationLimit();
    if (limit > 0 && bytes > std::uint64_t{static_cast<unsigned>(limit)} << 20)
        return "the image is " + sizeText(width, height) + ", " + megabytes(bytes) + " in memory, over Qt's limit of " +
               std::to_string(limit) +
               " MB for an image read from a file (QImageReader::setAllocationLimit or QT_IMAGEIO_MAXALLOC "
               "raises it)";
#else
    // Qt 5's painter, which viewers scale and draw images with, stops at 32767 pixels a side
    // (what lies beyond shows black), and its image functions count bytes in an int.
    constexpr std::int32_t kSide = 32767;
    if (width > kSide || height > kSide)
        return "the image is " + sizeText(width, height) + "; Qt 5 draws images of at most " + std::to_string(kSide) +
               " pixels a side";
    if (bytes > static_cast<std::uint64_t>(INT_MAX))
        return "the image is " + sizeText(width, height) + ", " + megabytes(bytes) +
               " in memory; Qt 5 holds at most 2048 MB in one image";
#endif
    return {};
}

// How an image's colour becomes 8-bit RGB: as it is; straight colour with alpha over black by
// layouts::overBlack; premultiplied colour, which over black is itself; deeper than 8 bits with
// alpha by overBlack16, rounded once.
enum class Flatten { none, straight, premultiplied, straight16 };

Flatten flattenFor(const QImage& image, QImage::Format& target) {
    if (!image.hasAlphaChannel()) {
        target = QImage::Format_RGB888;
        return Flatten::none;
    }
    if (image.depth() > 32) {
        target = QImage::Format_RGBA64;
        return Flatten::straight16;
    }
    if (image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied) {
        target = QImage::Format_ARGB32_Premultiplied;
        return Flatten::premultiplied;
    }
    target = QImage::Format_ARGB32;
    return Flatten::straight;
}

void flattenRow(Flatten how, const uchar* line, std::int32_t width, std::uint8_t* row) {
    if (how == Flatten::straight16) {
        const auto* pixels = reinterpret_cast<const QRgba64*>(line);
        for (std::int32_t x = 0; x < width; ++x, row += 3) {
            const std::uint64_t a = pixels[x].alpha();
            row[0] = layouts::overBlack16(pixels[x].red(), a);
            row[1] = layouts::overBlack16(pixels[x].green(), a);
            row[2] = layouts::overBlack16(pixels[x].blue(), a);
        }
        return;
    }
    const auto* pixels = reinterpret_cast<const QRgb*>(line);
    for (std::int32_t x = 0; x < width; ++x, row += 3) {
        const auto r = static_cast<std::uint32_t>(qRed(pixels[x])), g = static_cast<std::uint32_t>(qGreen(pixels[x])),
                   b = static_cast<std::uint32_t>(qBlue(pixels[x]));
        if (how == Flatten::premultiplied) {
            row[0] = static_cast<std::uint8_t>(r), row[1] = static_cast<std::uint8_t>(g),
            row[2] = static_cast<std::uint8_t>(b);
        } else {
            const auto a = static_cast<std::uint32_t>(qAlpha(pixels[x]));
            row[0] = layouts::overBlack(r, a), row[1] = layouts::overBlack(g, a), row[2] = layouts::overBlack(b, a);
        }
    }
}

// The image's rows into the writer, a converted strip at a time. False with `error` set.
bool writeRows(const QImage& image, writer::PairWriter& pair, std::string& error) {
    QImage::Format target = QImage::Format_RGB888;
    const Flatten how = flattenFor(image, target);
    const std::int32_t width = image.width(), height = image.height();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    pair.reserve(std::uint64_t{rowBytes} * static_cast<std::uint32_t>(height));  // the image holds every byte
    // 8 bytes a pixel: the widest format converted to.
    const auto stripRows = static_cast<std::int32_t>(
        std::clamp<std::size_t>(kStripBytes / (static_cast<std::size_t>(width) * 8), 1, height));
    std::vector<std::uint8_t> row;
    try {
        row.resize(how == Flatten::none ? 0 : rowBytes);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for a row of " + std::to_string(width) + " pixels";
        return false;
    }
    const bool asItIs = image.format() == target;
    for (std::int32_t first = 0; first < height; first += stripRows) {
        const std::int32_t count = std::min(stripRows, height - first);
        const QImage strip = asItIs ? image : image.copy(0, first, width, count).convertToFormat(target);
        if (strip.isNull()) {
            error = "not enough memory to convert " + std::to_string(count) + " rows of " + std::to_string(width) +
                    " pixels to 8-bit RGB";
            return false;
        }
        const std::int32_t offset = asItIs ? first : 0;
        for (std::int32_t y = 0; y < count; ++y) {
            const uchar* line = strip.constScanLine(offset + y);
            if (how != Flatten::none) flattenRow(how, line, width, row.data());
            if (!pair.write(how == Flatten::none ? line : row.data(), rowBytes)) {
                error = pair.error();
                return false;
            }
        }
    }
    return true;
}

// Qt made (or emptied) the named file before the handler ran. Where that is neither file just
// written ("x.IPR" beside the "x.ipr" written, on a file system that tells case apart), an
// empty file would stay beside the pair, and be found first as its header.
void removeIfEmptied(const std::string& name, const std::string& pixels, const std::string& header) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::equivalent(name, pixels, error) || fs::equivalent(name, header, error)) return;
    error.clear();
    if (fs::file_size(name, error) == 0 && !error) fs::remove(name, error);
}

const char* deviceKind(QIODevice* device) { return device ? device->metaObject()->className() : "missing device"; }

}  // namespace

std::string namedFile(QIODevice* device) {
    const auto* file = qobject_cast<QFileDevice*>(device);
    if (file == nullptr) return {};
    const QString name = file->fileName();
    // ":/x.rgb" is in Qt's resources, in memory: there is no header file beside it to find.
    if (name.isEmpty() || name.startsWith(QLatin1Char(':'))) return {};
    return QFile::encodeName(name).toStdString();
}

bool startsAsOtherPicture(QIODevice* device) {
    if (!device->isOpen() || !device->isReadable()) return false;
    const QByteArray start = device->peek(static_cast<qint64>(reader::kPictureSignatureBytes));
    const auto* bytes = reinterpret_cast<const unsigned char*>(start.constData());
    const auto count = static_cast<std::size_t>(start.size());
    const bool sgi = count >= 2 && bytes[0] == 0x01 && bytes[1] == 0xDA;
    return sgi || reader::pictureFormatOf(bytes, count) != nullptr;
}

std::string pixelFileForWriting(const std::string& name, std::string& why) {
    std::string pixels = reader::pixelPathForEither(name);
    why = writer::PairWriter::pixelNameRefusal(pixels);
    return why.empty() ? pixels : std::string();
}

PairImageHandler::PairImageHandler() : category_("lrgb") {}

const reader::PairInspection* PairImageHandler::pair() const {
    const std::string name = namedFile(device());
    if (name.empty()) return nullptr;
    if (!pair_ || inspected_ != name) {
        pair_ = reader::inspectPair(name);
        inspected_ = name;
    }
    return &*pair_;
}

bool PairImageHandler::refuse(const std::string& why) const {
    // Qt drops a handler that cannot read and makes another for the program's next call
    // (canRead(), then read()): the device keeps that the user was told, so it is said once.
    QIODevice* source = device();
    if (source && source->property(kTold).toBool()) return false;
    if (source) source->setProperty(kTold, true);
    warn(why);
    return false;
}

// Qt's message pattern puts the category before the text: "lrgb: x.rgb: header_missing: ...".
void PairImageHandler::warn(const std::string& text) const { QMessageLogger().warning(category_, "%s", text.c_str()); }

bool PairImageHandler::canRead() const {
    const reader::PairInspection* found = pair();
    if (found == nullptr)
        return refuse(std::string("a pair is read from its two files, found by name, and a ") + deviceKind(device()) +
                      " has no file name (open NAME.rgb or NAME.ipr as a file)");
    if (!found->decodable()) return refuse(namedFile(device()) + ": " + verdict(*found));
    setFormat("rgb");
    return true;
}

bool PairImageHandler::read(QImage* image) {
    if (!canRead()) return false;
    const reader::PairInspection& found = *pair();
    const std::string name = namedFile(device());
    const std::int32_t width = *found.width, height = *found.height;
    if (const std::string why = sizeRefusal(width, height); !why.empty()) return refuse(name + ": " + why);
    reader::RgbRowReader rows(found.path.c_str(), width, height);
    if (!rows) return refuse(name + ": pixels_missing: no readable pixel file " + found.path);

    QImage decoded;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const bool allocated = QImageIOHandler::allocateImage(QSize(width, height), QImage::Format_RGB888, &decoded);
#else
    decoded = QImage(width, height, QImage::Format_RGB888);
    const bool allocated = !decoded.isNull();
#endif
    if (!allocated)
        return refuse(name + ": not enough memory for an image of " + sizeText(width, height) + " (" +
                      megabytes(imageBytes(width, height)) + ")");
    if (found.status == reader::PairStatus::shortFile) warn(name + ": " + verdict(found));

    // Rows that fill the image's lines exactly (a width that is a multiple of 4) go straight in;
    // others through a strip, each row then copied into its padded line.
    const std::size_t rowBytes = rows.rowBytes();
    const bool packed = static_cast<std::size_t>(decoded.bytesPerLine()) == rowBytes;
    const auto stripRows = static_cast<std::int32_t>(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, height));
    std::vector<std::uint8_t> strip;
    try {
        strip.resize(packed ? 0 : static_cast<std::size_t>(stripRows) * rowBytes);
    } catch (const std::bad_alloc&) {
        return refuse(name + ": not enough memory for " + std::to_string(stripRows) + " rows of " +
                      std::to_string(width) + " pixels");
    }
    for (std::int32_t first = 0; first < height; first += stripRows) {
        const std::int32_t count = std::min(stripRows, height - first);
        std::uint8_t* into = packed ? decoded.scanLine(first) : strip.data();
        if (!rows.readRows(first, count, into))
            return refuse(name + ": the pixel file could not be read from row " + std::to_string(first) + " on");
        if (packed) continue;
        for (std::int32_t y = 0; y < count; ++y)
            std::memcpy(decoded.scanLine(first + y), strip.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
    *image = decoded;
    return true;
}

bool PairImageHandler::write(const QImage& image) {
    const std::string name = qobject_cast<QFile*>(device()) ? namedFile(device()) : std::string();
    if (name.empty()) {
        warn(std::string("a pair is written to two files, by name, and a ") + deviceKind(device()) +
             " is not one (write to a file named NAME.rgb)");
        return false;
    }
    std::string why;
    const std::string pixelPath = pixelFileForWriting(name, why);
    if (pixelPath.empty()) {
        warn(name + ": " + why);
        return false;
    }
    // Qt opened the named file for writing before it asked: the pair it names is to be replaced.
    writer::PairWriter pair(pixelPath, image.width(), image.height(), writer::Existing::replace);
    std::string error;
    const bool written = pair.ok() && writeRows(image, pair, error) && pair.commit();
    if (!written) {
        warn(name + ": " + (error.empty() ? pair.error() : error));
        return false;
    }
    removeIfEmptied(name, pixelPath, pair.headerPath());
    return true;
}

bool PairImageHandler::supportsOption(ImageOption option) const { return option == Size || option == ImageFormat; }

QVariant PairImageHandler::option(ImageOption option) const {
    if (option == ImageFormat) return QImage::Format_RGB888;
    if (option != Size) return {};
    const reader::PairInspection* found = pair();
    if (found == nullptr || !found->decodable()) return {};
    return QSize(*found->width, *found->height);
}

}  // namespace qtplugin
