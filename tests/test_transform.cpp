/*
 * Tests for the raster transforms: the per-pixel hook walks of ScalarTransform, Grayscale,
 * RGBToHSI, ExtractChannel and ConvolutionTransform, including how each treats shared planes (the
 * `count` holder counter) and mismatched rasters. Helpers build small rasters with known bytes, so
 * each result can be checked against a value worked out by hand. The fixture's MessageCapture
 * collects the trace and warnings. Tests call `take()` to drop lines logged while the inputs were
 * built, before the step under test. Death tests check that entry points a class does not provide
 * end the process with SIGABRT.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "imgtransform.h"
#include "message_capture.h"

namespace {

// Plain int triple so EXPECT_EQ can compare a pixel read from three planes with an expected
// colour.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Lets gtest print a mismatching pixel as (r, g, b) instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Rgb& p)
{
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// Writes px.size() entries into each of the first three planes, so px must not hold more than w*h
// pixels. Entry i is row i / w, column i % w, as the row-table checks below rely on.
std::unique_ptr<Raster> colourRaster(int c, int w, int h, const std::vector<Rgb>& px)
{
    auto r = std::make_unique<Raster>(c, w, h);
    for (size_t i = 0; i < px.size(); ++i) {
        r->planes[0][i] = uchar(px[i].r);
        r->planes[1][i] = uchar(px[i].g);
        r->planes[2][i] = uchar(px[i].b);
    }
    return r;
}

// Byte i is seed + 5*i cut to a uchar, so values wrap. For example, seed 0 reaches 255 at i = 51,
// and i = 52 gives 4.
std::unique_ptr<Raster> greyRaster(int w, int h, int seed = 0)
{
    auto r = std::make_unique<Raster>(MONO, w, h);
    for (int i = 0; i < w * h; ++i)
        r->planes[0][i] = uchar(seed + 5 * i);
    return r;
}

// Reads index i of planes 0 to 2, so it is used only on colour or HSI rasters; a grey raster has
// no plane 1.
Rgb pixel(const Raster& r, size_t i)
{
    return {r.planes[0][i], r.planes[1][i], r.planes[2][i]};
}

// Copies all w*h bytes of plane k so whole planes can be compared with one EXPECT_EQ.
std::vector<uchar> plane(const Raster& r, int k)
{
    return std::vector<uchar>(r.planes[k], r.planes[k] + r.w * r.h);
}

// Every test keeps the raster trace off the error stream and can look at the
// warnings.
class Transforms : public ::testing::Test {
protected:
    // Tests call `take()` to discard lines logged so far and `warnings()` to read the warnings
    // since then.
    MessageCapture log;
};

// Six pixels fill a 3x2 raster. The 0 and 255 entries make the hooks' offsets wrap, e.g. 255 + 100
// becomes 99.
const std::vector<Rgb> sample{{10, 20, 31}, {0, 0, 0}, {255, 255, 255}, {1, 2, 3},
                              {200, 100, 50}, {7, 7, 7}};

// Hooks whose results tell which hook ran and with which arguments.
class Probe : public ScalarTransform {
public:
    // Each output takes a different input plus a different offset, so a swapped argument or
    // destination shows as a wrong byte.
    void mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2) override
    {
        *d0 = s2;
        *d1 = uchar(s0 + 1);
        *d2 = uchar(s1 + 2);
    }
    // Distinct offsets per plane tell the in-place colour hook from the two-raster one.
    void mapColorInPlace(uchar* p0, uchar* p1, uchar* p2) override
    {
        *p0 = uchar(*p0 + 100);
        *p1 = uchar(*p1 + 101);
        *p2 = uchar(*p2 + 102);
    }
    // The grey hooks differ from each other and from the colour ones, so the test sees which walk
    // ran.
    void mapGray(uchar* d, uchar s) override { *d = uchar(255 - s); }
    void mapGrayInPlace(uchar* p) override { *p = uchar(*p + 50); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The per-pixel walks

TEST_F(Transforms, WalksCallTheHookOfTheColourSpace)
{
    // COLOR and HSI both use the colour hooks. sample[0] (10, 20, 31) becomes (110, 121, 133) in
    // place and (31, 11, 22) when written to a destination.
    Probe probe;
    for (int c : {int(COLOR), int(HSI)}) {
        SCOPED_TRACE(c);
        auto r = colourRaster(c, 3, 2, sample);
        probe.apply(*r);
        for (size_t i = 0; i < sample.size(); ++i)
            EXPECT_EQ(pixel(*r, i), (Rgb{uchar(sample[i].r + 100), uchar(sample[i].g + 101),
                                         uchar(sample[i].b + 102)}));

        auto src = colourRaster(c, 3, 2, sample);
        Raster dst(c, 3, 2);
        probe.apply(dst, *src);
        for (size_t i = 0; i < sample.size(); ++i)
            EXPECT_EQ(pixel(dst, i), (Rgb{sample[i].b, uchar(sample[i].r + 1),
                                          uchar(sample[i].g + 2)}));
        EXPECT_EQ(pixel(*src, 0), sample[0]);  // the source stays
    }

    // The grey raster is changed in place first, so the destination check reads the already raised
    // bytes: byte 0 goes 0 → 50, and the destination gets 255 − 50 = 205.
    auto g = greyRaster(4, 3);
    const std::vector<uchar> before = plane(*g, 0);
    probe.apply(*g);
    Raster dst(MONO, 4, 3);
    probe.apply(dst, *g);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(g->planes[0][i], uchar(before[i] + 50));
        EXPECT_EQ(dst.planes[0][i], uchar(255 - g->planes[0][i]));
    }
    EXPECT_TRUE(log.warnings().isEmpty());
}

TEST_F(Transforms, WalkOnAMismatchedPairWarnsAndLeavesTheDestination)
{
    // Each case differs from the 3x2 colour source in width, height or colour space, or is empty.
    struct Case {
        const char* name;
        int dc, dw, dh;
    } cases[] = {
        {"narrower", COLOR, 2, 2}, {"wider", COLOR, 5, 2},   {"taller", COLOR, 3, 4},
        {"grey", MONO, 3, 2},      {"grey, larger", MONO, 9, 9}, {"empty", COLOR, 0, 0},
    };
    Probe probe;
    auto src = colourRaster(COLOR, 3, 2, sample);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Raster dst(t.dc, t.dw, t.dh);
        // A grey raster has one plane, the others three. Every plane is prefilled with 0xAB so any
        // write would show.
        const int planes = t.dc == MONO ? 1 : 3;
        for (int k = 0; k < planes; ++k)
            std::fill(dst.planes[k], dst.planes[k] + t.dw * t.dh, uchar(0xAB));
        // Drops the trace from building the rasters, so exactly the one size warning is expected.
        log.take();
        probe.apply(dst, *src);
        EXPECT_EQ(log.warnings(),
                  QStringList({"ASSERT: \"dst.w == src.w && dst.h == src.h && dst.c == src.c\""
                               " in imgtransform.cpp (18)"}));
        for (int k = 0; k < planes; ++k)
            EXPECT_EQ(plane(dst, k), std::vector<uchar>(size_t(t.dw * t.dh), 0xAB)) << k;
    }
}

// ---------------------------------------------------------------------------
// Entry points and hooks a class lacks end the process

using TransformsDeathTest = Transforms;

TEST_F(TransformsDeathTest, MissingEntryPointsAndHooksAbort)
{
    // Provides only convolveAt, so the in-place form, which has no hook behind it, is the call
    // that aborts.
    struct Counting : ConvolutionTransform {
        Counting() : ConvolutionTransform(3, 3) {}
        uchar convolveAt(int, int) override { return 0; }
    };
    // Each lambda builds its own rasters and calls a form the class leaves undefined, e.g.
    // RGBToHSI on a grey raster or ExtractChannel in place.
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"Transform in place", [] { Raster r(MONO, 2, 2); Transform().apply(r); }},
        {"Transform source to destination",
         [] { Raster a(MONO, 2, 2), b(MONO, 2, 2); Transform().apply(a, b); }},
        {"ScalarTransform colour in place",
         [] { Raster r(COLOR, 2, 2); ScalarTransform().apply(r); }},
        {"ScalarTransform colour to destination",
         [] { Raster a(COLOR, 2, 2), b(COLOR, 2, 2); ScalarTransform().apply(a, b); }},
        {"ScalarTransform grey in place", [] { Raster r(MONO, 2, 2); ScalarTransform().apply(r); }},
        {"ScalarTransform grey to destination",
         [] { Raster a(MONO, 2, 2), b(MONO, 2, 2); ScalarTransform().apply(a, b); }},
        {"RGBToHSI grey in place", [] { Raster r(MONO, 2, 2); RGBToHSI().apply(r); }},
        {"RGBToHSI grey to destination",
         [] { Raster a(MONO, 2, 2), b(MONO, 2, 2); RGBToHSI().apply(a, b); }},
        {"ExtractChannel in place", [] { Raster r(COLOR, 2, 2); ExtractChannel(1).apply(r); }},
        {"ConvolutionTransform in place", [] { Raster r(MONO, 4, 4); Counting().apply(r); }},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.first);
        // abort() says nothing; what tells it from any other death is the signal.
        EXPECT_EXIT(t.second(), ::testing::KilledBySignal(SIGABRT), "");
    }
}

// ---------------------------------------------------------------------------
// Grayscale

TEST_F(Transforms, GrayscaleInPlaceByColourSpace)
{
    // Colour: truncated mean.
    auto col = colourRaster(COLOR, 3, 2, sample);
    // The truncated mean of sample: (10+20+31)/3 = 20, (200+100+50)/3 = 116, (1+2+3)/3 = 2.
    Grayscale().apply(*col);
    EXPECT_EQ(col->c, MONO);
    EXPECT_EQ(plane(*col, 0), (std::vector<uchar>{20, 0, 255, 2, 116, 7}));
    EXPECT_EQ(col->planes[1], nullptr);
    EXPECT_EQ(col->planes[2], nullptr);
    // The row table must point into the remaining plane: row 1 of a width-3 raster starts 3 bytes
    // in.
    ASSERT_NE(col->rowTables[0], nullptr);
    EXPECT_EQ(col->rowTables[0][1], col->planes[0] + 3);

    // HSI: plane 0 takes the intensity plane.
    auto hsi = colourRaster(HSI, 3, 2, sample);
    // The intensity plane is plane 2 here, so the result is the sample's third components.
    Grayscale().apply(*hsi);
    EXPECT_EQ(hsi->c, MONO);
    EXPECT_EQ(plane(*hsi, 0), (std::vector<uchar>{31, 0, 255, 3, 50, 7}));
    EXPECT_EQ(hsi->planes[1], nullptr);
    EXPECT_EQ(hsi->planes[2], nullptr);

    // Grey: unchanged.
    auto grey = greyRaster(3, 2, 4);
    const std::vector<uchar> before = plane(*grey, 0);
    // A grey raster keeps its plane buffer; no reallocation takes place.
    uchar* p = grey->planes[0];
    Grayscale().apply(*grey);
    EXPECT_EQ(grey->c, MONO);
    EXPECT_EQ(grey->planes[0], p);
    EXPECT_EQ(plane(*grey, 0), before);
    EXPECT_TRUE(log.warnings().isEmpty());
}

TEST_F(Transforms, GrayscaleSourceToDestination)
{
    struct Case {
        const char* name;
        int srcC;
        std::vector<uchar> expected;
    } cases[] = {
        {"colour", COLOR, {20, 0, 255, 2, 116, 7}},
        {"HSI", HSI, {31, 0, 255, 3, 50, 7}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        auto src = colourRaster(t.srcC, 3, 2, sample);
        // The destination starts as a colour raster and must end grey, with planes 1 and 2
        // released and the source untouched.
        Raster dst(COLOR, 3, 2);
        Grayscale().apply(dst, *src);
        EXPECT_EQ(dst.c, MONO);
        EXPECT_EQ(dst.planes[1], nullptr);
        EXPECT_EQ(dst.planes[2], nullptr);
        EXPECT_EQ(plane(dst, 0), t.expected);
        EXPECT_EQ(src->c, t.srcC);
        EXPECT_EQ(pixel(*src, 0), sample[0]);
    }
    // A grey source is copied as it is.
    auto grey = greyRaster(3, 2, 9);
    Raster dst(MONO, 3, 2);
    Grayscale().apply(dst, *grey);
    EXPECT_EQ(plane(dst, 0), plane(*grey, 0));
}

TEST_F(Transforms, GrayscaleLeavesOtherHoldersIntact)
{
    // Freeing planes 1 and 2 of a raster that shares them would leave every
    // other holder with freed planes: the raster gets its own first.
    auto a = colourRaster(COLOR, 3, 2, sample);
    // The copy shares a's planes. Both counts of 1 afterwards show that a got its own planes and b
    // kept the originals.
    Raster b(*a);
    Grayscale().apply(*a);
    EXPECT_EQ(*a->count, 1);
    EXPECT_EQ(*b.count, 1);
    EXPECT_EQ(b.c, COLOR);
    for (size_t i = 0; i < sample.size(); ++i)
        EXPECT_EQ(pixel(b, i), sample[i]);
    EXPECT_EQ(plane(*a, 0)[0], 20);
    // With a gone, b is the only holder; reading all three planes through toQImage shows they are
    // still allocated.
    a.reset();
    QImage img = b.toQImage();  // reads all of b's planes
    EXPECT_EQ(img.pixel(0, 0), qRgb(10, 20, 31));

    // The destination form too.
    auto src = colourRaster(COLOR, 3, 2, sample);
    auto dst = colourRaster(COLOR, 3, 2, std::vector<Rgb>(6, Rgb{1, 2, 3}));
    Raster other(*dst);
    Grayscale().apply(*dst, *src);
    EXPECT_EQ(plane(*dst, 0)[0], 20);
    EXPECT_EQ(other.c, COLOR);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(pixel(other, i), (Rgb{1, 2, 3}));

    // A destination that shares the source's planes.
    auto s2 = colourRaster(COLOR, 3, 2, sample);
    // The destination shares the source's planes, so writing the grey result must not reach the
    // source's bytes.
    Raster d2(*s2);
    Grayscale().apply(d2, *s2);
    EXPECT_EQ(plane(d2, 0)[0], 20);
    EXPECT_EQ(s2->c, COLOR);
    EXPECT_EQ(pixel(*s2, 0), sample[0]);
}

TEST_F(Transforms, GrayscaleOnASoleHolderMakesNoSplit)
{
    // The pipelines' case: no copy of the planes, no extra trace line.
    auto a = colourRaster(COLOR, 3, 2, sample);
    uchar* p0 = a->planes[0];
    // Drops the construction trace so that any line logged by a split would show in the next
    // take().
    log.take();
    Grayscale().apply(*a);
    // As sole holder, a keeps its plane 0 buffer and takes the mean in it.
    EXPECT_EQ(a->planes[0], p0);
    EXPECT_EQ(log.take(), QStringList());
}

// ---------------------------------------------------------------------------
// RGBToHSI

TEST_F(Transforms, RGBToHSIValues)
{
    // Hue, saturation and intensity each span 0..255. The rows show red at hue 0, green at 85 and
    // blue at 169. Greys get hue and saturation 0.
    struct Case {
        Rgb in;
        Rgb hsi;
    } cases[] = {
        {{255, 0, 0}, {0, 255, 85}},      {{0, 255, 0}, {85, 255, 85}},
        {{0, 0, 255}, {169, 255, 85}},    {{255, 255, 0}, {42, 255, 170}},
        {{255, 255, 255}, {0, 0, 255}},   {{128, 128, 128}, {0, 0, 128}},
        {{0, 0, 0}, {0, 0, 0}},           {{255, 0, 255}, {212, 255, 170}},
        {{0, 255, 255}, {127, 255, 170}}, {{10, 20, 31}, {149, 129, 20}},
        {{200, 100, 50}, {13, 145, 116}}, {{50, 100, 200}, {156, 145, 116}},
        {{1, 0, 0}, {0, 255, 0}},
        // saturation on an integer step: decided by the single-precision 1/3
        {{1, 1, 3}, {169, 102, 1}},       {{1, 5, 3}, {106, 170, 3}},
        {{1, 24, 128}, {163, 250, 51}},
    };
    std::vector<Rgb> in;
    for (const Case& t : cases)
        in.push_back(t.in);
    const int n = int(in.size());

    // The same pixels run as one row in place and as one column to a destination, so both walks
    // and both shapes are covered.
    auto r = colourRaster(COLOR, n, 1, in);
    RGBToHSI().apply(*r);
    EXPECT_EQ(r->c, HSI);

    auto src = colourRaster(COLOR, 1, n, in);
    Raster dst(COLOR, 1, n);
    RGBToHSI().apply(dst, *src);
    EXPECT_EQ(dst.c, HSI);
    EXPECT_EQ(src->c, COLOR);

    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(::testing::PrintToString(cases[i].in));
        EXPECT_EQ(pixel(*r, size_t(i)), cases[i].hsi);
        EXPECT_EQ(pixel(dst, size_t(i)), cases[i].hsi);
    }
    EXPECT_TRUE(log.warnings().isEmpty());
}

TEST_F(Transforms, HSIShowsAsRgbAndGreysToIntensity)
{
    // toQImage shows the three HSI planes as if they were RGB, so blue reads back as (169, 255,
    // 85); Grayscale then keeps the intensity, 85.
    auto r = colourRaster(COLOR, 1, 1, {{0, 0, 255}});
    RGBToHSI().apply(*r);
    EXPECT_EQ(r->toQImage().pixel(0, 0), qRgb(169, 255, 85));
    Grayscale().apply(*r);
    EXPECT_EQ(r->c, MONO);
    EXPECT_EQ(r->planes[0][0], 85);
}

// ---------------------------------------------------------------------------
// ExtractChannel

TEST_F(Transforms, ExtractChannelIsAViewOfOnePlane)
{
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        auto src = colourRaster(COLOR, 3, 2, sample);
        // The 1x1 grey start shows that apply gives the view the source's size instead of keeping
        // its own.
        Raster view(MONO, 1, 1);
        ExtractChannel(channel).apply(view, *src);
        EXPECT_TRUE(log.warnings().isEmpty());
        EXPECT_EQ(view.c, MONO);
        EXPECT_EQ(view.w, 3);
        EXPECT_EQ(view.h, 2);
        // The view shares the source's holder counter, which counts 2 while both live, and points
        // at the chosen plane and its row table.
        EXPECT_EQ(view.count, src->count);
        EXPECT_EQ(*src->count, 2);
        EXPECT_EQ(view.planes[0], src->planes[channel]);
        EXPECT_EQ(view.rowTables[0], src->rowTables[channel]);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const Rgb& p = sample[size_t(y * 3 + x)];
                EXPECT_EQ(view.rowTables[0][y][x], channel == 0 ? p.r : channel == 1 ? p.g : p.b);
            }
        // Writes go both ways.
        view.rowTables[0][1][2] = 77;
        EXPECT_EQ(src->planes[channel][5], 77);
        src->planes[channel][0] = 66;
        EXPECT_EQ(view.planes[0][0], 66);
        // The source is unchanged otherwise.
        EXPECT_EQ(src->c, COLOR);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(src->rowTables[k][1], src->planes[k] + 3);
        // Shown, the view is the channel as grey.
        EXPECT_EQ(view.toQImage().pixel(2, 1), qRgb(77, 77, 77));
    }
}

TEST_F(Transforms, ExtractChannelBuffersFreedOnceInEitherOrder)
{
    // Run under the address sanitizer, a buffer freed twice, freed while in
    // use or never freed fails this test.
    for (bool sourceFirst : {true, false}) {
        for (int channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(::testing::Message() << (sourceFirst ? "source first" : "view first")
                                              << ", channel " << channel);
            // Bytes are (1, 2, 3) everywhere, so the survivor's value tells which plane it holds.
            auto src = colourRaster(COLOR, 4, 3, std::vector<Rgb>(12, Rgb{1, 2, 3}));
            auto view = std::make_unique<Raster>(MONO, 2, 2);
            ExtractChannel(channel).apply(*view, *src);
            log.take();
            std::unique_ptr<Raster>& first = sourceFirst ? src : view;
            std::unique_ptr<Raster>& last = sourceFirst ? view : src;
            first.reset();
            // While the other holder lives, releasing one must not free the buffers.
            EXPECT_FALSE(log.take().join('\n').contains("dealloc"));
            // The survivor still reads and writes its pixels.
            for (int i = 0; i < 12; ++i)
                last->planes[0][i] = uchar(last->planes[0][i] + 1);
            const QRgb shown = last->toQImage().pixel(3, 2);
            // If the view survives, it holds channel c with value c + 1, raised to c + 2. If the
            // source survives, its red plane goes 1 → 2 and the others stay (2, 3).
            if (sourceFirst)
                EXPECT_EQ(shown, qRgb(2 + channel, 2 + channel, 2 + channel));
            else
                EXPECT_EQ(shown, qRgb(2, 2, 3));
            last.reset();
            const QStringList lines = log.take();
            // The last holder frees the buffers exactly once.
            EXPECT_EQ(lines.filter("Raster::dealloc()").size(), 1);
        }
    }
}

TEST_F(Transforms, ExtractChannelViewSurvivesShrinkingAndSplitting)
{
    // Grayscale on the view would free planes it shares with the source.
    auto src = colourRaster(COLOR, 3, 2, sample);
    Raster view(MONO, 1, 1);
    ExtractChannel(2).apply(view, *src);
    // The view shares the source's planes, so Grayscale must first give it its own copy. Its plane
    // pointer then differs, and the source's count drops back to 1.
    Grayscale().apply(view);
    EXPECT_EQ(view.c, MONO);
    EXPECT_EQ(plane(view, 0), (std::vector<uchar>{31, 0, 255, 3, 50, 7}));
    EXPECT_NE(view.planes[0], src->planes[2]);
    EXPECT_EQ(*src->count, 1);
    for (size_t i = 0; i < sample.size(); ++i)
        EXPECT_EQ(pixel(*src, i), sample[i]);

    // A split view keeps the channel's pixels.
    Raster view2(MONO, 1, 1);
    ExtractChannel(1).apply(view2, *src);
    // After detach, the view owns a copy equal to the green plane. A write to it leaves the
    // source's 20 in place.
    view2.detach();
    EXPECT_EQ(*src->count, 1);
    EXPECT_EQ(plane(view2, 0), plane(*src, 1));
    view2.planes[0][0] = 99;
    EXPECT_EQ(src->planes[1][0], sample[0].g);
}

TEST_F(Transforms, ExtractChannelOfAGreySourceWarnsAndShares)
{
    auto grey = greyRaster(3, 2, 1);
    // Out-of-range channels 3 and −1 are included: on a grey source every channel warns and shares
    // plane 0.
    for (int channel : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(channel);
        log.take();
        Raster view(MONO, 1, 1);
        ExtractChannel(channel).apply(view, *grey);
        EXPECT_EQ(log.warnings(), QStringList({"ASSERT: \"src.c != MONO\" in imgtransform.cpp (90)"}));
        EXPECT_EQ(view.planes[0], grey->planes[0]);
        EXPECT_EQ(view.c, MONO);
        EXPECT_EQ(view.planes[1], nullptr);
    }
    // A channel that does not exist, on a colour source, gives a plain share.
    auto col = colourRaster(COLOR, 3, 2, sample);
    Raster view(MONO, 1, 1);
    // Channel 7 matches no plane of a colour source, and the view falls back to sharing plane 0.
    ExtractChannel(7).apply(view, *col);
    EXPECT_EQ(view.planes[0], col->planes[0]);
}

// ---------------------------------------------------------------------------
// ConvolutionTransform

namespace {

// Records every position asked for and returns a value derived from the
// source, so the test sees both where it ran and what it read.
class Recorder : public ConvolutionTransform {
public:
    using ConvolutionTransform::ConvolutionTransform;
    // Kept in call order with duplicates, so a position computed twice shows in the size check.
    std::vector<std::pair<int, int>> calls;
    // Checks that src is set and the position lies inside the source. Returns the source byte plus
    // 1, so each written byte can be traced to its read.
    uchar convolveAt(int row, int col) override
    {
        calls.emplace_back(row, col);
        EXPECT_NE(src, nullptr);
        EXPECT_GE(row, 0);
        EXPECT_GE(col, 0);
        EXPECT_LT(row, src->h);
        EXPECT_LT(col, src->w);
        return uchar(src->rowTables[0][row][col] + 1);
    }
};

}  // namespace

TEST_F(Transforms, ConvolutionComputesInsideAndLeavesTheRingZero)
{
    struct Case {
        int kh, kw, w, h;
        // Rows kh/2 to h−1−kh/2 are computed, columns likewise. For example, a 4x2 kernel on a 6x7
        // raster gives rows 2 to 4 and columns 1 to 4. With a 7x7 kernel on 4x4 the range is
        // empty.
        int firstRow, lastRow, firstCol, lastCol;  // computed, inclusive
    } cases[] = {
        {3, 5, 10, 8, 1, 6, 2, 7},
        {1, 1, 10, 8, 0, 7, 0, 9},
        {4, 2, 6, 7, 2, 4, 1, 4},
        {7, 7, 4, 4, 3, 0, 3, 0},  // kernel larger than the raster: nothing
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.kh << "x" << t.kw << " on " << t.w << "x" << t.h);
        auto src = greyRaster(t.w, t.h, 3);
        Raster dst(MONO, t.w, t.h);
        // Prefilled with 0xEE, so the zero check shows that apply writes zero to every pixel
        // outside the inner area.
        std::fill(dst.planes[0], dst.planes[0] + t.w * t.h, uchar(0xEE));
        Recorder conv(t.kh, t.kw);
        conv.apply(dst, *src);
        // After apply, src still points at the source raster.
        EXPECT_EQ(conv.src, src.get());
        std::set<std::pair<int, int>> seen;
        for (int i = 0; i < t.h; ++i)
            for (int j = 0; j < t.w; ++j) {
                const bool inside =
                    i >= t.firstRow && i <= t.lastRow && j >= t.firstCol && j <= t.lastCol;
                if (inside)
                    seen.insert({i, j});
                EXPECT_EQ(dst.rowTables[0][i][j], inside ? uchar(src->rowTables[0][i][j] + 1) : 0)
                    << i << "," << j;
            }
        // Equal size and equal sets together mean each inner position was asked for exactly once
        // and no other was.
        EXPECT_EQ(conv.calls.size(), seen.size());
        const std::set<std::pair<int, int>> called(conv.calls.begin(), conv.calls.end());
        EXPECT_EQ(called, seen);
    }
    EXPECT_TRUE(log.warnings().isEmpty());
}

TEST_F(Transforms, ConvolutionWarningsAndMismatchedSizes)
{
    // A colour source and a size mismatch each give their own warning, in that order when both
    // apply.
    const QString colourWarning = "ASSERT: \"_src.c == MONO\" in imgtransform.cpp (100)";
    const QString sizeWarning =
        "ASSERT: \"dst.w == _src.w && dst.h == _src.h && dst.c == _src.c\" in imgtransform.cpp (101)";
    struct Case {
        const char* name;
        int sc, sw, sh, dc, dw, dh;
        QStringList warnings;
    } cases[] = {
        {"colour source", COLOR, 6, 5, COLOR, 6, 5, {colourWarning}},
        {"colour source, grey destination", COLOR, 6, 5, MONO, 6, 5,
         {colourWarning, sizeWarning}},
        {"smaller destination", MONO, 8, 7, MONO, 4, 3, {sizeWarning}},
        {"larger destination", MONO, 4, 3, MONO, 8, 7, {sizeWarning}},
        {"wider, shorter destination", MONO, 5, 9, MONO, 9, 2, {sizeWarning}},
        {"empty destination", MONO, 5, 5, MONO, 0, 0, {sizeWarning}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Raster src(t.sc, t.sw, t.sh);
        // Only plane 0 is filled, and only plane 0 is read, so every computed byte is 10 + 1 = 11.
        std::fill(src.planes[0], src.planes[0] + t.sw * t.sh, uchar(10));
        Raster dst(t.dc, t.dw, t.dh);
        std::fill(dst.planes[0], dst.planes[0] + t.dw * t.dh, uchar(0xEE));
        log.take();
        Recorder conv(3, 3);
        conv.apply(dst, src);
        EXPECT_EQ(log.warnings(), t.warnings);
        // Written only where both rasters have an inner pixel, zero elsewhere.
        for (int i = 0; i < t.dh; ++i)
            for (int j = 0; j < t.dw; ++j) {
                // A pixel is written only inside both the destination and the source's inner area.
                // A 4x3 destination from an 8x7 source gets 11 at rows 1–2, columns 1–3, and zero
                // elsewhere.
                const bool inside = i >= 1 && j >= 1 && i < t.sh - 1 && j < t.sw - 1;
                EXPECT_EQ(dst.rowTables[0][i][j], inside ? 11 : 0) << i << "," << j;
            }
    }
}
