// The Qt plug-in through Qt's own QImageReader and QImageWriter, as a Qt program meets it: loaded
// from a plug-in folder laid out as Debian's, beside a stand-in for kimageformats' SGI plug-in
// (kimg_rgb.so, which takes every ".rgb" by name). The same suite is built for Qt 5 and Qt 6.
// Arguments: the plug-in, the SGI stand-in, lrgb, samples/rose.rgb.
#include "layouts/SampleRules.h"
#include "reader/PairInspection.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageIOPlugin>
#include <QImageWriter>
#include <QPluginLoader>
#include <QProcess>
#include <QRgba64>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include <sys/resource.h>

// GoogleTest finds a PrintTo through the namespace of the type it prints. Qt's types live in the
// global one, so these overloads stay outside the unnamed namespace below; moved into it, they
// would no longer be found and failures would print raw bytes.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(const QStringList& texts, std::ostream* out) { *out << '[' << texts.join(", ").toStdString() << ']'; }
void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << " x " << size.height(); }
// Cut to 80 bytes, because some of the arrays compared here hold a whole picture.
void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << '"' << bytes.left(80).toStdString() << '"'; }
void PrintTo(const QList<QByteArray>& list, std::ostream* out) {
    *out << '[';
    for (const QByteArray& bytes : list) *out << ' ' << bytes.toStdString();
    *out << " ]";
}

