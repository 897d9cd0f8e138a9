/*
 * These tests check a reference-counted Raster whose planes, row tables and counter are shared
 * between copies. A MessageCapture records the RefCount and Raster trace lines, and the tests
 * compare them in order for construction, copying, assignment, release and detach, so each step's
 * position in the sequence is checked. Helpers rebuild each expected trace line from the address
 * of the RefCount part and the count. The second half converts QImages of many formats into Raster
 * planes, choosing MONO only when every pixel is grey, and converts rasters back into opaque
 * 32-bit images.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstring>
#include <memory>
#include <vector>

#include "message_capture.h"
#include "refcnt.h"

namespace {

// Trace lines print the address of the RefCount part, which need not be the Raster's own address,
// so expectations are built from this cast.
const void* P(const Raster& r)
{
    return static_cast<const RefCount*>(&r);
}

QString ctorLine(const Raster& r)
{
    // A fresh raster always starts with a count of 1.
    return QString::asprintf("RefCount::RefCount(): %p(%d)", P(r), 1);
}
// Each of these helpers rebuilds one trace format exactly, so the comparisons can match whole
// lines.
QString copyLine(const void* p, int n)
{
    return QString::asprintf("RefCount::RefCount(const RefCount&): %p(%d)", p, n);
}
QString destroyLine(const void* p, int n)
{
    return QString::asprintf("RefCount::DESTROY(): %p(%d)", p, n);
}
QString assignLine(const void* from, const void* to, int n)
{
    return QString::asprintf("RefCount::ASSIGN(const RefCount&): %p->%p(%d)", from, to, n);
}
QString dtorLine(const void* p)
{
    return QString::asprintf("RefCount::~RefCount(): %p", p);
}
QString detachLine(const void* p, int n)
{
    return QString::asprintf("RefCount::DETACH(): %p(%d)", p, n);
}
QString allocLine(int w, int h, int c)
{
    return QString::asprintf("Raster::alloc(): size=%dx%d,colorspace=%d", w, h, c);
}
QString deallocLine(int w, int h, int c)
{
    return QString::asprintf("Raster::dealloc(): size=%dx%d,colorspace=%d", w, h, c);
}

void fill(Raster& r, int seed)
{
    // MONO rasters have one plane, every other colour space has three. Values wrap modulo 256
    // through the uchar cast.
    const int planes = r.c == MONO ? 1 : 3;
    for (int k = 0; k < planes; ++k)
        for (int i = 0; i < r.w * r.h; ++i)
            r.planes[k][i] = uchar(seed + 7 * k + 3 * i);
}

// Copies the pixels out, so they can be compared after the raster changed.
std::vector<uchar> pixels(const Raster& r)
{
    std::vector<uchar> v;
    const int planes = r.c == MONO ? 1 : 3;
    for (int k = 0; k < planes; ++k)
        v.insert(v.end(), r.planes[k], r.planes[k] + r.w * r.h);
    return v;
}

// Every plane that exists has its row table, and only those.
void expectRowTables(const Raster& r)
{
    const int planes = r.c == MONO ? 1 : 3;
    // All three slots are checked; a MONO raster must leave slots 1 and 2 null.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        if (k >= planes) {
            EXPECT_EQ(r.planes[k], nullptr);
            EXPECT_EQ(r.rowTables[k], nullptr);
            continue;
        }
        ASSERT_NE(r.planes[k], nullptr);
        ASSERT_NE(r.rowTables[k], nullptr);
        for (int y = 0; y < r.h; ++y)
            EXPECT_EQ(r.rowTables[k][y], r.planes[k] + y * r.w);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reference-count trace and sharing

TEST(RasterSharing, ConstructionAllocatesWithTrace)
{
    struct Case {
        int c, w, h;
    } cases[] = {{MONO, 4, 3}, {COLOR, 5, 2}, {HSI, 1, 1}, {MONO, 0, 0}};
    for (const Case& t : cases) {
        SCOPED_TRACE(QString::asprintf("c=%d %dx%d", t.c, t.w, t.h).toStdString());
        MessageCapture log;
        auto r = std::make_unique<Raster>(t.c, t.w, t.h);
        // The RefCount constructor's line comes before Raster's alloc line.
        EXPECT_EQ(log.take(), QStringList({ctorLine(*r), allocLine(t.w, t.h, t.c)}));
        EXPECT_EQ(*r->count, 1);
        expectRowTables(*r);
        const void* p = P(*r);
        r.reset();
        // Release traces DESTROY with the count as it was (1), then frees the buffers, then runs
        // the RefCount destructor.
        EXPECT_EQ(log.take(),
                  QStringList({destroyLine(p, 1), deallocLine(t.w, t.h, t.c), dtorLine(p)}));
    }
}

TEST(RasterSharing, CopySharesAndReleasingTheCopyFreesNothing)
{
    MessageCapture log;
    Raster a(COLOR, 3, 2);
    fill(a, 1);
    log.take();

    auto b = std::make_unique<Raster>(a);
    const void* pb = P(*b);
    EXPECT_EQ(log.take(),
              QStringList({copyLine(pb, 2), destroyLine(pb, 2), assignLine(P(a), pb, 2)}));
    EXPECT_EQ(a.count, b->count);
    EXPECT_EQ(*a.count, 2);
    EXPECT_EQ(b->c, COLOR);
    EXPECT_EQ(b->w, 3);
    EXPECT_EQ(b->h, 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b->planes[k], a.planes[k]);
        EXPECT_EQ(b->rowTables[k], a.rowTables[k]);
    }
    // A pixel written through one holder is seen by the other.
    b->rowTables[1][1][2] = 200;
    EXPECT_EQ(a.planes[1][5], 200);

    b.reset();
    // Releasing a copy while a still holds the buffers traces no dealloc.
    EXPECT_EQ(log.take(), QStringList({destroyLine(pb, 2), dtorLine(pb)}));
    EXPECT_EQ(*a.count, 1);
    EXPECT_EQ(a.planes[1][5], 200);
}

TEST(RasterSharing, SelfAssignmentOnlyTraces)
{
    MessageCapture log;
    Raster a(MONO, 2, 2);
    Raster other(a);
    uchar* plane = a.planes[0];
    int* counter = a.count;
    log.take();

    Raster& alias = a;
    a = alias;
    // Self-assignment traces only a lowercase "assign" line and changes neither the counter nor
    // the buffers.
    EXPECT_EQ(log.take(),
              QStringList({QString::asprintf(
                  "RefCount::assign(const RefCount&): %p(%d): self-assignment", P(a), 2)}));
    EXPECT_EQ(a.count, counter);
    EXPECT_EQ(*a.count, 2);
    EXPECT_EQ(a.planes[0], plane);
}

TEST(RasterSharing, AssignmentTraceByOutcome)
{
    // The old buffers of the assigned-to raster are freed only when it was
    // their last holder, and only after the ASSIGN line, with the old size.
    for (bool aShared : {false, true}) {
        SCOPED_TRACE(aShared ? "a shared" : "a alone");
        MessageCapture log;
        Raster a(COLOR, 4, 4);
        std::unique_ptr<Raster> keeper;
        if (aShared)
            keeper = std::make_unique<Raster>(a);
        Raster b(MONO, 2, 3);
        fill(b, 9);
        log.take();

        a = b;
        // The DESTROY line shows a's count before it lets go (2 when shared), and the ASSIGN line
        // shows the count after a joined b. The dealloc, with a's old 4 x 4 COLOR size, comes last
        // and only when a was the last holder.
        QStringList expected{destroyLine(P(a), aShared ? 2 : 1), assignLine(P(b), P(a), 2)};
        if (!aShared)
            expected << deallocLine(4, 4, COLOR);
        EXPECT_EQ(log.take(), expected);

        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(*b.count, 2);
        EXPECT_EQ(a.c, MONO);
        EXPECT_EQ(a.w, 2);
        EXPECT_EQ(a.h, 3);
        EXPECT_EQ(a.planes[0], b.planes[0]);
        // Taking on b's MONO layout leaves plane 1 null.
        EXPECT_EQ(a.planes[1], nullptr);
        EXPECT_EQ(a.rowTables[0], b.rowTables[0]);
        if (aShared) {
            // The keeper is now the sole holder of the old COLOR buffers, and they are intact.
            EXPECT_EQ(*keeper->count, 1);
            EXPECT_EQ(keeper->c, COLOR);
            expectRowTables(*keeper);
        }
    }
}

TEST(RasterSharing, LastHolderFreesOnce)
{
    MessageCapture log;
    auto a = std::make_unique<Raster>(COLOR, 3, 3);
    auto b = std::make_unique<Raster>(*a);
    const void* pa = P(*a);
    const void* pb = P(*b);
    log.take();

    a.reset();
    // The first holder's release traces no dealloc, and b's buffers stay usable.
    EXPECT_EQ(log.take(), QStringList({destroyLine(pa, 2), dtorLine(pa)}));
    EXPECT_EQ(*b->count, 1);
    fill(*b, 3);  // the buffers are still there

    b.reset();
    EXPECT_EQ(log.take(),
              QStringList({destroyLine(pb, 1), deallocLine(3, 3, COLOR), dtorLine(pb)}));
}

TEST(RasterSharing, DetachUnsharedOnlyTraces)
{
    MessageCapture log;
    Raster a(COLOR, 2, 2);
    uchar* planes[3] = {a.planes[0], a.planes[1], a.planes[2]};
    int* counter = a.count;
    log.take();
    a.detach();
    // Detaching a raster nobody else holds only traces the call; counter and planes stay the same.
    EXPECT_EQ(log.take(), QStringList({detachLine(P(a), 1)}));
    EXPECT_EQ(a.count, counter);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(a.planes[k], planes[k]);
}

TEST(RasterSharing, DetachSharedSplits)
{
    for (int c : {int(MONO), int(COLOR)}) {
        SCOPED_TRACE(c);
        MessageCapture log;
        Raster a(c, 5, 3);
        fill(a, 11);
        Raster b(a);
        const std::vector<uchar> before = pixels(a);
        uchar* oldPlane0 = a.planes[0];
        int* oldCounter = a.count;
        log.take();

        a.detach();
        const QStringList lines = log.take();
        // A shared detach traces seven lines: a temporary copy that joins a's buffers, new buffers
        // allocated for a, then the temporary's release and destruction.
        ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
        EXPECT_EQ(lines[0], detachLine(P(a), 2));
        // The temporary copy lives on the stack: take its address from its
        // first line and check the rest against it.
        const QString prefix = "RefCount::RefCount(const RefCount&): ";
        ASSERT_TRUE(lines[1].startsWith(prefix));
        ASSERT_TRUE(lines[1].endsWith("(2)"));
        // The copy line ends in "(2)", three characters, so the temporary's address lies between
        // the prefix and those characters.
        const QString tmp = lines[1].mid(prefix.size(), lines[1].size() - prefix.size() - 3);
        auto sub = [&](QString s) { return s.replace("TMP", tmp); };
        EXPECT_EQ(lines[2], sub("RefCount::DESTROY(): TMP(2)"));
        EXPECT_EQ(lines[3], sub(QString::asprintf("RefCount::ASSIGN(const RefCount&): %p->TMP(2)", P(a))));
        EXPECT_EQ(lines[4], allocLine(5, 3, c));
        EXPECT_EQ(lines[5], sub("RefCount::DESTROY(): TMP(2)"));
        EXPECT_EQ(lines[6], sub("RefCount::~RefCount(): TMP"));

        // b keeps the old counter and planes, a gets new ones, and both counts drop to 1 with the
        // pixels unchanged.
        EXPECT_NE(a.count, oldCounter);
        EXPECT_EQ(*a.count, 1);
        EXPECT_EQ(b.count, oldCounter);
        EXPECT_EQ(*b.count, 1);
        EXPECT_NE(a.planes[0], oldPlane0);
        EXPECT_EQ(b.planes[0], oldPlane0);
        expectRowTables(a);
        EXPECT_EQ(pixels(a), before);
        EXPECT_EQ(pixels(b), before);

        // After the split, a write through one raster is not seen by the other.
        a.planes[0][0] = uchar(before[0] + 1);
        b.planes[0][1] = uchar(before[1] + 1);
        EXPECT_EQ(b.planes[0][0], before[0]);
        EXPECT_EQ(a.planes[0][1], before[1]);
    }
}

TEST(RasterSharing, DestroyOnAnExhaustedCounterWarns)
{
    MessageCapture log;
    RefCount rc;
    int* counter = rc.count;
    *counter = 0;
    log.take();
    // DESTROY on a zero count returns false, emits the assertion text as a warning and still
    // decrements the count to -1.
    EXPECT_FALSE(rc.DESTROY());
    EXPECT_EQ(log.warnings(),
              QStringList({"ASSERT: \"*count > 0\" in refcnt.h (25)"}));
    EXPECT_EQ(*counter, -1);
    // Give the destructor a counter of its own; it does not free it.
    *counter = 1;
    rc.DESTROY();
}

// ---------------------------------------------------------------------------
// Conversion from and to QImage

namespace {

struct Rgb {
    int r, g, b;
};

// px is read row by row, w pixels to a row.
QImage image32(int w, int h, const std::vector<Rgb>& px, QImage::Format f = QImage::Format_RGB32)
{
    QImage img(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb& p = px[size_t(y * w + x)];
            img.setPixel(x, y, qRgb(p.r, p.g, p.b));
        }
    return img;
}

void expectPlanes(const Raster& r, int c, const std::vector<Rgb>& px)
{
    ASSERT_EQ(r.c, c);
    expectRowTables(r);
    for (size_t i = 0; i < px.size(); ++i) {
        SCOPED_TRACE(i);
        // Plane 0 holds red, which for a grey pixel is its grey value; MONO rasters check only
        // this plane.
        EXPECT_EQ(r.planes[0][i], px[i].r);
        if (c != MONO) {
            EXPECT_EQ(r.planes[1][i], px[i].g);
            EXPECT_EQ(r.planes[2][i], px[i].b);
        }
    }
}

}  // namespace

TEST(RasterFromImage, GreyTestAndPlanesAcrossFormats)
{
    // The grey set has r = g = b everywhere. The colour set includes a single grey pixel among
    // coloured ones, which must still give COLOR.
    const std::vector<Rgb> grey{{0, 0, 0}, {40, 40, 40}, {128, 128, 128}, {255, 255, 255},
                                {7, 7, 7}, {200, 200, 200}};
    const std::vector<Rgb> colour{{10, 20, 30}, {40, 40, 40}, {255, 0, 0},
                                  {0, 255, 0},  {0, 0, 255},  {1, 2, 3}};
    struct Case {
        const char* name;
        QImage::Format format;
        const std::vector<Rgb>* px;
        int c;
    } cases[] = {
        {"grey RGB32", QImage::Format_RGB32, &grey, MONO},
        {"colour RGB32", QImage::Format_RGB32, &colour, COLOR},
        {"colour ARGB32", QImage::Format_ARGB32, &colour, COLOR},
        {"grey 8 bit", QImage::Format_Grayscale8, &grey, MONO},
        {"colour 24 bit", QImage::Format_RGB888, &colour, COLOR},
        {"colour RGBA byte order", QImage::Format_RGBA8888, &colour, COLOR},
        {"colour 16 bit", QImage::Format_RGB16, nullptr, COLOR},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        MessageCapture quiet;
        // The 16-bit case always starts from the colour set, and its expected values come from the
        // converted image itself.
        QImage img = image32(3, 2, t.px ? *t.px : colour).convertToFormat(t.format);
        ASSERT_EQ(img.format(), t.format);
        // 16-bit pixels cannot hold every 8-bit value: compare with what the
        // image itself holds.
        std::vector<Rgb> expected;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const QRgb v = img.pixel(x, y);
                expected.push_back({qRed(v), qGreen(v), qBlue(v)});
            }
        Raster r(img);
        EXPECT_EQ(r.w, 3);
        EXPECT_EQ(r.h, 2);
        expectPlanes(r, t.c, expected);
    }
}

TEST(RasterFromImage, PaletteAndOneBitImagesAreConverted)
{
    MessageCapture quiet;
    QImage indexed(4, 1, QImage::Format_Indexed8);
    // Palette pixels become their table colours, and this palette has a coloured entry, so the
    // result is COLOR.
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(10, 20, 30), qRgb(90, 90, 90)});
    const uchar idx[4] = {1, 0, 2, 1};
    for (int x = 0; x < 4; ++x)
        indexed.setPixel(x, 0, idx[x]);
    expectPlanes(Raster(indexed), COLOR, {{10, 20, 30}, {0, 0, 0}, {90, 90, 90}, {10, 20, 30}});

    QImage greyPalette = indexed;
    // The copy takes a palette of greys only, which makes the same pixels a MONO raster.
    greyPalette.setColorTable({qRgb(0, 0, 0), qRgb(50, 50, 50), qRgb(90, 90, 90)});
    expectPlanes(Raster(greyPalette), MONO, {{50, 50, 50}, {0, 0, 0}, {90, 90, 90}, {50, 50, 50}});

    QImage mono(9, 2, QImage::Format_Mono);  // 9 pixels: the rows end inside a byte
    // Index 0 is white and index 1 black, so only the last pixel of row 1, index 17, becomes 0.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    mono.setPixel(8, 1, 1);
    Raster r(mono);
    ASSERT_EQ(r.c, MONO);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(r.planes[0][i], i == 17 ? 0 : 255) << i;
}

TEST(RasterFromImage, AlphaIsIgnored)
{
    MessageCapture quiet;
    QImage img(2, 1, QImage::Format_ARGB32);
    // A fully transparent pixel still gives its stored colour: alpha plays no part.
    img.setPixel(0, 0, qRgba(10, 20, 30, 0));
    img.setPixel(1, 0, qRgba(50, 50, 50, 128));
    expectPlanes(Raster(img), COLOR, {{10, 20, 30}, {50, 50, 50}});
    // Premultiplied pixels are read as the colour they stand for.
    img.setPixel(0, 0, qRgba(10, 20, 30, 255));
    // In the premultiplied copy, pixel 1 at alpha 128 is stored at about half its value; the
    // raster must recover about 50, within 1 for rounding.
    QImage pre = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Raster rp(pre);
    ASSERT_EQ(rp.c, COLOR);
    EXPECT_NEAR(rp.planes[0][1], 50, 1);
    EXPECT_NEAR(rp.planes[1][1], 50, 1);
}

TEST(RasterFromImage, PaddedScanLinesAreReadRowByRow)
{
    MessageCapture quiet;
    // Rows of 3 pixels in lines of 5 words; the padding holds a colour that
    // must not appear in the raster.
    const int w = 3, h = 3, stride = 5;
    // The padding words hold (1, 2, 3), which is not grey, so if any were read, the raster would
    // come out as COLOR.
    std::vector<quint32> data(size_t(stride * h), qRgb(1, 2, 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            data[size_t(y * stride + x)] = qRgb(10 * y + x, 10 * y + x, 10 * y + x);
    // The image reads rows of 5 * 4 = 20 bytes directly from data without copying it, so data must
    // outlive img.
    QImage img(reinterpret_cast<const uchar*>(data.data()), w, h, stride * 4,
               QImage::Format_RGB32);
    Raster r(img);
    ASSERT_EQ(r.c, MONO);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(r.rowTables[0][y][x], 10 * y + x);
}

TEST(RasterFromImage, NullImageGivesEmptyRaster)
{
    MessageCapture log;
    // Braces are needed because "Raster r(QImage())" would declare a function.
    Raster r{QImage()};
    EXPECT_EQ(r.w, 0);
    EXPECT_EQ(r.h, 0);
    EXPECT_EQ(r.c, MONO);
    // A null image still traces a 0 x 0 MONO allocation.
    EXPECT_EQ(log.take(), QStringList({ctorLine(r), allocLine(0, 0, MONO)}));
    EXPECT_TRUE(r.toQImage().isNull());
}

TEST(RasterToImage, OpaqueGreyOrRgb)
{
    MessageCapture quiet;
    Raster grey(MONO, 2, 1);
    grey.planes[0][0] = 40;
    grey.planes[0][1] = 255;
    QImage g = grey.toQImage();
    ASSERT_EQ(g.size(), QSize(2, 1));
    EXPECT_EQ(g.depth(), 32);
    EXPECT_EQ(g.format(), QImage::Format_RGB32);
    // An opaque grey pixel: 40 is 0x28 in each of red, green and blue.
    EXPECT_EQ(g.pixel(0, 0), 0xff282828u);
    EXPECT_EQ(g.pixel(1, 0), 0xffffffffu);

    // HSI planes are written out as red, green and blue just as COLOR planes are, with no
    // conversion.
    for (int c : {int(COLOR), int(HSI)}) {
        SCOPED_TRACE(c);
        Raster col(c, 1, 2);
        const uchar v[2][3] = {{10, 20, 30}, {255, 0, 128}};
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k)
                col.planes[k][i] = v[i][k];
        QImage img = col.toQImage();
        ASSERT_EQ(img.size(), QSize(1, 2));
        EXPECT_EQ(img.pixel(0, 0), qRgba(10, 20, 30, 255));
        EXPECT_EQ(img.pixel(0, 1), qRgba(255, 0, 128, 255));
    }
}

TEST(RasterToImage, RoundTripKeepsPixelsAndNeedsNoRaster)
{
    MessageCapture quiet;
    const std::vector<Rgb> colour{{10, 20, 30}, {0, 0, 0}, {255, 254, 253}, {9, 9, 9}};
    QImage copy;
    {
        Raster r(image32(2, 2, colour));
        // The raster is destroyed at the end of this block, before the copy is read.
        copy = r.toQImage();
    }
    // The image owns its data: it outlives the raster.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(copy.pixel(i % 2, i / 2), qRgb(colour[size_t(i)].r, colour[size_t(i)].g,
                                                 colour[size_t(i)].b))
            << i;
}
