// Canny detector: kernel, smoothing, derivatives, non-maximum suppression,
// hysteresis, and the transform's refusals.

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imgtransform.h"

namespace {

// Collects warnings; the rasters' trace lines are dropped.
std::vector<std::string> warnings;
// CannyTest installs this for each test; only warnings are kept, so a test can count them and
// compare the whole text.
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtWarningMsg)
        warnings.push_back(msg.toStdString());
}

// Clears the collected warnings and installs collect before each test, then puts the earlier
// handler back after it, so no test sees another's warnings.
class CannyTest : public ::testing::Test {
protected:
    QtMessageHandler previous = nullptr;
    void SetUp() override
    {
        warnings.clear();
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override { qInstallMessageHandler(previous); }
};

// The transform tests fill destinations with a marker such as 77 or 9, so that pixels the code
// never writes stay recognisable.
Raster monoRaster(int w, int h, uchar fill)
{
    Raster r(MONO, w, h);
    for (int i = 0; i < w * h; ++i)
        r.planes[0][i] = fill;
    return r;
}

// A vertical or horizontal step between index 9 and 10 of a 20 x 20 image.
std::vector<unsigned char> stepImage(bool vertical, uchar first, uchar second)
{
    // Row-major, 20 per row; with vertical true the column decides, so first fills columns 0 to 9
    // and second fills columns 10 to 19.
    std::vector<unsigned char> img(400);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
            img[r * 20 + c] = ((vertical ? c : r) < 10) ? first : second;
    return img;
}

}  // namespace

// ---------------------------------------------------------------- kernel