namespace {

// Filled by main before RUN_ALL_TESTS and only read by the tests. The sample's path must end in a
// four-character extension: the reading test cuts those four off to name the header file.
struct Setup {
    QString plugin, lrgb, sample;
};

// A static inside a function is built at its first use, so main and the tests share one object
// without depending on the order in which globals are constructed.
Setup& setup() {
    static Setup paths;
    return paths;
}

// The plug-in's warnings (category "lrgb") while it lives, as Qt's message pattern shows them;
// anything else Qt says goes on to the terminal. Qt's message handler is a plain function, so
// the capture is found through a static.
class WarningCapture {
public:
    // The pointer is set before the handler is installed, so the first message already finds its
    // capture. Captures must not nest: the destructor sets the pointer to null, not back to an
    // outer capture.
    WarningCapture() {
        active() = this;
        previous_ = qInstallMessageHandler(&WarningCapture::handle);
    }
    // The reverse of the constructor: the old handler is back before the pointer goes, so no
    // message reaches handle() through a dead capture.
    ~WarningCapture() {
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    // A copy would put the old handler back a second time and clear the pointer while the other
    // object still counts on it.
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    const QStringList& lines() const { return lines_; }

private:
    static WarningCapture*& active() {
        static WarningCapture* capture = nullptr;
        return capture;
    }
    // Only the category decides what is kept, not the severity, so a debug line under "lrgb" would
    // count as well. The text goes through qFormatLogMessage, which puts the category in front;
    // that is why the tests expect lines starting "lrgb: ".
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        WarningCapture* capture = active();
        if (capture && context.category && qstrcmp(context.category, "lrgb") == 0) {
            capture->lines_ << qFormatLogMessage(type, context, message);
        } else if (capture && capture->previous_) {
            capture->previous_(type, context, message);
        } else {
            // Reached when no capture is active or no earlier handler was given back; the message
            // is still shown instead of being lost.
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        }
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// Pixels as a scanner writes them: no picture signature at the start, nothing repeating.
QByteArray pixelBytes(int count, int seed = 1) {
    QByteArray bytes(count, '\0');
    // The same count and seed give the same bytes on each run. With seed 1 the first are 37, 44
    // and 51. The i / 251 term shifts the sequence by one each 251 bytes (byte 251 is 1757 + 1 +
    // 37 = 1795, masked to 3), so a row or strip put in the wrong place shows up in a comparison.
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + seed * 37) & 0xFF);
    return bytes;
}

// For 7 by 5 this is "7 5 0 0" and a newline. The writing tests compare the plug-in's header file
// with it byte for byte, so it also fixes the exact text expected there, not just the numbers.
QByteArray headerText(int width, int height) {
    return QByteArray::number(width) + ' ' + QByteArray::number(height) + " 0 0\n";
}

// A file that cannot be opened and an empty one both come back as an empty array, so a caller that
// must tell them apart has to look at files() too.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An image's RGB888 rows without the padding QImage gives each line.
QByteArray rowsOf(const QImage& image) {
    // Only right for Format_RGB888, since it takes three bytes a pixel. QImage rounds each line up
    // to a multiple of four bytes: a row 7 pixels wide is 21 bytes in a line of 24, and the last
    // three are left out here.
    QByteArray rows;
    const int rowBytes = image.width() * 3;
    for (int y = 0; y < image.height(); ++y)
        rows.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    return rows;
}

// Empty when alike; else what differs, for a failure to print.
std::string difference(const QByteArray& got, const QByteArray& expected) {
    // Tests compare the result with "", so a mismatch in megabytes of pixels prints as one
    // sentence and not as two dumps.
    if (got == expected) return "";
    // Bytes are compared only over the shorter length. When one array is the beginning of the
    // other there is no unlike byte to name, and the text stops after the two lengths.
    const int common = std::min(got.size(), expected.size());
    int at = 0;
    while (at < common && got[at] == expected[at]) ++at;
    std::ostringstream text;
    text << got.size() << " bytes where " << expected.size() << " were expected";
    if (at < common)
        text << "; first unlike at byte " << at << ": " << int(static_cast<unsigned char>(got[at])) << " where "
             << int(static_cast<unsigned char>(expected[at])) << " was expected";
    return text.str();
}

// A status of -1 stands for a program that never started, ran too long or crashed, so it cannot be
// mistaken for one of the program's own exit codes.
struct Run {
    int status = -1;
    QByteArray out, err;
};

Run lrgb(const QStringList& arguments) {
    QProcess process;
    process.start(setup().lrgb, arguments);
    Run run;
    // Waiting also takes in what the program prints, so a large picture on its standard output
    // does not block it on a full pipe. After two minutes, or if it could not start, the default
    // Run goes back with status -1 and no output.
    if (!process.waitForFinished(120000)) return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// What `lrgb convert` makes of a pair: its PPM's pixels, after "P6\nW H\n255\n".
QByteArray convertedPixels(const QString& path) {
    const Run run = lrgb({"convert", path, "--to", "ppm", "-o", "-"});
    // ADD_FAILURE records the failure but does not leave the test. The empty result then also
    // fails the caller's comparison, with the program's own error text already printed above it.
    if (run.status != 0) {
        ADD_FAILURE() << "lrgb convert " << path.toStdString() << " exited " << run.status << ": "
                      << run.err.toStdString();
        return {};
    }
    // Counting stops at the third newline because pixel bytes may have the same value as one. The
    // loop steps past the newline it has just counted: for "P6", "7 5" and "255" it ends at 3 + 4
    // + 4 = 11, the first pixel byte.
    int at = 0;
    for (int newlines = 0; at < run.out.size() && newlines < 3; ++at)
        if (run.out[at] == '\n') ++newlines;
    return run.out.mid(at);
}

// `lrgb info`'s verdict on a pair.
QString verdictOf(const QString& path) {
    // The exit status is not looked at, only the printed text. This is a text search, not a JSON
    // parser: it needs the key and value written with no space between them.
    const Run run = lrgb({"info", "--json", path});
    const int at = run.out.indexOf("\"status\":\"");
    if (at < 0) return "no verdict: " + QString::fromUtf8(run.out + run.err);
    // The searched text is 10 characters long, so this is the first character of the value. In
    // {"status":"ok"} the match is at 1, the value starts at 11 and its closing quote is at 13,
    // which leaves "ok".
    const int from = at + 10;
    return QString::fromUtf8(run.out.mid(from, run.out.indexOf('"', from) - from));
}

// Files may grow to `bytes` only while it lives, so a write fails (EFBIG) as on a full disk.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard one stays as it was, which is what lets the
    // destructor raise the soft limit again without privileges. The limit holds for the whole
    // process, so a test puts its own files in place before creating one of these.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets
        // that write return an error, which is what the plug-in has to handle.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // The limit is lifted before the signal gets its old action back; the other way round, a write
    // in between could end the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// GoogleTest builds a new fixture for each test, so each starts with an empty folder that is
// removed when it ends. Cases within one test share the folder, and so need names of their own or
// must expect to overwrite files.
class QtPlugin : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Opening with WriteOnly empties an existing file, and the QFile closes on return, so the
    // bytes are on disk before a reader opens the name. The ASSERTs leave only this function: the
    // calling test goes on after a failure.
    void put(const QString& name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Every file in the folder, hidden ones too: what a write left behind.
    QStringList files() const {
        // Sorted by name, so the lists it is compared with must be in that order: "old.ipr" before
        // "old.rgb".
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir dir_;
};

TEST_F(QtPlugin, NamesItsFormatsAndFileTypesToQt) {
    // Qt collects these names from the plug-ins' metadata. "ipr" is the telling one, since the SGI
    // plug-in takes "rgb" as well.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    EXPECT_TRUE(readable.contains("rgb") && readable.contains("ipr"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("rgb"));
    // The types the desktop's MIME database gives the two files.
    EXPECT_EQ(QImageReader::imageFormatsForMimeType("image/x-lrgb-pixels"), QList<QByteArray>{"rgb"});
    // Qt pairs a plug-in's formats and MIME types by their position in its metadata. Comparing
    // whole lists catches types listed in the wrong order and a second format claiming the same
    // type.
    EXPECT_EQ(QImageReader::imageFormatsForMimeType("application/x-lrgb-header"), QList<QByteArray>{"ipr"});
}

TEST_F(QtPlugin, ReadsAPairByEitherNameAsLrgbConvertDoes) {
    struct Case {
        const char* label;
        const char* pixelFile;
        const char* headerFile;
        const char* opened;  // the name QImageReader is given
        int width, height;   // 0: the sample pair
        int pixelCount;      // bytes in the pixel file; -1: as many as the size needs
    };
    // The sizes are chosen by bytes per row. 4 pixels make 12 bytes, already a multiple of four;
    // 1401 make 4203, padded to 4204; 1400 make 4200, with no padding. A 7 by 5 pair needs 105
    // bytes, so 40 leaves 65 missing and 115 has 10 too many.
    const Case cases[] = {
        {"the sample, by its pixel file", "rose.rgb", "rose.ipr", "rose.rgb", 0, 0, -1},
        {"the sample, by its header file", "rose.rgb", "rose.ipr", "rose.ipr", 0, 0, -1},
        {"upper-case names", "UP.RGB", "UP.IPR", "UP.RGB", 7, 5, -1},
        {"upper-case names, by the header", "HI.RGB", "HI.IPR", "HI.IPR", 7, 5, -1},
        {"the header's extension in the other case", "mixed.rgb", "mixed.IPR", "mixed.rgb", 7, 5, -1},
        {"rows as long as QImage's lines (4 pixels)", "four.rgb", "four.ipr", "four.rgb", 4, 3, -1},
        {"padded lines, several strips", "padded.rgb", "padded.ipr", "padded.rgb", 1401, 1000, -1},
        {"unpadded lines, several strips", "strips.rgb", "strips.ipr", "strips.rgb", 1400, 1000, -1},
        {"a short pixel file: black past its end", "short.rgb", "short.ipr", "short.rgb", 7, 5, 40},
        {"a long pixel file: the rest unread", "long.rgb", "long.ipr", "long.rgb", 7, 5, 7 * 5 * 3 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int width = c.width, height = c.height, expectedBytes = width * height * 3;
        if (width == 0) {
            // QFile::copy does not overwrite, so the second sample case finds the first one's
            // files still in the folder and uses those. The results are not checked here; a
            // missing sample shows up in the reads below.
            QFile::copy(setup().sample, path(c.pixelFile));
            QFile::copy(setup().sample.left(setup().sample.size() - 4) + ".ipr", path(c.headerFile));
            // The sample's size comes from the reader module and not from numbers in this test, so
            // another sample can be given on the command line. Width and height may be absent,
            // hence the check before they are dereferenced.
            const reader::PairInspection sample = reader::inspectPair(setup().sample.toStdString());
            ASSERT_TRUE(sample.width && sample.height) << sample.message;
            width = *sample.width, height = *sample.height, expectedBytes = width * height * 3;
        } else {
            put(c.pixelFile, pixelBytes(c.pixelCount < 0 ? expectedBytes : c.pixelCount));
            put(c.headerFile, headerText(width, height));
        }
        // 40 bytes of 105 is short; 115 is not, and neither is -1, which stands for a file of the
        // full size.
        const bool isShort = c.pixelCount >= 0 && c.pixelCount < expectedBytes;

        // Created after the files and before the reader, so it hears canRead, size and read
        // together: a short pair has to be reported once over all three, not once a call.
        const WarningCapture warnings;
        QImageReader reader(path(c.opened));
        EXPECT_TRUE(reader.canRead()) << reader.errorString().toStdString();
        EXPECT_EQ(reader.size(), QSize(width, height));
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        // The plug-in's picture and the command-line tool's must agree on the bytes, including the
        // black that fills a short file. Both are given the same name, so opening by the header is
        // compared too.
        EXPECT_EQ(difference(rowsOf(image), convertedPixels(path(c.opened))), "");
        // An ASSERT, because the next check takes the first line of the list and must not run on
        // an empty one.
        ASSERT_EQ(warnings.lines().size(), isShort ? 1 : 0) << warnings.lines().join("\n").toStdString();
        if (isShort) {
            EXPECT_TRUE(warnings.lines()[0].contains(": short: short by ")) << warnings.lines()[0].toStdString();
        }
    }
}

TEST_F(QtPlugin, RefusesAPairItCannotReadAndSaysWhy) {
    struct Case {
        const char* label;
        const char* pixelFile;  // null: none
        QByteArray pixels;
        const char* headerFile;  // null: none
        QByteArray header;
        const char* opened;
        const char* status;
    };
    // Each case has file names of its own, so nothing left by an earlier one completes its pair.
    // The byte-order mark is a separate literal because a 7 straight after \xBF would be read as
    // part of the hex escape. A row of 2147483647 pixels would take 6442450941 bytes, more than a
    // 32-bit int holds.
    const Case cases[] = {
        {"no header file", "lonely.rgb", pixelBytes(105), nullptr, {}, "lonely.rgb", "header_missing"},
        {"a header without numbers", "words.rgb", pixelBytes(105), "words.ipr", "seven by five", "words.rgb",
         "header_invalid"},
        {"a header saved with a byte-order mark", "bom.rgb", pixelBytes(105), "bom.ipr",
         "\xEF\xBB\xBF"
         "7 5 0 0",
         "bom.rgb", "header_invalid"},
        {"a header without its pixel file", nullptr, {}, "orphan.ipr", "7 5 0 0\n", "orphan.ipr", "pixels_missing"},
        {"an empty pixel file", "empty.rgb", "", "empty.ipr", "7 5 0 0\n", "empty.rgb", "empty"},
        {"rows too wide to read", "wide.rgb", pixelBytes(105), "wide.ipr", "2147483647 1 0 0\n", "wide.rgb",
         "size_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.pixelFile) put(c.pixelFile, c.pixels);
        if (c.headerFile) put(c.headerFile, c.header);
        // Asking the reader module first proves that the files really produce the state the case
        // is named for. Its message is then reused below, so the plug-in must repeat it word for
        // word.
        const reader::PairInspection pair = reader::inspectPair(path(c.opened).toStdString());
        ASSERT_STREQ(reader::statusName(pair.status), c.status);

        const WarningCapture warnings;
        QImageReader reader(path(c.opened));
        EXPECT_FALSE(reader.canRead());
        QImage image;
        EXPECT_FALSE(reader.read(&image));
        EXPECT_TRUE(image.isNull());
        // All three values go into one arg() call, which fills the places in a single pass; in
        // chained calls a "%2" inside the path would be taken for a place to fill.
        const QString expected =
            QString("lrgb: %1: %2: %3").arg(path(c.opened), c.status, QString::fromStdString(pair.message));
        // Exactly one line, although canRead and read were both asked: the verdict must not be
        // repeated for the second question.
        EXPECT_EQ(warnings.lines(), QStringList{expected});
    }
}

TEST_F(QtPlugin, TakesTheSizeFromTheHeaderAndRefusesWhatQtCannotHold) {
    struct Case {
        const char* label;
        int width, height;
        int allocationLimit;  // Qt 6, in MB; 0 leaves Qt's own
        const char* qt5;      // what the refusal says, or null when the pair opens
        const char* qt6;
    };
    // The sizes in the messages are width x height x 3 bytes in units of 1048576, rounded up: 8000
    // x 6000 is 144000000 bytes, 137.3 units, so 138; 30000 x 30000 is 2700000000 bytes, 2574.9
    // units, so 2575. 32767 and 32768 lie on the two sides of Qt 5's limit on a side.
    const Case cases[] = {
        {"32767 pixels wide", 32767, 2, 0, nullptr, nullptr},
        {"32768 pixels wide", 32768, 2, 0, "; Qt 5 draws images of at most 32767 pixels a side", nullptr},
        {"32768 pixels high", 2, 32768, 0, "; Qt 5 draws images of at most 32767 pixels a side", nullptr},
        {"138 MB", 8000, 6000, 0, nullptr, ", 138 MB in memory, over Qt's limit of 128 MB"},
        {"138 MB, the program raising the limit", 8000, 6000, 256, nullptr, nullptr},
        {"2.6 GB", 30000, 30000, 0, ", 2575 MB in memory; Qt 5 holds at most 2048 MB",
         ", 2575 MB in memory, over Qt's limit of 128 MB"},
    };
    // Thirty bytes serve for all sizes, so no huge files are written: the picture's size comes
    // from the header alone, and whatever the pixel file lacks is black.
    const QByteArray pixels = pixelBytes(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put("big.rgb", pixels);
        put("big.ipr", headerText(c.width, c.height));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const char* refusal = c.qt6;
        // The limit belongs to the whole process, so it is kept here and put back after the read.
        // A case with 0 must not pass that on: to Qt, a limit of 0 means no limit at all.
        const int qtLimit = QImageReader::allocationLimit();
        if (c.allocationLimit) QImageReader::setAllocationLimit(c.allocationLimit);
#else
        const char* refusal = c.qt5;
#endif
        const WarningCapture warnings;
        QImageReader reader(path("big.rgb"));
        // Asked before reading, and expected even where the read is then refused, because the size
        // needs only the header.
        EXPECT_EQ(reader.size(), QSize(c.width, c.height));
        QImage image;
        const bool read = reader.read(&image);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Put back before the checks below, since an ASSERT among them leaves the test at once and
        // later tests would inherit the raised limit.
        QImageReader::setAllocationLimit(qtLimit);
#endif
        if (refusal) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(image.isNull());
            ASSERT_EQ(warnings.lines().size(), 1);
            const QString expected =
                "the image is " + QString::number(c.width) + " x " + QString::number(c.height) + " pixels" + refusal;
            EXPECT_TRUE(warnings.lines()[0].contains(expected))
                << warnings.lines()[0].toStdString() << "\ndoes not say\n"
                << expected.toStdString();
        } else {
            ASSERT_TRUE(read) << warnings.lines().join("\n").toStdString();
            ASSERT_EQ(image.size(), QSize(c.width, c.height));
            const QByteArray rows = rowsOf(image);
            // The file's 30 bytes must open the picture and the last row must be black. This holds
            // even for the narrowest case: at 2 pixels wide a row has 6 bytes, so the file fills
            // only the first five of 32768 rows.
            EXPECT_EQ(difference(rows.left(pixels.size()), pixels), "");
            EXPECT_EQ(difference(rows.right(c.width * 3), QByteArray(c.width * 3, '\0')), "")
                << "the last row is not black";
        }
    }
}

TEST_F(QtPlugin, RefusesAPairInMemory) {
    const QByteArray pixels = pixelBytes(105);
    for (const char* format : {"rgb", "ipr"}) {
        SCOPED_TRACE(format);
        QByteArray bytes = pixels;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const WarningCapture warnings;
        // The format is given by name, so Qt asks the plug-in for it directly. The plug-in takes
        // the device only to explain itself, and must do so once for canRead and read together.
        QImageReader reader(&buffer, format);
        EXPECT_FALSE(reader.canRead());
        QImage image;
        EXPECT_FALSE(reader.read(&image));
        EXPECT_EQ(warnings.lines(), QStringList{"lrgb: a pair is read from its two files, found by name, and a QBuffer "
                                                "has no file name (open NAME.rgb or NAME.ipr as a file)"});
    }
}

// Which files the plug-in takes, asked as Qt asks it: each kind of file alone, whatever other
// plug-ins are installed.
TEST_F(QtPlugin, TakesPairsAndFilesNamedAsPairsButNoOtherPictures) {
    // The plug-in is loaded directly and questioned without Qt's own choice between plug-ins. The
    // object belongs to the loaded library, so the test does not delete it.
    QPluginLoader loader(setup().plugin);
    auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    // With no device Qt is asking about the format in general, and the answer rests on the name
    // alone.
    EXPECT_EQ(plugin->capabilities(nullptr, "rgb"), QImageIOPlugin::CanRead | QImageIOPlugin::CanWrite);
    EXPECT_EQ(plugin->capabilities(nullptr, "png"), QImageIOPlugin::Capabilities());

    QByteArray png;
    QBuffer pngBuffer(&png);
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(pngBuffer.open(QIODevice::WriteOnly) && picture.save(&pngBuffer, "PNG"));
    // The length is given because the header contains zero bytes; without it the array would end
    // after the first two. It describes a picture of 6 x 4 with 3 channels: 12 + 500 bytes
    // complete the 512-byte header, and 6 x 4 x 3 = 72 bytes of pixels follow.
    QByteArray sgi("\x01\xDA\x00\x01\x00\x03\x00\x06\x00\x04\x00\x03", 12);
    sgi.append(QByteArray(500 + 72, '\0'));
    put("pair.rgb", pixelBytes(7 * 5 * 3));
    put("pair.ipr", headerText(7, 5));
    put("lonely.rgb", pixelBytes(105));
    put("notes.txt", pixelBytes(105));
    put("sgi.rgb", sgi);
    put("photo.rgb", png);
    put("picture.png", png);
    put("picture.ipr", headerText(3, 2));

    // An empty format means Qt does not know the kind and asks the plug-in to judge by the
    // content. That is stricter than being asked for "rgb": a lone pixel file is taken under its
    // name but not by its bytes.
    struct Reading {
        const char* label;
        const char* file;
        bool inMemory;  // its bytes in a QBuffer
        const char* format;
        bool taken;
    };
    const Reading readings[] = {
        {"a pair, by its pixel file", "pair.rgb", false, "rgb", true},
        {"a pair, by its header file", "pair.ipr", false, "ipr", true},
        {"a pair, told by its content", "pair.rgb", false, "", true},
        {"a file named as a pair's, with no header: taken to say so", "lonely.rgb", false, "rgb", true},
        {"the same, told by its content", "lonely.rgb", false, "", false},
        {"a file of another name, with no header", "notes.txt", false, "", false},
        {"an SGI picture", "sgi.rgb", false, "rgb", false},
        {"a PNG picture named .rgb", "photo.rgb", false, "rgb", false},
        {"a PNG picture beside a header of its name", "picture.png", false, "rgb", false},
        {"bytes in memory, as \"rgb\": taken to say a pair is read by name", "pair.rgb", true, "rgb", true},
        {"bytes in memory, told by their content", "pair.rgb", true, "", false},
        {"an SGI picture in memory, as \"rgb\"", "sgi.rgb", true, "rgb", false},
    };
    for (const Reading& c : readings) {
        SCOPED_TRACE(c.label);
        QFile file(path(c.file));
        QByteArray bytes = readFile(path(c.file));
        QBuffer buffer(&bytes);
        // Both devices exist for each case and hold the same bytes, so only the kind of device,
        // and whether it has a file name, differs.
        QIODevice* device = c.inMemory ? static_cast<QIODevice*>(&buffer) : &file;
        ASSERT_TRUE(device->open(QIODevice::ReadOnly));
        EXPECT_EQ(plugin->capabilities(device, c.format),
                  c.taken ? QImageIOPlugin::CanRead : QImageIOPlugin::Capabilities());
        // Qt may hand the same device to another plug-in or to the handler next, so whatever was
        // read to judge it must leave the position at the start.
        EXPECT_EQ(device->pos(), 0);
    }

    enum class Device { file, saveFile, buffer };
    struct Writing {
        const char* label;
        Device device;
        const char* name;
        const char* format;
        bool taken;
    };
    // Taken only for a QFile whose own name ends as one of the pair's. A pair is two files, and
    // the second is named after the first, so a device with no such name gives the plug-in nowhere
    // to put it.
    const Writing writings[] = {
        {"a file named .rgb", Device::file, "new.rgb", "rgb", true},
        {"a file named .ipr", Device::file, "new.ipr", "ipr", true},
        {"a file of another name, as \"rgb\"", Device::file, "new.png", "rgb", false},
        {"a QSaveFile", Device::saveFile, "saved.rgb", "rgb", false},
        {"a buffer", Device::buffer, "", "rgb", false},
    };
    for (const Writing& c : writings) {
        SCOPED_TRACE(c.label);
        QFile file(path(c.name));
        QSaveFile saveFile(path(c.name));
        QBuffer buffer;
        QIODevice* device = c.device == Device::file       ? static_cast<QIODevice*>(&file)
                            : c.device == Device::saveFile ? static_cast<QIODevice*>(&saveFile)
                                                           : &buffer;
        // Opening the plain file for writing creates it, as it does when a program writes. The
        // QSaveFile is never committed, so nothing appears under its name.
        ASSERT_TRUE(device->open(QIODevice::WriteOnly));
        EXPECT_EQ(plugin->capabilities(device, c.format),
                  c.taken ? QImageIOPlugin::CanWrite : QImageIOPlugin::Capabilities());
    }
}

TEST_F(QtPlugin, LeavesPicturesOfOtherKindsToTheirReaders) {
    const QString convert = "/usr/bin/convert";
    if (!QFileInfo(convert).isExecutable()) GTEST_SKIP() << "ImageMagick's convert makes the SGI picture";
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 90));
    ASSERT_TRUE(picture.save(path("picture.png"), "PNG"));
    ASSERT_EQ(QProcess::execute(convert, {path("picture.png"), "sgi:" + path("sgi.rgb")}), 0);
    // Makes sure that convert really wrote an SGI picture; otherwise the cases below would pass or
    // fail for another reason.
    ASSERT_EQ(readFile(path("sgi.rgb")).left(2), QByteArray("\x01\xDA"));
    QFile::copy(path("sgi.rgb"), path("framed.rgb"));  // an SGI picture beside a header: a pair
    // The header says 4 x 2 while the SGI picture is 6 x 4, so the size of the result shows which
    // plug-in read the file.
    put("framed.ipr", headerText(4, 2));

    enum class Source { file, fileAsRgb, content, buffer };
    struct Case {
        const char* label;
        const char* name;
        Source source;
        bool pair;  // read by this plug-in; else by the SGI one
    };
    const Case cases[] = {
        {"an SGI picture, by its name", "sgi.rgb", Source::file, false},
        {"an SGI picture, read as \"rgb\"", "sgi.rgb", Source::fileAsRgb, false},
        {"an SGI picture, told by its content", "sgi.rgb", Source::content, false},
        {"an SGI picture in memory, read as \"rgb\"", "sgi.rgb", Source::buffer, false},
        {"an SGI picture beside a header file", "framed.rgb", Source::file, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QByteArray bytes = readFile(path(c.name));
        QBuffer buffer(&bytes);
        // Declared after the buffer, so it is destroyed first: the reader only points to the
        // device and does not own it.
        QImageReader reader;
        if (c.source == Source::buffer) {
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            reader.setDevice(&buffer);
        } else {
            reader.setFileName(path(c.name));
        }
        if (c.source == Source::fileAsRgb || c.source == Source::buffer) reader.setFormat("rgb");
        if (c.source == Source::content) reader.setDecideFormatFromContent(true);

        const WarningCapture warnings;
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        if (!c.pair) {
            // Only the SGI plug-in used in these tests sets this text, so it proves who read the
            // picture where the pixels could not.
            EXPECT_EQ(image.text("reader"), "SGI stand-in");
            EXPECT_EQ(image.size(), QSize(6, 4));
        } else {
            EXPECT_EQ(image.format(), QImage::Format_RGB888);
            // 4 x 2 x 3 = 24 bytes, which here are the start of the SGI header itself: with a
            // header file beside it, the file is read as plain pixels whatever it begins with.
            EXPECT_EQ(difference(rowsOf(image), bytes.left(4 * 2 * 3)), "");
        }
        // The plug-in may have been asked first and declined. Declining another kind of picture
        // must stay silent.
        EXPECT_EQ(warnings.lines(), QStringList{});
    }
}

// The pixels any tool makes of an image: its colour over black.
QByteArray overBlack(const QImage& image, bool premultiplied) {
    // Three routes, by how the image stores colour. Premultiplied pixels are read raw, since
    // pixelColor would divide the alpha out again and round. Deeper images keep 16 bits a channel
    // until layouts::overBlack16 reduces them. The rest, palettes included, go through pixelColor
    // in 8 bits.
    QByteArray rgb;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (premultiplied) {
                // Valid only for 32-bit images, where a line is an array of QRgb; the caller's
                // flag must not be set for another depth.
                const QRgb pixel = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
                rgb.append(char(qRed(pixel))).append(char(qGreen(pixel))).append(char(qBlue(pixel)));
            } else if (image.depth() > 32) {
                const QRgba64 pixel = image.pixelColor(x, y).rgba64();
                for (const std::uint64_t c : {pixel.red(), pixel.green(), pixel.blue()})
                    rgb.append(char(layouts::overBlack16(c, pixel.alpha())));
            } else {
                const QColor pixel = image.pixelColor(x, y);
                for (const int c : {pixel.red(), pixel.green(), pixel.blue()})
                    rgb.append(char(layouts::overBlack(std::uint32_t(c), std::uint32_t(pixel.alpha()))));
            }
        }
    }
    return rgb;
}

// Five columns of colour, each a different alpha: opaque, half, none, almost none, most.
QImage colours() {
    QImage image(5, 3, QImage::Format_ARGB32);
    // The column with alpha 0 still has a colour, so a writer that ignored alpha would show it
    // where black is expected. At x 1 and y 2 the pixel is 50, 140, 225 with alpha 128.
    const int alphas[] = {255, 128, 0, 1, 200};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixelColor(x, y, QColor(40 * x + 10, 60 * y + 20, 255 - 30 * x, alphas[x]));
    return image;
}

TEST_F(QtPlugin, WritesAnyImageAsTheToolsWouldFlattenIt) {
    QImage indexed(5, 3, QImage::Format_Indexed8);
    // One entry is opaque, one half transparent and one wholly transparent. With (x + y) % 3 each
    // row uses all three, so alpha that sits in the palette and not in the pixels is tested too.
    indexed.setColorTable({qRgb(10, 20, 30), qRgba(200, 100, 50, 128), qRgba(90, 90, 90, 0)});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) indexed.setPixel(x, y, (x + y) % 3);
    QImage mono(5, 3, QImage::Format_Mono);
    // Index 0 is white and 1 is black, and only the pixel at 1, 1 is black. A writer that took the
    // bits for brightness instead of looking them up would give the inverse.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    mono.setPixel(1, 1, 1);
    // Alpha runs from 1 at x 0 to 52429 at x 4, in 16 bits, so no column is opaque or wholly
    // transparent and each goes through the 16-bit arithmetic.
    QImage deep(5, 3, QImage::Format_RGBA64);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            deep.setPixelColor(x, y,
                               QColor::fromRgba64(1000 * x + 7, 20000 + 9000 * y, 65535 - 3000 * x, 13107 * x + 1));

