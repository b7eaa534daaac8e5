// A stand-in for kimageformats' SGI plug-in, kimg_rgb.so, built under its name: it claims files
// as that one does (any format named "rgb", "rgba", "bw" or "sgi" by its name alone, and by
// content only an SGI header), so the suites show which plug-in Qt gives a file to when both are
// installed side by side. It decodes nothing: an image is the SGI header's size, marked as its.
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QIODevice>

namespace {

bool startsAsSgi(QIODevice* device) {
    const QByteArray start = device->peek(2);
    return start.size() == 2 && static_cast<unsigned char>(start[0]) == 0x01 &&
           static_cast<unsigned char>(start[1]) == 0xDA;
}

class SgiStandInHandler : public QImageIOHandler {
public:
    bool canRead() const override { return startsAsSgi(device()); }
    bool read(QImage* image) override {
        const QByteArray header = device()->read(10);
        const auto at = [&](int i) { return static_cast<int>(static_cast<unsigned char>(header[i])); };
        if (header.size() < 10 || at(0) != 0x01 || at(1) != 0xDA) return false;
        QImage made(at(6) << 8 | at(7), at(8) << 8 | at(9), QImage::Format_RGB32);
        made.fill(Qt::gray);
        made.setText(QStringLiteral("reader"), QStringLiteral("SGI stand-in"));
        *image = made;
        return true;
    }
    bool write(const QImage&) override { return device()->write("SGI stand-in") == 12; }
};

}  // namespace

class SgiStandInPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "sgi_standin.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "rgb" || format == "rgba" || format == "bw" || format == "sgi") return CanRead | CanWrite;
        if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
        Capabilities result;
        if (device->isReadable() && startsAsSgi(device)) result |= CanRead;
        if (device->isWritable()) result |= CanWrite;
        return result;
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new SgiStandInHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "SgiStandIn.moc"
