#ifndef HOSTILE_SUPPORT_H
#define HOSTILE_SUPPORT_H

// Hostile input files for the open pipelines of both programs, the table of
// those both must handle alike, and a record of a directory tree that shows
// every file written, changed or removed in it.

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "path.h"
#include "rtable.h"
#include "threatscan_support.h"

namespace hostile {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

inline QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// White with a black square in the middle: something to find edges in.
inline QImage squareImage(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(255, 255, 255));
    QPainter p(&img);
    p.fillRect(w / 4, h / 4, w / 2, h / 2, Qt::black);
    p.end();
    return img.convertToFormat(format);
}

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char ch : bytes) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid small PNG whose header (with a correct checksum) claims w x h.
inline QByteArray pngClaiming(quint32 w, quint32 h)
{
    QByteArray png = encode(squareImage(8, 8), "PNG");
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
    qToBigEndian(w, png.data() + 16);
    qToBigEndian(h, png.data() + 20);
    qToBigEndian(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

// The first half of a PNG: signature and header intact, image data cut.
inline QByteArray truncatedPng()
{
    const QByteArray png = encode(squareImage(64, 48), "PNG");
    return png.left(png.size() / 2);
}

// An 8-bit palette PNG: red, white and black.
inline QByteArray palettePng(int w, int h)
{
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable({qRgb(200, 30, 30), qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, (x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4) ? 2 : x < w / 2);
    return encode(img, "PNG");
}

// A binary colour PPM (P6) whose pixels are all grey: left half grey 90,
// right half grey 100.
inline QByteArray greyPixelsPpm(int w, int h)
{
    QByteArray bytes = "P6\n" + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bytes += QByteArray(3, char(x < w / 2 ? 90 : 100));
    return bytes;
}

// A binary greyscale Netpbm file (P5), same pixels.
inline QByteArray greyPgm(int w, int h)
{
    QByteArray bytes = "P5\n" + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bytes += char(x < w / 2 ? 90 : 100);
    return bytes;
}

// A network file whose header asks for 2^31 - 1 by 2^31 - 1 neurons.
inline QByteArray absurdNetwork()
{
    QByteArray bytes = "kohonen network v1.0\ndimensions: 2147483647 2147483647 3\n"
                       "parameters: 0.5 2 1000 1000\nstep: 0\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n";
    bytes += QByteArray(256 - bytes.size(), '\0');
    bytes += QByteArray(48, '\0');
    return bytes;
}

// Sets weight number index (counted over all neurons) of the network file.
inline void setNetworkWeight(const QString& file, int index, float value)
{
    QFile f(file);
    f.open(QIODevice::ReadWrite);
    f.seek(256 + 4 * index);
    char bytes[4];
    qToLittleEndian(value, bytes);
    f.write(bytes, 4);
}

inline QString makeFifo(const QString& path)
{
    QFile::remove(path);
    mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}

// An input both open pipelines must refuse with their box, or open with a
// defined result.  prepare gets the tree's root and working directory and the
// scene to open, and returns the image to open.
struct OpenInput {
    const char* what;
    std::function<QString(const QString& root, const QString& run, const QString& scene)> prepare;
    const char* refusal;  // a part of the box's text; null: the image opens
    std::function<void(const QImage* segmented)> check;  // opened: the segmented image
};

// The image file name in the tree's root, holding bytes.
inline auto imageFile(const char* name, const QByteArray& bytes)
{
    return [name, bytes](const QString& root, const QString&, const QString&) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        hostile::writeFile(path, bytes);
        return path;
    };
}

// Broken, tiny and unusual images, FIFOs and devices, network files with
// absurd dimensions or weights that are no finite numbers.
inline std::vector<OpenInput> inputsOfBothOpens()
{
    const auto network = [](const QString& run) { return run + QStringLiteral("/nwork-16"); };
    const auto onlyRecolouredLevels = [](const QImage* segmented) {
        // Classified as colour: only recoloured levels remain.
        ASSERT_NE(segmented, nullptr);
        for (int y = 0; y < segmented->height(); ++y)
            for (int x = 0; x < segmented->width(); ++x) {
                const int v = qRed(segmented->pixel(x, y));
                ASSERT_TRUE(v == 0 || v == 128 || v == 255) << x << "," << y << ": " << v;
            }
    };
    const auto greyLevelsAsClasses = [](const QImage* segmented) {
        // Not classified: grey 90 and 100 are read as class codes.
        ASSERT_NE(segmented, nullptr);
        EXPECT_EQ(qRed(segmented->pixel(5, 20)), 0);
        EXPECT_EQ(qRed(segmented->pixel(60, 20)), 128);
    };
    return {
        {"empty file", imageFile("empty.png", QByteArray()), "cannot be read", nullptr},
        {"truncated PNG", imageFile("cut.png", truncatedPng()), "cannot be read", nullptr},
        {"PNG claiming 100000 x 100000 pixels", imageFile("huge.png", pngClaiming(100000, 100000)),
         "cannot be read", nullptr},
        {"1 x 1 image", imageFile("dot.png", encode(squareImage(1, 1), "PNG")), "too small",
         nullptr},
        {"narrower than one cell", imageFile("narrow.png", encode(squareImage(3, 60), "PNG")),
         "smaller than one accumulator cell", nullptr},
        {"lower than one cell", imageFile("low.png", encode(squareImage(60, 3), "PNG")),
         "smaller than one accumulator cell", nullptr},
        {"palette PNG", imageFile("palette.png", palettePng(64, 48)), nullptr,
         onlyRecolouredLevels},
        {"grey pixels in a PPM", imageFile("grey.ppm", greyPixelsPpm(64, 48)), nullptr,
         greyLevelsAsClasses},
        {"greyscale Netpbm named .ppm", imageFile("grey5.ppm", greyPgm(64, 48)), nullptr,
         greyLevelsAsClasses},
        {"network with absurd dimensions",
         [network](const QString&, const QString& run, const QString& scene) {
             hostile::writeFile(network(run), absurdNetwork());
             return scene;
         },
         "nwork-16", nullptr},
        {"FIFO as the image",
         [](const QString& root, const QString&, const QString&) {
             return makeFifo(root + QStringLiteral("/pipe.png"));
         },
         "cannot be read", nullptr},
        {"device as the image",
         [](const QString&, const QString&, const QString&) { return QStringLiteral("/dev/zero"); },
         "cannot be read", nullptr},
        {"FIFO named nwork-16",
         [network](const QString&, const QString& run, const QString& scene) {
             makeFifo(network(run));
             return scene;
         },
         "nwork-16", nullptr},
        {"network with a NaN weight",
         [network](const QString&, const QString& run, const QString& scene) {
             setNetworkWeight(network(run), 7, NAN);
             return scene;
         },
         "nwork-16", nullptr},
        {"network with an infinite weight",
         [network](const QString&, const QString& run, const QString& scene) {
             setNetworkWeight(network(run), 47, -INFINITY);
             return scene;
         },
         "nwork-16", nullptr},
    };
}

// What an open of a case's image comes to.
enum Outcome { Refused, Opens };

// One image a program's open is given; check takes what the program's
// further checks on an open image need.
template <class... CheckArgs>
struct ImageCase {
    const char* what;
    // Writes what the case needs into the tree; returns the image to open.
    std::function<QString(WorkTree&)> prepare;
    Outcome outcome;
    const char* message;  // Refused: a part of the box's text
    std::function<void(CheckArgs...)> check;  // Opens: further checks
};

// A contour of NaN, infinite and huge values, and what both programs must
// make of it: five whole, finite points and an R-table without a NaN.
constexpr char wildContour[] = "nan 5\n1e300 -1e300\ninf -inf\n-nan 1e39\n12 13\n";
inline void expectWildContourTamed(const Path& p, const RTable& table)
{
    ASSERT_EQ(p.size(), 5u);
    for (const PathPoint& pt : p) {
        EXPECT_TRUE(std::isfinite(pt.x) && std::isfinite(pt.y));
        EXPECT_EQ(pt.x, std::trunc(pt.x));
    }
    EXPECT_EQ(p[0].x, 0.0f);
    EXPECT_EQ(p[0].y, 5.0f);
    EXPECT_LT(p[1].y, 0.0f);
    EXPECT_GT(p[1].x, 0.0f);
    EXPECT_EQ(p[4].x, 12.0f);
    EXPECT_EQ(table.entries.size(), 5u);
    for (const auto& e : table.entries)
        EXPECT_FALSE(std::isnan(e.first) || std::isnan(e.second.r) || std::isnan(e.second.alpha));
}

// Files this process writes end at bytes: a write beyond fails with EFBIG.
inline void limitFileSize(rlim_t bytes)
{
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
}

// A contour of n points, each on a line of its own.
inline QByteArray contourOf(int n)
{
    QByteArray text;
    for (int k = 0; k < n; ++k)
        text += QByteArray::number(k % 50) + ' ' + QByteArray::number(k / 50) + '\n';
    return text;
}

// Every entry below root (directories too) with its size and content hash.
class TreeRecord {
public:
    explicit TreeRecord(const QString& root) : root(root) { entries = scan(); }

    // Entries added, changed or removed since the record was made, as
    // relative paths; except is a relative path allowed to differ.
    QStringList changedExcept(const QString& except = QString()) const
    {
        const std::map<QString, QByteArray> now = scan();
        QStringList changed;
        for (const auto& e : now) {
            auto it = entries.find(e.first);
            if ((it == entries.end() || it->second != e.second) && e.first != except)
                changed << e.first;
        }
        for (const auto& e : entries)
            if (now.find(e.first) == now.end() && e.first != except)
                changed << e.first;
        return changed;
    }

private:
    std::map<QString, QByteArray> scan() const
    {
        std::map<QString, QByteArray> found;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        const QDir base(root);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            QByteArray sign = info.isDir() ? QByteArray("dir") : QByteArray::number(info.size());
            if (info.isFile()) {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    sign += QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
            }
            found[base.relativeFilePath(path)] = sign;
        }
        return found;
    }

    QString root;
    std::map<QString, QByteArray> entries;
};

// An open whose accumulator cannot be written ends the process with the
// "write" line and status 1, and leaves the tree as before recorded it.  No
// room for the accumulator: a file-size limit makes its one-byte write fail
// with EFBIG; the engine itself keeps the signal from ending it.
template <class Window>
void expectFailingAccumulatorWriteEnds(Window& w, const TreeRecord& before)
{
    // A fresh process: the painting threads of the earlier opens would make
    // the leak check at the child's exit see false leaks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limitFileSize(64 * 1024);
            w.openAction()->trigger();
        },
        ::testing::ExitedWithCode(1), "write: File too large");
    EXPECT_TRUE(before.changedExcept().isEmpty()) << before.changedExcept().join(' ').toStdString();
}

}  // namespace hostile

#endif