    struct Case {
        const char* label;
        QImage image;
        bool premultiplied;  // over black, such colour is already itself
    };
    // The expected pixels are worked out from the converted image and not from colours(), so what
    // a conversion loses, as RGB16 does, is not blamed on the writer.
    const Case cases[] = {
        {"RGB888", colours().convertToFormat(QImage::Format_RGB888), false},
        {"RGB32", colours().convertToFormat(QImage::Format_RGB32), false},
        {"RGB16", colours().convertToFormat(QImage::Format_RGB16), false},
        {"Grayscale8", colours().convertToFormat(QImage::Format_Grayscale8), false},
        {"Mono", mono, false},
        {"ARGB32: straight alpha", colours(), false},
        {"RGBA8888: straight alpha", colours().convertToFormat(QImage::Format_RGBA8888), false},
        {"Indexed8 with alpha in its colours", indexed, false},
        {"ARGB32_Premultiplied", colours().convertToFormat(QImage::Format_ARGB32_Premultiplied), true},
        {"RGBA64: 16-bit alpha", deep, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString name = path("out.rgb");
        const WarningCapture warnings;
        QImageWriter writer(name);
        ASSERT_TRUE(writer.write(c.image)) << writer.errorString().toStdString();
        // The written pair is judged by the lrgb program, not by the plug-in that wrote it. Each
        // case replaces the pair of the one before.
        EXPECT_EQ(verdictOf(name), "ok");
        EXPECT_EQ(readFile(path("out.ipr")), headerText(5, 3));
        EXPECT_EQ(difference(readFile(name), overBlack(c.image, c.premultiplied)), "");
        EXPECT_EQ(warnings.lines(), QStringList{});
        // The extra parentheses keep the comma between the two names from splitting the macro's
        // arguments. The list also shows that no temporary file is left.
        EXPECT_EQ(files(), (QStringList{"out.ipr", "out.rgb"}));
    }
}

TEST_F(QtPlugin, WritesAPairByEitherNameInAnyCase) {
    struct Case {
        const char* label;
        const char* named;  // the name QImageWriter is given
        const char* pixelFile;
        const char* headerFile;
    };
    const Case cases[] = {
        {"the pixel file", "shot.rgb", "shot.rgb", "shot.ipr"},
        {"the header file", "scan.ipr", "scan.rgb", "scan.ipr"},
        {"an upper-case pixel file", "UPPER.RGB", "UPPER.RGB", "UPPER.ipr"},
        // The header goes where the reader module looks ("X.ipr"); Qt's empty "X.IPR" is not left.
        {"an upper-case header file", "LOUD.IPR", "LOUD.RGB", "LOUD.ipr"},
    };
    const QImage image = colours().convertToFormat(QImage::Format_RGB888);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder is emptied by deleting and remaking it, because the check below lists each
        // file in it and would otherwise find the earlier cases' pairs.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        QImageWriter writer(path(c.named));
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        QStringList made{c.pixelFile, c.headerFile};
        // files() lists by name, so the expected pair is sorted too; the pixel file comes first in
        // the table but may come second on disk.
        made.sort();
        EXPECT_EQ(files(), made);
        EXPECT_EQ(verdictOf(path(c.pixelFile)), "ok");
        QImage back;
        ASSERT_TRUE(QImageReader(path(c.pixelFile)).read(&back));
        // The image has no alpha, so nothing is flattened and the pixels read back must be exactly
        // those written.
        EXPECT_EQ(difference(rowsOf(back), rowsOf(image)), "");
    }
}