TEST(CannyKernel, DefaultSigmaGivesElevenNormalisedTaps)
{
    float* k = nullptr;
    int ws = 0;
    makeKernel(1.6f, &k, &ws);
    // 1.6f lies just above 1.6, so 2.5 * sigma in double is a little over 4, ceil gives 5 and the
    // window is 1 + 2 * 5 = 11.
    ASSERT_EQ(ws, 11);
    const double expected[6] = {0.00189, 0.01096, 0.04301, 0.11421, 0.20520, 0.24946};
    float sum = 0;
    for (int i = 0; i < 11; ++i) {
        // Only six values are listed; index 10 - i reads the mirrored half, and the exact equality
        // with k[10 - i] demands bit-identical symmetry, not just closeness.
        EXPECT_NEAR(k[i], expected[i <= 5 ? i : 10 - i], 1e-5) << i;
        EXPECT_EQ(k[i], k[10 - i]) << i;
        sum += k[i];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    delete[] k;
}

TEST(CannyKernel, TapsAreExactToTheLastBit)
{
    // Worked out once outside the code, in Python (doubles), with f32(v) the
    // float nearest v:
    //   s = f32(sigma); t_i = f32(exp(-0.5*x*x / (s*s)) / (s*sqrt(6.2831853)))
    //   sum = f32(sum + t_i) in index order; tap_i = f32(t_i / sum)
    // Squaring sigma in float instead moves taps 0, 1 and their mirrors at
    // both sigmas.
    struct Case {
        float sigma;
        std::vector<float> taps;
    };
    const Case cases[] = {
        {1.6f,
         {0x1.ef673ep-10f, 0x1.6726acp-7f, 0x1.605a9ep-5f, 0x1.d3ce14p-4f, 0x1.a43f26p-3f,
          0x1.fee3d8p-3f, 0x1.a43f26p-3f, 0x1.d3ce14p-4f, 0x1.605a9ep-5f, 0x1.6726acp-7f,
          0x1.ef673ep-10f}},
        {0.9f,
         {0x1.c13ddcp-10f, 0x1.336de4p-5f, 0x1.e9b468p-3f, 0x1.c5eda8p-2f, 0x1.e9b468p-3f,
          0x1.336de4p-5f, 0x1.c13ddcp-10f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        float* k = nullptr;
        int ws = 0;
        makeKernel(c.sigma, &k, &ws);
        // For 0.9f the product 2.5 * sigma is just under 2.25, ceil 3, so the window has 7 taps.
        ASSERT_EQ(ws, static_cast<int>(c.taps.size()));
        for (int i = 0; i < ws; ++i) {
            // Comparing the raw bit patterns demands identical floats, down to the last bit.
            quint32 got, want;
            std::memcpy(&got, &k[i], sizeof got);
            std::memcpy(&want, &c.taps[i], sizeof want);
            EXPECT_EQ(got, want) << "tap " << i << ": " << k[i] << " != " << c.taps[i];
        }
        delete[] k;
    }
}

TEST(CannyKernel, WindowSizes)
{
    struct Case {
        float sigma;
        int ws;
    };
    // 1 + 2 * ceil(2.5 * sigma), the product in double of the float sigma.
    // 0.4f, like 1.6f, lies just above its decimal value.
    const std::vector<Case> cases = {{0.4f, 5}, {0.39f, 3}, {1.0f, 7}, {1.2f, 9}, {2.0f, 11},
                                     {0.2f, 3}, {100.0f, 501}, {1e-30f, 3}};
    // For example 0.39f gives 0.975, ceil 1, three taps; 0.4f gives just over 1, ceil 2, five
    // taps; 100.0f gives 250, 501 taps; 1e-30f still rounds up to 1, so no window is below three.
    for (const Case& c : cases) {
        float* k = nullptr;
        int ws = 0;
        makeKernel(c.sigma, &k, &ws);
        EXPECT_EQ(ws, c.ws) << c.sigma;
        float sum = 0;
        for (int i = 0; i < ws; ++i) {
            // Every tap must be finite and the sum near 1, even for 1e-30f, whose window is the
            // smallest, three taps.
            EXPECT_TRUE(std::isfinite(k[i])) << c.sigma << " tap " << i;
            sum += k[i];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5) << c.sigma;
        delete[] k;
    }
}

// ---------------------------------------------------------------- smoothing

TEST(CannySmoothing, UniformImageStaysUniformUpToTheBorders)
{
    struct Case {
        int rows, cols;
        float sigma;
        uchar value;
    };
    const std::vector<Case> cases = {
        {2, 2, 1.6f, 200}, {3, 7, 1.6f, 17}, {12, 9, 1.6f, 255}, {5, 40, 5.0f, 101}, {9, 4, 0.5f, 1},
    };
    // Several cases are smaller than their window: 2 x 2 against 11 taps, and 5 rows against the
    // 27 taps of sigma 5 (2.5 * 5 = 12.5, ceil 13); a uniform result there needs the taps inside
    // the image renormalised.
    for (const Case& c : cases) {
        std::vector<unsigned char> img(c.rows * c.cols, c.value);
        short* s = nullptr;
        smoothImage(img.data(), c.rows, c.cols, c.sigma, &s);
        for (int i = 0; i < c.rows * c.cols; ++i)
            ASSERT_EQ(s[i], c.value * 90) << c.rows << "x" << c.cols << " at " << i;
        delete[] s;
    }
}

TEST(CannySmoothing, BorderTapsAreRenormalisedAndRoundedHalfUp)
{
    // One row 0, 100, 0 with sigma 0.4 (five taps: 0.0000034, 0.040388,
    // 0.919218, ...).  At the ends the taps inside the image sum to about
    // 0.9596: 100 * 0.040388 / 0.9596 = 4.2088, times 90 is 378.8, rounded
    // 379 (without the renormalisation it would be 363.5).  In the middle
    // 91.922 * 90 = 8273.0.
    const unsigned char img[3] = {0, 100, 0};
    short* s = nullptr;
    smoothImage(img, 1, 3, 0.4f, &s);
    EXPECT_EQ(s[0], 379);
    EXPECT_EQ(s[1], 8273);
    EXPECT_EQ(s[2], 379);
    delete[] s;

    // The same column-wise.
    smoothImage(img, 3, 1, 0.4f, &s);
    // Here the row pass sees one pixel per row and the column pass sees the profile, the reverse
    // of the call above, and the numbers must be identical.
    EXPECT_EQ(s[0], 379);
    EXPECT_EQ(s[1], 8273);
    EXPECT_EQ(s[2], 379);
    delete[] s;
}

TEST(CannySmoothing, MirroredImageGivesMirroredResult)
{
    const int rows = 9, cols = 13;
    std::vector<unsigned char> img(rows * cols), mirrored(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // A pattern with no symmetry of its own, so a result that ignored the mirroring would
            // not pass by chance.
            img[r * cols + c] = (uchar)((r * 37 + c * c * 11) % 256);
            mirrored[(rows - 1 - r) * cols + (cols - 1 - c)] = img[r * cols + c];
        }
    short *a = nullptr, *b = nullptr;
    smoothImage(img.data(), rows, cols, 1.6f, &a);
    smoothImage(mirrored.data(), rows, cols, 1.6f, &b);
    // Reversing both axes is a half turn, under which the symmetric kernel should give the turned
    // result; a difference of 1 in the rounded values is allowed.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            ASSERT_NEAR(a[r * cols + c], b[(rows - 1 - r) * cols + (cols - 1 - c)], 1)
                << r << "," << c;
    delete[] a;
    delete[] b;
}

// ---------------------------------------------------------------- derivatives

TEST(CannyDerivatives, OnePixelSpanAtTheBordersTwoInside)
{
    // s(r, c) = c * c + 10 * r * r
    const int rows = 3, cols = 4;
    std::vector<short> s(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            s[r * cols + c] = (short)(c * c + 10 * r * r);
    short *dx = nullptr, *dy = nullptr;
    // The squares make every column and row difference distinct, so a wrong span or a halved
    // difference shows; dx depends only on the column and dy only on the row.
    derivatives(s.data(), rows, cols, &dx, &dy);
    const short expectDx[4] = {1, 4, 8, 5};    // 1-0, 4-0, 9-1, 9-4
    const short expectDy[3] = {10, 40, 30};    // 10-0, 40-0, 40-10
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            EXPECT_EQ(dx[r * cols + c], expectDx[c]) << r << "," << c;
            EXPECT_EQ(dy[r * cols + c], expectDy[r]) << r << "," << c;
        }
    delete[] dx;
    delete[] dy;
}

TEST(CannyMagnitude, RoundedRootOfTheSquares)
{
    struct Case {
        short dx, dy, m;
    };
    // Results round to nearest: 1,1 gives 1.41 and so 1, while -2,2 gives 2.83 and so 3. The last
    // two use 22950 = 255 * 90, the smoothed value of 255, and 22950 * sqrt 2 = 32456.2 still fits
    // in a short.
    const std::vector<Case> cases = {
        {3, 4, 5}, {1, 1, 1}, {1, 2, 2}, {-2, 2, 3}, {0, -7, 7}, {0, 0, 0}, {22950, 22950, 32456},
        {-22950, 22950, 32456},
    };
    std::vector<short> dx, dy;
    for (const Case& c : cases) {
        dx.push_back(c.dx);
        dy.push_back(c.dy);
    }
    short* m = nullptr;
    gradientMagnitude(dx.data(), dy.data(), 1, (int)cases.size(), &m);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(m[i], cases[i].m) << cases[i].dx << "," << cases[i].dy;
    delete[] m;
}

// ---------------------------------------------------------------- non-maximum suppression

// 3 x 3 neighbourhoods: the centre (magnitude 10) is a candidate when it is at
// least the magnitude interpolated on the side against the gradient and
// strictly above the one on the side of the gradient.  Neighbours are given
// as (row offset, column offset); rows grow downwards, like dy.
TEST(CannyNonMaxima, OctantsChooseTheirNeighbours)
{
    struct Nb {
        int dr, dc;
    };
    struct Case {
        short gx, gy;
        Nb axisPlus, diagPlus;    // on the side the gradient points to
        Nb axisMinus, diagMinus;  // on the other side
    };
    const std::vector<Case> cases = {
        {2, 1, {0, 1}, {1, 1}, {0, -1}, {-1, -1}},
        {1, 2, {1, 0}, {1, 1}, {-1, 0}, {-1, -1}},
        {2, -1, {0, 1}, {-1, 1}, {0, -1}, {1, -1}},
        {1, -2, {-1, 0}, {-1, 1}, {1, 0}, {1, -1}},
        {-2, 1, {0, -1}, {1, -1}, {0, 1}, {-1, 1}},
        {-1, 2, {1, 0}, {1, -1}, {-1, 0}, {-1, 1}},
        {-2, -1, {0, -1}, {-1, -1}, {0, 1}, {1, 1}},
        {-1, -2, {-1, 0}, {-1, -1}, {1, 0}, {1, 1}},
        // Along the axes the diagonal neighbour has no weight.
        {3, 0, {0, 1}, {1, 1}, {0, -1}, {-1, -1}},
        {0, 3, {1, 0}, {1, 1}, {-1, 0}, {-1, -1}},
        {-3, 0, {0, -1}, {1, -1}, {0, 1}, {-1, 1}},
        {0, -3, {-1, 0}, {-1, 1}, {1, 0}, {1, -1}},
        // Diagonals, where either octant of the pair gives the same answer.
        {2, 2, {0, 1}, {1, 1}, {0, -1}, {-1, -1}},
        {2, -2, {0, 1}, {-1, 1}, {0, -1}, {1, -1}},
        {-2, 2, {0, -1}, {1, -1}, {0, 1}, {-1, 1}},
        {-2, -2, {0, -1}, {-1, -1}, {0, 1}, {1, 1}},
    };
    const short m = 10;
    // Maps a neighbour offset to its index in the 3 x 3 row-major arrays; the centre is index 4.
    auto idx = [](Nb n) { return (1 + n.dr) * 3 + (1 + n.dc); };

    for (const Case& c : cases) {
        const bool onAxis = c.gx == 0 || c.gy == 0;
        const std::string what = std::to_string(c.gx) + "," + std::to_string(c.gy);
        std::vector<short> dx(9, 0), dy(9, 0);
        dx[4] = c.gx;
        dy[4] = c.gy;

        struct Variant {
            const char* name;
            std::vector<std::pair<Nb, short>> set;
            bool candidate;
        };
        // The four neighbours the octant does not use; raising them to 3 * m must leave the centre
        // a candidate.
        std::vector<Nb> others;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                Nb n{dr, dc};
                int i = idx(n);
                if (i != 4 && i != idx(c.axisPlus) && i != idx(c.diagPlus)
                    && i != idx(c.axisMinus) && i != idx(c.diagMinus))
                    others.push_back(n);
            }
        std::vector<std::pair<Nb, short>> raiseOthers;
        for (Nb n : others)
            raiseOthers.push_back({n, (short)(3 * m)});

        // The ties encode the rule: a neighbour equal to the centre on the gradient side removes
        // it, one equal on the other side does not. The diagonal raised alone to 30 removes the
        // centre off the axes, where that neighbour has weight, and leaves it on the axes, where
        // its weight is 0 and the interpolation sees only the 1.
        const std::vector<Variant> variants = {
            {"all lower", {}, true},
            {"equal on the gradient side", {{c.axisPlus, m}, {c.diagPlus, m}}, false},
            {"equal against the gradient", {{c.axisMinus, m}, {c.diagMinus, m}}, true},
            {"above on the gradient side", {{c.axisPlus, m + 1}, {c.diagPlus, m + 1}}, false},
            {"above against the gradient", {{c.axisMinus, m + 1}, {c.diagMinus, m + 1}}, false},
            {"diagonal on the gradient side", {{c.diagPlus, 3 * m}}, onAxis},
            {"diagonal against the gradient", {{c.diagMinus, 3 * m}}, onAxis},
            {"unused neighbours high", raiseOthers, true},
        };
        for (const Variant& v : variants) {
            // Every other neighbour is 1, below the centre's 10; a 3 x 3 image has only one
            // interior pixel, so all eight others are border and must stay NON_EDGE.
            std::vector<short> mag(9, 1);
            mag[4] = m;
            for (const auto& s : v.set)
                mag[idx(s.first)] = s.second;
            unsigned char out[9];
            suppressNonMaxima(mag.data(), dx.data(), dy.data(), 3, 3, out);
            EXPECT_EQ(out[4], v.candidate ? CANDIDATE : NON_EDGE) << what << ": " << v.name;
            for (int i = 0; i < 9; ++i)
                if (i != 4) {
                    EXPECT_EQ(out[i], NON_EDGE) << what << ": border " << i;
                }
        }
    }
}

TEST(CannyNonMaxima, ZeroMagnitudeIsNeverACandidate)
{
    // All magnitudes and gradients are 0 except one neighbour, so the centre has no gradient
    // direction and ties with its other neighbours; it must still come out NON_EDGE.
    std::vector<short> mag(9, 0), dx(9, 0), dy(9, 0);
    mag[1] = 5;  // a stronger neighbour does not matter
    unsigned char out[9];
    suppressNonMaxima(mag.data(), dx.data(), dy.data(), 3, 3, out);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], NON_EDGE) << i;
}

