// Colour segmentation through "nwork-16" and the recolouring of classes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <string>
#include <vector>

#include <unistd.h>

#include "imgtransform.h"

namespace {

// Warning texts gathered by collect(); the vector is global, so SetUp and each loop case clear it
// before the call under test, and the tests then check it is empty or compare its first entry.
std::vector<std::string> warnings;
// Records only QtWarningMsg messages; every other message type is dropped. The core's failing
// assertions arrive here as warnings.
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtWarningMsg)
        warnings.push_back(msg.toStdString());
}

// The exact first warning expected when a network does not suit the mode: 272 neurons for
// CLASSIFY, or a mode that is neither CLASSIFY nor QUANTIZE.
const std::string networkAssertion =
    "ASSERT: \"(mode == CLASSIFY && nwsize-1 <= PIXEL_MAX) || mode == QUANTIZE\" in "
    "imgtransform.h (195)";

struct Rgb {
    int r, g, b;
};

// The tones of the shipped network, class k = neuron k.
const Rgb palette[16] = {
    {0, 0, 0},       {45, 45, 45},    {40, 50, 60},    {70, 70, 75},
    {135, 190, 235}, {65, 55, 45},    {225, 180, 150}, {95, 100, 105},
    {190, 190, 190}, {250, 250, 250}, {90, 170, 80},   {230, 210, 140},
    {200, 60, 50},   {240, 150, 50},  {170, 220, 230}, {240, 225, 210},
};

// Builds a row-major COLOR raster whose planes 0, 1 and 2 take the r, g and b of each pixel;
// callers pass a pixel count that is a multiple of w.
Raster colourRaster(const std::vector<Rgb>& pixels, int w)
{
    // Integer division, e.g. 16 palette pixels with w 4 give h 4.
    const int h = (int)pixels.size() / w;
    Raster r(COLOR, w, h);
    for (size_t i = 0; i < pixels.size(); ++i) {
        r.planes[0][i] = (uchar)pixels[i].r;
        r.planes[1][i] = (uchar)pixels[i].g;
        r.planes[2][i] = (uchar)pixels[i].b;
    }
    return r;
}

// The one-plane counterpart of colourRaster, used for grey inputs and recolouring checks.
Raster monoRaster(const std::vector<int>& pixels, int w)
{
    const int h = (int)pixels.size() / w;
    Raster r(MONO, w, h);
    for (size_t i = 0; i < pixels.size(); ++i)
        r.planes[0][i] = (uchar)pixels[i];
    return r;
}

// Copies the w*h bytes of plane k into ints, so EXPECT_EQ compares with int vectors and prints
// failing values as numbers.
std::vector<int> plane(const Raster& r, int k)
{
    return std::vector<int>(r.planes[k], r.planes[k] + r.w * r.h);
}

// Every test runs in a working directory of its own, where "nwork-16" is
// whatever the test puts there.
class SegmentationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString previousDir;
    QtMessageHandler previousHandler = nullptr;

    // NetworkSegmentation opens "nwork-16" by a relative name, so changing into the fresh
    // temporary directory makes it read exactly what the test wrote there, or nothing.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previousDir = QDir::currentPath();
        // chdir changes the whole process; TearDown moves back so later suites see the original
        // directory.
        ASSERT_EQ(::chdir(dir.path().toLocal8Bit().constData()), 0);
        warnings.clear();
        // Installed after the clear, and the previous handler is kept for TearDown to put back.
        previousHandler = qInstallMessageHandler(collect);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        ASSERT_EQ(::chdir(previousDir.toLocal8Bit().constData()), 0);
    }

    // Writes a rows×cols network of dim weights; for each given tone, the first three weights of
    // neuron k become its r, g, b divided by 255, and the other neurons keep what the constructor
    // gave them. Tones need dim of at least 3.
    static void writeNetwork(int rows, int cols, int dim, const std::vector<Rgb>& tones = {})
    {
        KohonenNetwork net(rows, cols, dim, 0.1f, 1, 1000, 1000);
        for (size_t k = 0; k < tones.size() && k < net.neurons.size(); ++k) {
            net.neurons[k].weights[0] = tones[k].r / 255.0f;
            net.neurons[k].weights[1] = tones[k].g / 255.0f;
            net.neurons[k].weights[2] = tones[k].b / 255.0f;
        }
        // An ASSERT inside a helper returns only from the helper, so the calling test goes on
        // after a failed write.
        ASSERT_TRUE(net.write("nwork-16"));
    }
    // Sixteen neurons in a 4×4 grid, neuron k holding palette[k].
    static void writePalette() { writeNetwork(4, 4, 3, std::vector<Rgb>(palette, palette + 16)); }
};

}  // namespace

