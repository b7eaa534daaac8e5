// qt/: the Qt image-format plug-in, for Qt 5 and Qt 6 from the same source; uses reader/ and
// writer/. Qt asks it, device by device, whether it takes a file, and makes a handler for each.
#pragma once

#include <QImageIOPlugin>

namespace qtplugin {

class LrgbImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "lrgb.json")

public:
    // Reading: a pair named by either file, and any file whose name says it is a pair's (by
    // extension or by the format asked for) so that the verdict reaches the user, unless it
    // starts as a picture of another kind, an SGI image above all: that goes on to the plug-in
    // for it. Writing: a named file whose name can be a pair's; a buffer, a socket or a
    // QSaveFile is left to other plug-ins.
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace qtplugin