// ---------------------------------------------------------------- hysteresis

namespace {

struct Map {
    int rows, cols;
    std::vector<short> mag;
    std::vector<unsigned char> cand;
    // Every pixel starts as a non-candidate of magnitude 0; set marks one candidate with its
    // magnitude.
    Map(int rows, int cols) : rows(rows), cols(cols), mag(rows * cols, 0), cand(rows * cols, NON_EDGE) {}
    void set(int r, int c, short m)
    {
        mag[r * cols + c] = m;
        cand[r * cols + c] = CANDIDATE;
    }
    std::vector<unsigned char> run(float tlow, float thigh) const
    {
        // The output is filled with 77 first, so a pixel that hysteresis never writes is seen as
        // neither EDGE nor NON_EDGE.
        std::vector<unsigned char> edge(rows * cols, 77);
        hysteresis(mag.data(), cand.data(), rows, cols, tlow, thigh, edge.data());
        return edge;
    }
};

}  // namespace

TEST(CannyHysteresis, ThresholdsFromTheHistogram)
{
    // Seven candidates 15, 16, 16, 16, 30, 30, 100 and thigh 0.7: highcount
    // is 7 * 0.7 + 0.5 = 5.4, truncated 5, reached at 30, the high threshold;
    // the low threshold is 30 * 0.5 + 0.5 = 15.
    Map m(9, 12);
    m.set(2, 2, 30);   // starts an edge (equal to the high threshold)
    m.set(2, 3, 15);   // equal to the low threshold: not added
    m.set(2, 4, 16);   // reachable only through the 15
    m.set(5, 2, 30);   // starts an edge
    m.set(6, 3, 16);   // diagonal step, above the low threshold
    m.set(6, 4, 16);
    m.set(2, 9, 100);  // alone, above the high threshold
    const std::vector<unsigned char> e = m.run(0.5f, 0.7f);
    auto at = [&](int r, int c) { return e[r * 12 + c]; };
    EXPECT_EQ(at(2, 2), EDGE);
    EXPECT_EQ(at(2, 3), NON_EDGE);
    EXPECT_EQ(at(2, 4), NON_EDGE);
    EXPECT_EQ(at(5, 2), EDGE);
    EXPECT_EQ(at(6, 3), EDGE);
    EXPECT_EQ(at(6, 4), EDGE);
    EXPECT_EQ(at(2, 9), EDGE);
    // Five edges: the two seeds at 30, the 100, and the two 16s joined diagonally to (5,2); the 15
    // and the 16 behind it stay out.
    int edges = 0;
    for (unsigned char v : e) {
        ASSERT_TRUE(v == EDGE || v == NON_EDGE);
        edges += v == EDGE;
    }
    EXPECT_EQ(edges, 5);
}

