// The pair's file types as Qt programs (Dolphin, Gwenview, file dialogs) tell them: Qt's own
// QMimeDatabase over the package's shared-mime-info file, installed into a private data folder
// named before Debian's own database. A pair's pixel file is image/x-lrgb-pixels and an SGI
// picture named .rgb keeps SGI's image/x-rgb, as gio and xdg-mime say (mime_types.sh).
// Arguments: the package's lrgb-mime.xml. Needs update-mime-database and ImageMagick's convert.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <ostream>
#include <string>

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

bool put(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

TEST(QtMimeTypes, KnowsAPairsFilesAndKeepsSgiPictures) {
    const QTemporaryDir folder;
    const QByteArray pixels = randomBytes(3000);
    // Pixels may start with SGI's first two bytes: only a whole SGI header makes an SGI picture.
    QByteArray magicAlone = pixels;
    magicAlone.replace(0, 4, QByteArray::fromHex("01daffff"));
    ASSERT_TRUE(put(folder, "pixels.rgb", pixels) && put(folder, "PIXELS.RGB", pixels) &&
                put(folder, "pixels.ipr", "40 25 0 0\n") && put(folder, "magic-alone.rgb", magicAlone));
    for (const char* depth : {"8", "16"}) {
        const QString name = QString("sgi%1.rgb").arg(depth);
        const int status = QProcess::execute(
            "/usr/bin/convert", {"-size", "20x10", "xc:red", "-depth", depth, "sgi:" + folder.filePath(name)});
        ASSERT_EQ(status, 0) << "/usr/bin/convert making " << name.toStdString();
    }
    struct Case {
        const char* file;
        const char* type;
    };
    const Case cases[] = {
        {"pixels.rgb", "image/x-lrgb-pixels"},
        {"PIXELS.RGB", "image/x-lrgb-pixels"},
        {"magic-alone.rgb", "image/x-lrgb-pixels"},
        {"pixels.ipr", "application/x-lrgb-header"},
        {"sgi8.rgb", "image/x-rgb"},
        {"sgi16.rgb", "image/x-rgb"},
    };
    const QMimeDatabase database;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // By name and content, as a file manager asks, and from an open device, as Qt's image
        // reader and KIO ask.
        const QString path = folder.filePath(c.file);
        EXPECT_EQ(database.mimeTypeForFile(path).name(), c.type);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(database.mimeTypeForFileNameAndData(c.file, &file).name(), c.type);
    }
    // By name alone (a file not read yet, a remote one) a .rgb is a pair's.
    EXPECT_EQ(database.mimeTypeForFile("elsewhere/scan.rgb", QMimeDatabase::MatchExtension).name(),
              "image/x-lrgb-pixels");
    EXPECT_TRUE(database.mimeTypeForName("application/x-lrgb-header").inherits("text/plain"));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bool oneDatabase = argc == 3 && std::string(argv[2]) == "--one-database";
    if (argc != 2 && !oneDatabase) {
        std::fprintf(stderr, "usage: %s LRGB-MIME.XML [--one-database]\n", argv[0]);
        return 2;
    }
    for (const char* tool : {"update-mime-database", "/usr/bin/convert"}) {
        if (QProcess::execute("sh", {"-c", QString("command -v %1 >/dev/null").arg(tool)}) != 0) {
            std::printf("qt mime types: skipped: no %s (scripts/setup.sh installs it)\n", tool);
            return 0;
        }
    }
    // The package's file in a private data folder: named before Debian's own database, as a
    // user's own ~/.local/share is, or (--one-database) beside Debian's package files in one
    // database, as the package installs it into /usr/share/mime. Qt reads XDG_DATA_DIRS once,
    // when the database is first used.
    QTemporaryDir data;
    const QString packages = data.filePath("mime/packages");
    QStringList sources{QFileInfo(argv[1]).absoluteFilePath()};
    if (oneDatabase) {
        for (const QFileInfo& debian : QDir("/usr/share/mime/packages").entryInfoList({"*.xml"}, QDir::Files)) {
            sources << debian.absoluteFilePath();
        }
    }
    bool copied = QDir().mkpath(packages);
    for (const QString& source : sources) {
        copied = copied && QFile::copy(source, packages + "/" +
                                                   (source == sources[0] ? "lrgb.xml" : QFileInfo(source).fileName()));
    }
    if (!copied) {
        std::fprintf(stderr, "cannot put %s into %s\n", qPrintable(sources.join(' ')), qPrintable(packages));
        return 2;
    }
    if (QProcess::execute("update-mime-database", {data.filePath("mime")}) != 0) {
        std::fprintf(stderr, "update-mime-database %s failed\n", qPrintable(data.filePath("mime")));
        return 2;
    }
    qputenv("XDG_DATA_DIRS", QFile::encodeName(oneDatabase ? data.path() : data.path() + ":/usr/share"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.filePath("home")));
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