// ---------------------------------------------------------------- recolouring

TEST(DangerousClasses, AreZeroToThreeFiveAndSeven)
{
    // Classes 0 to 3, 5 and 7 are flagged; all others are 0.
    const uchar expected[16] = {1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(dangerousClasses[k], expected[k]) << k;
}

TEST_F(SegmentationTest, EdgeFindMapsEveryGreyLevel)
{
    struct Range {
        int from, to, value;
    };
    // Class k is classified to level 16k, so each band of 16 levels is one class: the dangerous
    // classes 0 to 3, 5 and 7 (0–63, 80–95, 112–127) map to 0, classes 4, 6 and 8 to 128, and 9 to
    // 15 (129–255) to 255.
    const std::vector<Range> ranges = {{0, 63, 0},    {64, 79, 128},  {80, 95, 0}, {96, 111, 128},
                                       {112, 127, 0}, {128, 128, 128}, {129, 255, 255}};
    std::vector<int> levels;
    for (int v = 0; v < 256; ++v)
        levels.push_back(v);

    Raster inPlace = monoRaster(levels, 16);
    EdgeFind(false).apply(inPlace);
    Raster src = monoRaster(levels, 16);
    // Filled with 7 so any pixel the transform failed to write would show.
    Raster dst = monoRaster(std::vector<int>(256, 7), 16);
    EdgeFind(false).apply(dst, src);

    for (const Range& r : ranges)
        for (int v = r.from; v <= r.to; ++v) {
            EXPECT_EQ(inPlace.planes[0][v], r.value) << "in place, level " << v;
            EXPECT_EQ(dst.planes[0][v], r.value) << "to destination, level " << v;
            EXPECT_EQ(src.planes[0][v], v) << "source kept, level " << v;
        }
    EXPECT_TRUE(warnings.empty());
}

// Classes 12, 4 and 1 in a 4 x 4 raster, recoloured to 255, 128 and 0.
static const std::vector<int> regions = {
    200, 200, 70, 70,   //
    200, 200, 70, 70,   //
    16,  16,  16, 200,  //
    16,  16,  16, 200,  //
};

// The expected plane differs from the destination form below because in-place marking writes over
// pixels that are still read as neighbours.
TEST_F(SegmentationTest, BorderMarkingInPlaceKeepsRegionLevels)
{
    Raster r = monoRaster(regions, 4);
    EdgeFind(true).apply(r);
    // (0, 0) is compared with its right neighbour before that one is marked.
    const std::vector<int> expected = {
        255, 0, 128, 128,  //
        0,   0, 0,   128,  //
        0,   0, 0,   255,  //
        0,   0, 0,   255,  //
    };
    EXPECT_EQ(plane(r, 0), expected);

    // A uniform 5×4 raster of 100 has no borders, so every pixel gets 100's recoloured level, 128
    // (band 96–111).
    Raster uniform = monoRaster(std::vector<int>(20, 100), 5);
    EdgeFind(true).apply(uniform);
    EXPECT_EQ(plane(uniform, 0), std::vector<int>(20, 128));
}

// Each pixel except those in the last row and column is compared with its right and lower
// neighbour: 255 when both are equal to it, 0 otherwise. E.g. (0,0) is 200 with 200 to the right
// and below, giving 255; (1,0) has 70 to its right, giving 0. The last row and column keep their
// recoloured level.
TEST_F(SegmentationTest, BorderMarkingToDestinationGivesTwoLevels)
{
    Raster src = monoRaster(regions, 4);
    Raster dst = monoRaster(std::vector<int>(16, 7), 4);
    EdgeFind(true).apply(dst, src);
    const std::vector<int> expected = {
        255, 0,   255, 128,  //
        0,   0,   0,   128,  //
        255, 255, 0,   255,  //
        0,   0,   0,   255,  //
    };
    EXPECT_EQ(plane(dst, 0), expected);
    EXPECT_EQ(dst.c, MONO);
    EXPECT_EQ(plane(src, 0), regions);

    // A uniform raster: 255 inside, its recoloured value in the last row and column.
    Raster usrc = monoRaster(std::vector<int>(12, 100), 4);
    Raster udst = monoRaster(std::vector<int>(12, 7), 4);
    EdgeFind(true).apply(udst, usrc);
    // A uniform 4×3 raster of 100: interior 255, last column and last row 128.
    EXPECT_EQ(plane(udst, 0), (std::vector<int>{255, 255, 255, 128, 255, 255, 255, 128, 128, 128,
                                                128, 128}));
    EXPECT_TRUE(warnings.empty());
}

// The destination is 3 wide against a 4-wide source; in both modes the size check warns and the
// destination keeps its 7s.
TEST_F(SegmentationTest, EdgeFindLeavesAMismatchedDestinationAlone)
{
    Raster src = monoRaster(regions, 4);
    for (bool marks : {false, true}) {
        Raster dst = monoRaster(std::vector<int>(12, 7), 3);
        warnings.clear();
        EdgeFind(marks).apply(dst, src);
        // Checked before indexing warnings[0].
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings[0],
                  "ASSERT: \"dst.w == src.w && dst.h == src.h && dst.c == src.c\" in "
                  "imgtransform.cpp (153)");
        EXPECT_EQ(plane(dst, 0), std::vector<int>(12, 7));
    }
}