TEST(CannyHysteresis, HighThresholdStopsOneBelowTheLargestMagnitude)
{
    struct Case {
        float thigh;
        std::vector<short> mags;  // isolated candidates
        std::vector<bool> edge;
    };
    // thigh 50 asks for more pixels than exist, yet the threshold still stops at 8 and gives the
    // same result as thigh 1.
    const std::vector<Case> cases = {
        // thigh 1: high = maxm - 1 = 8, so 8 and 9 start edges, 5 does not.
        {1.0f, {5, 8, 9}, {false, true, true}},
        {50.0f, {5, 8, 9}, {false, true, true}},
        // Only magnitude 1 present: the threshold stays 1.
        {1.0f, {1, 1}, {true, true}},
        // thigh 0: highcount 0, threshold 1: every candidate starts an edge.
        {0.0f, {2, 7, 40}, {true, true, true}},
    };
    for (const Case& c : cases) {
        Map m(5, 20);
        for (size_t i = 0; i < c.mags.size(); ++i)
            m.set(2, 2 + 3 * (int)i, c.mags[i]);
        const std::vector<unsigned char> e = m.run(0.25f, c.thigh);
        for (size_t i = 0; i < c.mags.size(); ++i)
            EXPECT_EQ(e[2 * 20 + 2 + 3 * i], c.edge[i] ? EDGE : NON_EDGE)
                << "thigh " << c.thigh << " magnitude " << c.mags[i];
    }
}