TEST_F(QtPlugin, LeavesWritesToDevicesWithoutAFileToOthers) {
    const QImage image = colours();
    {
        SCOPED_TRACE("a buffer, as \"rgb\": the SGI plug-in's");
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        EXPECT_TRUE(QImageWriter(&buffer, "rgb").write(image));
        EXPECT_EQ(bytes, QByteArray("SGI stand-in"));
    }
    {
        SCOPED_TRACE("a buffer, as \"ipr\": nobody's");
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        // Named, unlike the writer above, because its error is asked for after the write. The
        // error must be the one Qt gives when no plug-in takes the format, and the buffer must
        // stay empty.
        QImageWriter writer(&buffer, "ipr");
        EXPECT_FALSE(writer.write(image));
        EXPECT_EQ(writer.error(), QImageWriter::UnsupportedFormatError);
        EXPECT_EQ(bytes, QByteArray());
    }
    {
        // A QSaveFile commits its own file over the name: a pair's pixel file would be lost.
        SCOPED_TRACE("a QSaveFile: the SGI plug-in's");
        QSaveFile file(path("saved.rgb"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(QImageWriter(&file, "rgb").write(image));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(readFile(path("saved.rgb")), QByteArray("SGI stand-in"));
        // Only the one file: a header beside it would mean that this plug-in had taken part in the
        // write.
        EXPECT_EQ(files(), QStringList{"saved.rgb"});
    }
}

TEST_F(QtPlugin, ReplacesAPairWhollyOrNotAtAll) {
    const QByteArray oldPixels = pixelBytes(4 * 4 * 3), oldHeader = headerText(4, 4);
    const QImage image = colours();
    {
        SCOPED_TRACE("written");
        put("old.rgb", oldPixels);
        put("old.ipr", oldHeader);
        QImageWriter writer(path("old.rgb"));
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        EXPECT_EQ(readFile(path("old.ipr")), headerText(5, 3));
        EXPECT_EQ(difference(readFile(path("old.rgb")), overBlack(image, false)), "");
        EXPECT_EQ(files(), (QStringList{"old.ipr", "old.rgb"}));
    }
    // 200 x 200 x 3 = 120000 bytes, far over the 4096 allowed below, while the old pair of 48
    // bytes and its header fit well within it.
    QImage large(200, 200, QImage::Format_RGB888);
    large.fill(Qt::darkCyan);
    {
        SCOPED_TRACE("failed, through a file the program opened without emptying it");
        put("old.rgb", oldPixels);
        put("old.ipr", oldHeader);
        const WarningCapture warnings;
        QFile file(path("old.rgb"));
        // ReadWrite keeps the old bytes, so here both files can and must survive the failed write.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const FileSizeLimit limit(4096);
        EXPECT_FALSE(QImageWriter(&file, "rgb").write(large));
        EXPECT_EQ(difference(readFile(path("old.rgb")), oldPixels), "");
        EXPECT_EQ(readFile(path("old.ipr")), oldHeader);
        // A failed write must also clear away whatever it had begun under another name.
        EXPECT_EQ(files(), (QStringList{"old.ipr", "old.rgb"}));
        EXPECT_EQ(warnings.lines().size(), 1);
    }
    {
        // Qt empties the named file before any plug-in runs; the header is the plug-in's to keep.
        SCOPED_TRACE("failed, by the file's name");
        put("old.rgb", oldPixels);
        put("old.ipr", oldHeader);
        const WarningCapture warnings;
        const FileSizeLimit limit(4096);
        EXPECT_FALSE(QImageWriter(path("old.rgb")).write(large));
        // The pixel file's content is not compared in this block, only the header's and that both
        // names still exist.
        EXPECT_EQ(readFile(path("old.ipr")), oldHeader);
        EXPECT_EQ(files(), (QStringList{"old.ipr", "old.rgb"}));
        EXPECT_EQ(warnings.lines().size(), 1);
    }
}

// Qt 6 takes a plug-in folder's files in the order the file system lists them, so kimageformats'
// SGI plug-in may be asked first for ".rgb" (so may Qt 5, when it lies in a folder named first in
// QT_PLUGIN_PATH). Its handler finds no SGI header in a pair and Qt then asks the plug-ins that
// know a file by its content: pairs that can be read still open. What it costs: a refused pair
// named by its pixel file gets Qt's "unsupported format" without the verdict, and a write goes
// to the first plug-in that writes the format.
class QtPluginSgiFirst : public QtPlugin {};

TEST_F(QtPluginSgiFirst, StillOpensEveryPairThatCanBeRead) {
    QByteArray sgi("\x01\xDA\x00\x01\x00\x03\x00\x06\x00\x04\x00\x03", 12);
    sgi.append(QByteArray(500 + 72, '\0'));
    put("sgi.rgb", sgi);
    put("pair.rgb", pixelBytes(7 * 5 * 3));
    put("pair.ipr", headerText(7, 5));
    put("broken.rgb", pixelBytes(105));
    put("broken.ipr", "seven by five");

    // A refusal is counted apart from its warnings: the broken pair fails under both names, but
    // the plug-in explains it only when opened by the header, a name the SGI plug-in does not
    // claim.
    enum class Outcome { pair, sgi, refused };
    struct Case {
        const char* label;
        const char* opened;
        Outcome outcome;
        int warnings;
    };
    const Case cases[] = {
        {"a pair, by its pixel file", "pair.rgb", Outcome::pair, 0},
        {"a pair, by its header file", "pair.ipr", Outcome::pair, 0},
        {"an SGI picture", "sgi.rgb", Outcome::sgi, 0},
        {"a refused pair, by its pixel file: no verdict", "broken.rgb", Outcome::refused, 0},
        {"a refused pair, by its header file: the verdict", "broken.ipr", Outcome::refused, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const WarningCapture warnings;
        QImageReader reader(path(c.opened));
        QImage image;
        const bool read = reader.read(&image);
        EXPECT_EQ(read, c.outcome != Outcome::refused) << reader.errorString().toStdString();
        if (c.outcome == Outcome::pair) {
            // The pair is 7 x 5 and its pixel file has exactly 105 bytes, so the picture without
            // padding must equal the whole file.
            EXPECT_EQ(difference(rowsOf(image), readFile(path("pair.rgb"))), "");
        } else if (c.outcome == Outcome::sgi) {
            EXPECT_EQ(image.text("reader"), "SGI stand-in");
        }
        EXPECT_EQ(warnings.lines().size(), c.warnings) << warnings.lines().join("\n").toStdString();
    }

    QImageWriter writer(path("new.rgb"));
    EXPECT_TRUE(writer.write(colours()));
    // The first plug-in gets the write, so the file holds its marker and not pixels.
    EXPECT_EQ(readFile(path("new.rgb")), QByteArray("SGI stand-in"));
}

}  // namespace

int main(int argc, char** argv) {
    // Must come first: GoogleTest takes its own flags out of argc and argv, and the count below
    // then sees only this program's arguments.
    testing::InitGoogleTest(&argc, argv);
    const bool sgiFirst = argc == 6 && std::string(argv[5]) == "--sgi-first";
    if (argc != 5 && !sgiFirst) {
        std::fprintf(stderr, "usage: %s PLUGIN SGI_STAND_IN LRGB SAMPLE.rgb [--sgi-first]\n", argv[0]);
        return 2;
    }
    // Qt 5 takes a plug-in folder's files in the order of their names: one folder as Debian's,
    // this plug-in under its own name beside the SGI stand-in under kimageformats', shows that
    // the name puts it first. Qt 6 takes them in the order the file system lists them, which no
    // name decides, so there (and for --sgi-first) each has a folder of its own, the folders
    // named in QT_PLUGIN_PATH in the order wanted.
    const bool oneFolder = QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && !sgiFirst;
    // Lives until main returns, so the links stay in place while the tests run and are removed
    // afterwards.
    QTemporaryDir plugins;
    // Made absolute because a relative target of a symbolic link is looked up from the link's own
    // folder, not from where this program was started.
    const QString plugin = QFileInfo(argv[1]).absoluteFilePath(), standIn = QFileInfo(argv[2]).absoluteFilePath();
    const QString ours = plugins.filePath(oneFolder ? "all" : "lrgb"),
                  sgi = plugins.filePath(oneFolder ? "all" : "sgi");
    // mkpath also succeeds for a folder that already exists, so the same lines serve when both
    // names are "all". The chain stops at the first step that fails.
    const bool laidOut = QDir().mkpath(ours + "/imageformats") && QDir().mkpath(sgi + "/imageformats") &&
                         QFile::link(plugin, ours + "/imageformats/" + QFileInfo(plugin).fileName()) &&
                         QFile::link(standIn, sgi + "/imageformats/kimg_rgb.so");
    if (!laidOut) {
        std::fprintf(stderr, "cannot lay out the plug-in folders in %s\n", qPrintable(plugins.path()));
        return 2;
    }
    const QStringList order = oneFolder  ? QStringList{ours}
                              : sgiFirst ? QStringList{sgi, ours}
                                         : QStringList{ours, sgi};
    // Set before the application object exists and before the first image is read, since Qt works
    // out its plug-in folders once and keeps them.
    qputenv("QT_PLUGIN_PATH", QFile::encodeName(order.join(':')));
    // Warnings are compared as Qt's own pattern prints them ("lrgb: ..."), whatever the caller's.
    qunsetenv("QT_MESSAGE_PATTERN");
    setup().plugin = plugin;
    setup().lrgb = QFileInfo(argv[3]).absoluteFilePath();
    setup().sample = QFileInfo(argv[4]).absoluteFilePath();
    // Created after the environment is ready and kept alive through the tests, which use Qt's
    // plug-in lookup and QProcess.
    const QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