// ---------------------------------------------------------------- classification

TEST_F(SegmentationTest, ClassifyGivesSixteenGreyLevels)
{
    writePalette();
    NetworkSegmentation seg(CLASSIFY);
    ASSERT_TRUE(seg.usable());
    EXPECT_EQ(seg.nwsize, 16);
    EXPECT_TRUE(warnings.empty());

    // Each pixel is exactly palette[k], so its nearest neuron is k and it becomes level 16k.
    Raster r = colourRaster(std::vector<Rgb>(palette, palette + 16), 4);
    seg.apply(r);
    EXPECT_EQ(r.c, MONO);
    // Planes 1 and 2 are null once the raster is MONO.
    EXPECT_EQ(r.planes[1], nullptr);
    EXPECT_EQ(r.planes[2], nullptr);
    std::vector<int> expected;
    for (int k = 0; k < 16; ++k)
        expected.push_back(16 * k);
    EXPECT_EQ(plane(r, 0), expected);

    // The pipelines' next step.
    EdgeFind(false).apply(r);
    // The same bands as EdgeFindMapsEveryGreyLevel: 0, 16, 32, 48 give 0, 64 gives 128, 128 gives
    // 128, and 144 onwards 255.
    EXPECT_EQ(plane(r, 0), (std::vector<int>{0, 0, 0, 0, 128, 0, 128, 0, 128, 255, 255, 255, 255,
                                             255, 255, 255}));
}

// With ten classes the levels step by 25 rather than 16; both counts agree with 256 divided by the
// neuron count and rounded down (25.6 gives 25).
TEST_F(SegmentationTest, TenNeuronsGiveStepsOfTwentyFive)
{
    std::vector<Rgb> tones;
    for (int k = 0; k < 10; ++k)
        tones.push_back({25 * k, 250 - 25 * k, (k % 3) * 120});
    writeNetwork(2, 5, 3, tones);
    NetworkSegmentation seg(CLASSIFY);
    ASSERT_TRUE(seg.usable());
    Raster r = colourRaster(tones, 5);
    seg.apply(r);
    EXPECT_EQ(plane(r, 0), (std::vector<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));
}

// dst starts as COLOR yet comes out MONO; the levels are 16×3, 16×9, 16×12 and 0, and src's green
// plane keeps 70, 250, 60 and 0.
TEST_F(SegmentationTest, ClassifyFromSourceToDestination)
{
    writePalette();
    NetworkSegmentation seg(CLASSIFY);
    Raster src = colourRaster({palette[3], palette[9], palette[12], palette[0]}, 2);
    Raster dst(COLOR, 2, 2);
    seg.apply(dst, src);
    EXPECT_EQ(dst.c, MONO);
    EXPECT_EQ(plane(dst, 0), (std::vector<int>{48, 144, 192, 0}));
    EXPECT_EQ(src.c, COLOR);
    EXPECT_EQ(plane(src, 1), (std::vector<int>{70, 250, 60, 0}));
}