TEST(CannyHysteresis, ZeroOrNegativeMagnitudeAndBorderNeverBecomeEdges)
{
    Map m(6, 6);
    m.set(2, 2, 40);
    m.set(2, 3, 0);   // a candidate of magnitude 0 next to an edge
    m.set(3, 2, -5);  // nor one with a magnitude the chain never makes
    m.set(0, 2, 40);  // border pixels handed in as candidates
    m.set(3, 5, 40);
    // tlow 0 gives the lowest low threshold, 0 (high * 0 + 0.5, truncated), and still the 0 and
    // the -5 beside the edge at (2,2) must not join it.
    const std::vector<unsigned char> e = m.run(0.0f, 0.4f);
    EXPECT_EQ(e[2 * 6 + 2], EDGE);
    EXPECT_EQ(e[2 * 6 + 3], NON_EDGE);
    EXPECT_EQ(e[3 * 6 + 2], NON_EDGE);
    EXPECT_EQ(e[0 * 6 + 2], NON_EDGE);
    EXPECT_EQ(e[3 * 6 + 5], NON_EDGE);
}

TEST(CannyHysteresis, LongEdgeIsTracedWithoutDeepRecursion)
{
    // A serpentine of about half a million connected candidates, started
    // from one strong pixel at its far end.
    const int rows = 1003, cols = 1002;
    Map m(rows, cols);
    // Odd rows are filled from column 1 to cols - 2, and each even row has one connector, at the
    // right end in row 2 and at the left in row 4, and so on, making one path: 501 rows of 1000
    // plus 500 connectors, 501500 candidates.
    for (int r = 1; r < rows - 1; ++r) {
        if (r % 2 == 1) {
            for (int c = 1; c < cols - 1; ++c)
                m.set(r, c, 50);
        } else {
            m.set(r, (r / 2) % 2 == 1 ? cols - 2 : 1, 50);
        }
    }
    // With thigh 1 the high threshold is 100 - 1 = 99, so this pixel is the only seed and the rest
    // must be reached along the whole path; the low threshold, 99 * 0.25 + 0.5 = 25, lies below
    // the 50s.
    m.set(rows - 2, cols - 2, 100);
    const std::vector<unsigned char> e = m.run(0.25f, 1.0f);
    long candidates = 0, edges = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        candidates += m.cand[i] == CANDIDATE;
        edges += e[i] == EDGE;
        if (m.cand[i] == CANDIDATE) {
            ASSERT_EQ(e[i], EDGE) << i;
        }
    }
    EXPECT_EQ(edges, candidates);
    EXPECT_GT(edges, 490000);
}

// ---------------------------------------------------------------- the whole detector

TEST(CannyEdges, UniformImageHasNoEdge)
{
    // The uniform image is 11 rows by 15 columns, handed to cannyEdges as rows then columns.
    std::vector<unsigned char> img(15 * 11, 140), edge(15 * 11, 3);
    short *dx = nullptr, *dy = nullptr;
    ASSERT_TRUE(cannyEdges(img.data(), 11, 15, 1.6f, 0.25f, 0.4f, edge.data(), &dx, &dy));
    ASSERT_NE(dx, nullptr);
    ASSERT_NE(dy, nullptr);
    for (int i = 0; i < 15 * 11; ++i) {
        EXPECT_EQ(edge[i], NON_EDGE) << i;
        EXPECT_EQ(dx[i], 0) << i;
        EXPECT_EQ(dy[i], 0) << i;
    }
    delete[] dx;
    delete[] dy;
}

// A step between index 9 and 10: the two pixels beside it have equal
// magnitudes, and the tie rule puts the edge on the brighter side.
TEST(CannyEdges, StepEdgeLiesOnTheBrighterSide)
{
    struct Case {
        const char* what;
        bool vertical;
        uchar first, second;
        int at;
    };
    const std::vector<Case> cases = {
        {"dark left", true, 20, 230, 10},
        {"dark right", true, 230, 20, 9},
        {"dark above", false, 20, 230, 10},
        {"dark below", false, 230, 20, 9},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> img = stepImage(c.vertical, c.first, c.second);
        std::vector<unsigned char> edge(400, 3);
        short *dx = nullptr, *dy = nullptr;
        ASSERT_TRUE(cannyEdges(img.data(), 20, 20, 1.6f, 0.25f, 0.4f, edge.data(), &dx, &dy));
        for (int r = 0; r < 20; ++r)
            for (int col = 0; col < 20; ++col) {
                const int along = c.vertical ? col : r;
                const int across = c.vertical ? r : col;
                // The edge runs along the brighter column or row, at 10 when first is dark and at
                // 9 when second is; its two end pixels are border and stay NON_EDGE.
                const bool expected = along == c.at && across > 0 && across < 19;
                EXPECT_EQ(edge[r * 20 + col], expected ? EDGE : NON_EDGE)
                    << c.what << " at " << r << "," << col;
            }
        // The gradient across the step, none along it.
        const int p = c.vertical ? 5 * 20 + c.at : c.at * 20 + 5;
        const short across = c.vertical ? dx[p] : dy[p];
        const short along = c.vertical ? dy[p] : dx[p];
        EXPECT_EQ(along, 0) << c.what;
        // The gradient points from dark to bright: it is positive across the step when brightness
        // rises with the index.
        EXPECT_EQ(across > 0, c.second > c.first) << c.what;
        delete[] dx;
        delete[] dy;
    }
}