// A MONO input is left as it is, so EdgeFind then recolours raw grey levels: 100 gives 128, 90
// gives 0, 250 gives 255.
TEST_F(SegmentationTest, AllGreyImageIsNotClassified)
{
    writePalette();
    NetworkSegmentation seg(CLASSIFY);
    Raster r = monoRaster({100, 90, 250, 0}, 2);
    seg.apply(r);
    EXPECT_EQ(plane(r, 0), (std::vector<int>{100, 90, 250, 0}));
    EdgeFind(false).apply(r);
    EXPECT_EQ(plane(r, 0), (std::vector<int>{128, 0, 255, 0}));
}

TEST_F(SegmentationTest, QuantizeReplacesPixelsByTheirNeuronsColour)
{
    // Two neurons: neuron 0 near the first and third pixels, neuron 1 all ones, so the white pixel
    // becomes 255 in every plane.
    KohonenNetwork net(1, 2, 3, 0.1f, 1, 1000, 1000);
    const float w0[3] = {0.5f, 0.2f, -0.1f};
    for (int j = 0; j < 3; ++j) {
        net.neurons[0].weights[j] = w0[j];
        net.neurons[1].weights[j] = 1.0f;
    }
    ASSERT_TRUE(net.write("nwork-16"));

    NetworkSegmentation seg(QUANTIZE);
    ASSERT_TRUE(seg.usable());
    Raster r = colourRaster({{128, 50, 0}, {250, 250, 250}, {120, 60, 10}}, 3);
    seg.apply(r);
    EXPECT_EQ(r.c, COLOR);
    // 127.5 -> 127, 51.0, -25.5 -> -25, whose low byte is 231.
    EXPECT_EQ(plane(r, 0), (std::vector<int>{127, 255, 127}));
    EXPECT_EQ(plane(r, 1), (std::vector<int>{51, 255, 51}));
    EXPECT_EQ(plane(r, 2), (std::vector<int>{231, 255, 231}));
    EXPECT_TRUE(warnings.empty());
}

// ---------------------------------------------------------------- unusable networks

TEST_F(SegmentationTest, UnusableNetworkChangesNothing)
{
    struct Case {
        const char* what;
        int rows, cols, dim;   // rows < 0: no file at all
        int mode;
        bool usable;
        bool warns;
        int truncateTo;        // bytes kept of the written file, 0: all
    };
    // 256 + 12*7 keeps the 256-byte header and 84 bytes of weights, seven neurons of three floats,
    // where a 4×4×3 network needs 192. Only the last mode case warns while still giving a usable
    // segmentation.
    const std::vector<Case> cases = {
        {"no file", -1, 0, 0, CLASSIFY, false, false, 0},
        {"no neuron", 0, 4, 3, CLASSIFY, false, false, 0},
        {"weights of length 2", 4, 4, 2, CLASSIFY, false, false, 0},
        {"weights of length 4", 4, 4, 4, QUANTIZE, false, false, 0},
        {"file ends in the weights", 4, 4, 3, CLASSIFY, false, false, 256 + 12 * 7},
        {"272 neurons to classify", 17, 16, 3, CLASSIFY, false, true, 0},
        {"272 neurons to quantize", 17, 16, 3, QUANTIZE, true, false, 0},
        {"256 neurons to classify", 16, 16, 3, CLASSIFY, true, false, 0},
        {"a mode of neither kind", 4, 4, 3, 7, true, true, 0},
    };
    for (const Case& c : cases) {
        ::unlink("nwork-16");
        if (c.rows >= 0)
            writeNetwork(c.rows, c.cols, c.dim);
        if (c.truncateTo) {
            ASSERT_EQ(::truncate("nwork-16", c.truncateTo), 0);
        }
        warnings.clear();
        // Captured so the read error text can be checked for the missing and truncated cases; the
        // other cases do not check it.
        testing::internal::CaptureStderr();
        NetworkSegmentation seg(c.mode);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seg.usable(), c.usable) << c.what;
        EXPECT_EQ(!warnings.empty(), c.warns) << c.what;
        if (c.warns) {
            EXPECT_EQ(warnings[0], networkAssertion) << c.what;
        }
        if (c.rows < 0 || c.truncateTo) {
            EXPECT_EQ(err, "KohonenNetwork::read: error reading file nwork-16\n") << c.what;
        }

        Raster r = colourRaster({{10, 20, 30}, {200, 100, 50}}, 2);
        Raster dst = colourRaster({{1, 1, 1}, {1, 1, 1}}, 2);
        Raster src = colourRaster({{10, 20, 30}, {200, 100, 50}}, 2);
        seg.apply(r);
        seg.apply(dst, src);
        // Only unusable cases check the output: both overloads must leave every raster in colour
        // and unchanged.
        if (!c.usable) {
            EXPECT_EQ(r.c, COLOR) << c.what;
            ASSERT_NE(r.planes[2], nullptr) << c.what;
            EXPECT_EQ(plane(r, 0), (std::vector<int>{10, 200})) << c.what;
            EXPECT_EQ(plane(r, 2), (std::vector<int>{30, 50})) << c.what;
            EXPECT_EQ(dst.c, COLOR) << c.what;
            EXPECT_EQ(plane(dst, 0), (std::vector<int>{1, 1})) << c.what;
        }
    }
}