TEST(CannyEdges, BorderIsAlwaysNonEdge)
{
    // A checkerboard of 2 x 2 blocks reaches every border.
    const int rows = 16, cols = 21;
    std::vector<unsigned char> img(rows * cols), edge(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            img[r * cols + c] = ((r / 2 + c / 2) % 2) ? 255 : 0;
    // sigma 0.5 keeps the blocks sharp; no gradients are asked for, which the chain allows.
    ASSERT_TRUE(cannyEdges(img.data(), rows, cols, 0.5f, 0.25f, 0.4f, edge.data(), nullptr, nullptr));
    int edges = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const unsigned char v = edge[r * cols + c];
            ASSERT_TRUE(v == EDGE || v == NON_EDGE);
            if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) {
                EXPECT_EQ(v, NON_EDGE) << r << "," << c;
            }
            edges += v == EDGE;
        }
    EXPECT_GT(edges, 0);
}

TEST(CannyEdges, GradientsOnlyWhenBothPointersAreGiven)
{
    const std::vector<unsigned char> img = stepImage(true, 0, 200);
    std::vector<unsigned char> edge(400);
    short sentinel[1];
    struct Case {
        bool giveDx, giveDy;
    };
    // With only one pointer given, neither gets an array: both keep the sentinel, while the edge
    // map is still made, with the step's edge at column 10.
    for (Case c : std::vector<Case>{{true, false}, {false, true}, {false, false}}) {
        short* dx = sentinel;
        short* dy = sentinel;
        ASSERT_TRUE(cannyEdges(img.data(), 20, 20, 1.6f, 0.25f, 0.4f, edge.data(),
                               c.giveDx ? &dx : nullptr, c.giveDy ? &dy : nullptr));
        // Nothing handed out, the arrays freed (the leak checker watches).
        EXPECT_EQ(dx, sentinel);
        EXPECT_EQ(dy, sentinel);
        EXPECT_EQ(edge[5 * 20 + 10], EDGE);
    }
}

// ---------------------------------------------------------------- the transform

TEST_F(CannyTest, ApplyWritesEdgesAndHandsOutGradients)
{
    Raster src(MONO, 20, 20), dst(MONO, 20, 20);
    const std::vector<unsigned char> img = stepImage(true, 10, 240);
    std::copy(img.begin(), img.end(), src.planes[0]);
    short *dx = nullptr, *dy = nullptr;
    // The constructor takes the addresses where apply hands out the gradient arrays; the test then
    // owns and deletes them.
    Canny canny(1.6f, 0.25f, 0.4f, &dx, &dy);
    canny.apply(dst, src);
    EXPECT_TRUE(warnings.empty());
    ASSERT_NE(dx, nullptr);
    ASSERT_NE(dy, nullptr);
    EXPECT_GT(dx[5 * 20 + 10], 0);
    EXPECT_EQ(dy[5 * 20 + 10], 0);
    // The edge lies on the bright side at column 10, as in the step tests, and row 0 is border.
    EXPECT_EQ(dst.rowTables[0][5][10], EDGE);
    EXPECT_EQ(dst.rowTables[0][5][9], NON_EDGE);
    EXPECT_EQ(dst.rowTables[0][0][10], NON_EDGE);
    delete[] dx;
    delete[] dy;
}

TEST_F(CannyTest, SmallestImageIsAllBorder)
{
    // A 2 x 2 image has no interior pixel, so every output is NON_EDGE, yet the gradients are
    // still handed out.
    Raster src = monoRaster(2, 2, 0), dst = monoRaster(2, 2, 9);
    src.planes[0][3] = 255;
    short *dx = nullptr, *dy = nullptr;
    Canny(1.6f, 0.25f, 0.4f, &dx, &dy).apply(dst, src);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dst.planes[0][i], NON_EDGE);
    ASSERT_NE(dx, nullptr);
    // Two columns: both ends take the one-pixel difference.
    EXPECT_EQ(dx[0], dx[1]);
    EXPECT_EQ(dx[2], dx[3]);
    EXPECT_GT(dx[3], 0);
    // Likewise both rows of column 1 take the one-pixel difference down the column.
    EXPECT_EQ(dy[1], dy[3]);
    delete[] dx;
    delete[] dy;
}

TEST_F(CannyTest, NonMonoRasterGivesTheWarningAndStillRuns)
{
    Raster src(COLOR, 8, 8), dst(MONO, 8, 8);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 64; ++i)
            src.planes[k][i] = 50;
    // The COLOR source raises exactly one warning, whose text must match in full, and the
    // destination still ends up all NON_EDGE.
    Canny(1.6f, 0.25f, 0.4f, nullptr, nullptr).apply(dst, src);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "ASSERT: \"src.c == MONO && dst.c == MONO\" in imgtransform.h (256)");
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(dst.planes[0][i], NON_EDGE);
}

TEST_F(CannyTest, RefusesWhatItCannotDetectOn)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int sw, sh, dw, dh;
        float sigma;
    };
    const std::vector<Case> cases = {
        {"one column", 1, 5, 1, 5, 1.6f},
        {"one row", 5, 1, 5, 1, 1.6f},
        {"empty", 0, 0, 0, 0, 1.6f},
        {"smaller destination", 10, 10, 9, 10, 1.6f},
        {"larger destination", 10, 10, 10, 11, 1.6f},
        {"wider destination", 10, 10, 11, 10, 1.6f},
        {"sigma zero", 10, 10, 10, 10, 0.0f},
        {"sigma negative", 10, 10, 10, 10, -1.6f},
        {"sigma NaN", 10, 10, 10, 10, nan},
        {"sigma infinite", 10, 10, 10, 10, inf},
        {"sigma above the limit", 10, 10, 10, 10, Canny::maxKernelSigma * 1.01f},
    };
    for (const Case& c : cases) {
        Raster src = monoRaster(c.sw, c.sh, 100);
        Raster dst = monoRaster(c.dw, c.dh, 77);
        // A non-uniform source, so a run that went ahead would have gradients to hand out.
        if (c.sw * c.sh > 0)
            src.planes[0][0] = 0;
        short sentinel[1];
        short *dx = sentinel, *dy = sentinel;
        EXPECT_FALSE(Canny::accepts(dst, src, c.sigma)) << c.what;
        Canny(c.sigma, 0.25f, 0.4f, &dx, &dy).apply(dst, src);
        EXPECT_EQ(dx, sentinel) << c.what;
        EXPECT_EQ(dy, sentinel) << c.what;
        for (int i = 0; i < c.dw * c.dh; ++i)
            ASSERT_EQ(dst.planes[0][i], 77) << c.what << " at " << i;

        // The chain itself knows no destination size; it refuses the rest.
        if (c.sw == c.dw && c.sh == c.dh) {
            // One byte more than the image, so even the empty case has a byte that a write would
            // change.
            std::vector<unsigned char> edge(c.sw * c.sh + 1, 77);
            EXPECT_FALSE(cannyEdges(src.planes[0], c.sh, c.sw, c.sigma, 0.25f, 0.4f, edge.data(),
                                    &dx, &dy))
                << c.what;
            for (unsigned char v : edge)
                ASSERT_EQ(v, 77) << c.what;
            EXPECT_EQ(dx, sentinel) << c.what;
        }
    }
    // Refusals are silent, unlike the non-MONO source, which warns.
    EXPECT_TRUE(warnings.empty());

    // The limits themselves are accepted.
    Raster src = monoRaster(2, 2, 1), dst = monoRaster(2, 2, 1);
    // The smallest image, 2 x 2, is accepted at both ends of the sigma range.
    EXPECT_TRUE(Canny::accepts(dst, src, Canny::maxKernelSigma));
    EXPECT_TRUE(Canny::accepts(dst, src, 1e-30f));
}

TEST_F(CannyTest, TinySigmaKeepsTheImage)
{
    // The kernel tends to a unit impulse; the detector must not turn NaN.
    const std::vector<unsigned char> img = stepImage(true, 0, 255);
    std::vector<unsigned char> edge(400);
    short *dx = nullptr, *dy = nullptr;
    ASSERT_TRUE(cannyEdges(img.data(), 20, 20, 1e-30f, 0.25f, 0.4f, edge.data(), &dx, &dy));
    // The kernel is a unit impulse, so smoothing only scales by 90, and columns 9 and 10 both span
    // the whole step: 255 * 90 - 0 = 22950. Of the equal pair, the edge goes to the brighter
    // column 10.
    EXPECT_EQ(dx[5 * 20 + 9], 255 * 90);
    EXPECT_EQ(dx[5 * 20 + 10], 255 * 90);
    EXPECT_EQ(edge[5 * 20 + 10], EDGE);
    delete[] dx;
    delete[] dy;
}