TEST_F(SegmentationTest, RejectedHeaderIsUnusable)
{
    // Negative counts, or counts whose product leaves the int range: 100000×100000 is 10^10, and
    // 2147483647×2 is past INT_MAX.
    for (const char* dims : {"100000 100000 3", "-2147483648 1 3", "-4 -4 3", "2147483647 2 3"}) {
        QFile f("nwork-16");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("kohonen network v1.0\ndimensions: ") + dims
                + "\nparameters: 1 1 1 1\nstep: 0\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n");
        // Trailing zero bytes stand after the header as weight data.
        f.write(QByteArray(300, '\0'));
        f.close();
        testing::internal::CaptureStderr();
        NetworkSegmentation seg(CLASSIFY);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(seg.usable()) << dims;
        Raster r = colourRaster({{10, 20, 30}}, 1);
        seg.apply(r);
        EXPECT_EQ(r.c, COLOR) << dims;
    }
}

// ---------------------------------------------------------------- the shipped network

TEST_F(SegmentationTest, ShippedNetworkSeparatesDarkTonesFromBackgrounds)
{
    const QString shipped = QStringLiteral(TD_SOURCE_DIR "/data/run/nwork-16");
    ASSERT_TRUE(QFile::exists(shipped)) << shipped.toStdString();
    ASSERT_TRUE(QFile::copy(shipped, "nwork-16"));
    // A 256-byte header plus 16 neurons × 3 floats × 4 bytes gives 448.
    EXPECT_EQ(QFile("nwork-16").size(), 448);

    testing::internal::CaptureStderr();
    NetworkSegmentation seg(CLASSIFY);
    // Nothing on stderr, so the read found no error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(seg.usable());
    EXPECT_EQ(seg.nwsize, 16);
    EXPECT_TRUE(warnings.empty());

    // The neurons hold the documented palette.
    for (int k = 0; k < 16; ++k) {
        const float* w = seg.net.neurons[k].weights;
        EXPECT_NEAR(w[0] * 255, palette[k].r, 0.01) << k;
        EXPECT_NEAR(w[1] * 255, palette[k].g, 0.01) << k;
        EXPECT_NEAR(w[2] * 255, palette[k].b, 0.01) << k;
    }

    struct Case {
        const char* what;
        Rgb colour;
        bool dangerous;
    };
    // Dark tones must land in a dangerous class (level 0 after recolouring); whites, skin and sky
    // tones must not.
    const std::vector<Case> cases = {
        {"black", {0, 0, 0}, true},           {"near black", {10, 10, 12}, true},
        {"dark grey", {45, 45, 45}, true},    {"grey 30", {30, 30, 30}, true},
        {"grey 60", {60, 60, 60}, true},      {"grey 80", {80, 80, 80}, true},
        {"gunmetal", {42, 52, 62}, true},     {"white", {255, 255, 255}, false},
        {"off white", {240, 240, 240}, false}, {"skin", {225, 180, 150}, false},
        {"light skin", {245, 215, 190}, false}, {"tan skin", {205, 160, 125}, false},
        {"pink skin", {235, 190, 170}, false}, {"sky", {135, 190, 235}, false},
        {"deep sky", {100, 160, 230}, false}, {"pale sky", {170, 210, 245}, false},
        {"hazy sky", {150, 190, 220}, false},
    };
    std::vector<Rgb> pixels;
    for (const Case& c : cases)
        pixels.push_back(c.colour);
    // One row of 17 pixels, one per case, so index i is case i.
    Raster r = colourRaster(pixels, (int)pixels.size());
    seg.apply(r);
    EdgeFind(false).apply(r);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(r.planes[0][i] == 0, cases[i].dangerous) << cases[i].what;
}
