// The fast winner search, Canny chain and threat-scan GHT against their plain
// forms (reference_pipeline; for the GHT votes the core's plain rule,
// ght-rule.h), bit for bit: class rasters, smoothed images,
// gradients, magnitudes, candidate and edge maps, quantised directions,
// every accumulator cell, maxVotes and the detections.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "canny-simd.h"
#include "fast_paths_support.h"
#include "imgtransform.h"
#include "kohonen.h"
#include "match-ght.h"
#include "reference_pipeline.h"

namespace {

using namespace fastpaths;

std::unique_ptr<Raster> copyOf(const Raster& r)
{
    std::unique_ptr<Raster> c(new Raster(r.c, r.w, r.h));
    for (int k = 0; k < (r.c == MONO ? 1 : 3); ++k)
        std::memcpy(c->planes[k], r.planes[k], (size_t)r.w * r.h);
    return c;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Index and values of the first difference, or "" when equal.
template <class T>
std::string firstDifference(const T* got, const T* want, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0)
            return "index " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                   std::to_string(want[i]);
    return "";
}

// A working directory of its own for "nwork-16".
class InTemporaryDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        quietRasters();
        ASSERT_TRUE(dir.isValid());
        char* cwd = getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        previous = cwd;
        free(cwd);
        ASSERT_EQ(chdir(QFile::encodeName(dir.path()).constData()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(previous.c_str()), 0); }

    QTemporaryDir dir;
    std::string previous;
};

// ------------------------------------------------------------ segmentation

struct NetworkCase {
    const char* what;
    int rows, cols;
    // Sets neuron k's weights; null keeps the shipped network.
    void (*weights)(int k, float* w, std::mt19937& rng);
    bool finite = true;  // false: a weight is not finite, so nothing classifies
};

void uniformWeights(int, float* w, std::mt19937& rng)
{
    for (int j = 0; j < 3; ++j)
        w[j] = (float)(rng() % 100001) / 100000.0f;
}

// Neurons 5 and 9 repeat neuron 2, and neuron 3 sits half-way between
// colours: many pixels tie.
void tiedWeights(int k, float* w, std::mt19937& rng)
{
    static float copy[3];
    if (k == 5 || k == 9) {
        std::memcpy(w, copy, sizeof copy);
        return;
    }
    for (int j = 0; j < 3; ++j)
        w[j] = (float)(rng() % 9) / 8.0f + (k == 3 ? 0.5f / 255.0f : 0.0f);
    if (k == 2)
        std::memcpy(copy, w, sizeof copy);
}

void hugeWeights(int k, float* w, std::mt19937& rng)
{
    uniformWeights(k, w, rng);
    if (k == 7)
        w[2] = -3e19f;  // its square leaves the float range
}

void wildWeights(int k, float* w, std::mt19937& rng)
{
    hugeWeights(k, w, rng);
    if (k == 4)
        w[1] = std::numeric_limits<float>::quiet_NaN();
    if (k == 6)
        w[0] = std::numeric_limits<float>::infinity();
}

void nanFirstWeights(int k, float* w, std::mt19937& rng)
{
    uniformWeights(k, w, rng);
    if (k == 0)
        w[2] = std::numeric_limits<float>::quiet_NaN();
}

class FastSegmentation : public InTemporaryDir {
protected:
    // Writes the network into "nwork-16" and reads it back as the
    // segmentation will.
    void useNetwork(const NetworkCase& c, KohonenNetwork* back)
    {
        if (!c.weights) {
            ASSERT_TRUE(QFile::copy(source("data/run/nwork-16"), "nwork-16"));
        } else {
            QFile::remove("nwork-16");
            std::mt19937 rng(7);
            KohonenNetwork net(c.rows, c.cols, 3, 0.5f, 2.0f, 1000.0f, 1000.0f);
            for (int k = 0; k < c.rows * c.cols; ++k)
                c.weights(k, net.neurons[k].weights, rng);
            ASSERT_TRUE(net.write("nwork-16"));
        }
        ASSERT_TRUE(back->read("nwork-16"));
    }
};

std::unique_ptr<Raster> colourGrid()
{
    // Every colour whose channels are multiples of 15, and 0/1/254/255.
    std::vector<int> levels;
    for (int v = 0; v <= 255; v += 15)
        levels.push_back(v);
    for (int v : {1, 254, 128, 127})
        levels.push_back(v);
    const int n = (int)levels.size();
    std::unique_ptr<Raster> r(new Raster(COLOR, n * n, n));
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int rr = 0; rr < n; ++rr) {
                const int i = b * n * n + g * n + rr;
                r->planes[0][i] = (uchar)levels[rr];
                r->planes[1][i] = (uchar)levels[g];
                r->planes[2][i] = (uchar)levels[b];
            }
    return r;
}

TEST_F(FastSegmentation, classRastersMatchThePlainWinnerSearch)
{
    const NetworkCase networks[] = {
        {"shipped nwork-16", 4, 4, nullptr},
        {"random 4x4", 4, 4, uniformWeights},
        {"ties between neurons", 4, 4, tiedWeights},
        {"10 neurons", 2, 5, uniformWeights},
        {"one neuron", 1, 1, uniformWeights},
        {"huge weights", 4, 4, hugeWeights},
        {"NaN, infinite and huge weights", 4, 4, wildWeights, false},
        {"NaN in the first neuron", 4, 4, nanFirstWeights, false},
        {"256 neurons", 16, 16, uniformWeights},
    };
    std::vector<std::pair<std::string, std::unique_ptr<Raster>>> inputs;
    inputs.emplace_back("random 97x53", randomColour(97, 53, 3));
    inputs.emplace_back("colour grid", colourGrid());
    for (const char* name : {"1-desk.png", "2-bag.ppm"}) {
        std::unique_ptr<Raster> r = loadImage(name);
        ASSERT_TRUE(r) << name;
        inputs.emplace_back(name, std::move(r));
    }

    for (const NetworkCase& net : networks) {
        KohonenNetwork back;
        useNetwork(net, &back);
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(net.what) + " on " + in.first);
            ASSERT_EQ(in.second->c, COLOR);
            std::unique_ptr<Raster> fast = copyOf(*in.second);
            std::unique_ptr<Raster> plain = copyOf(*in.second);
            NetworkSegmentation seg(CLASSIFY);
            if (!net.finite) {
                EXPECT_FALSE(seg.usable());
                continue;
            }
            ASSERT_TRUE(seg.usable());
            seg.apply(*fast);
            reference::classify(back, *plain);
            ASSERT_EQ(fast->c, MONO);
            EXPECT_EQ(firstDifference(fast->planes[0], plain->planes[0],
                                      (size_t)fast->w * fast->h),
                      "");
        }
    }
}

TEST_F(FastSegmentation, quantizeModeTakesTheSameWinners)
{
    KohonenNetwork back;
    useNetwork({"random 4x4", 4, 4, uniformWeights}, &back);
    std::unique_ptr<Raster> in = randomColour(61, 47, 11);
    std::unique_ptr<Raster> fast = copyOf(*in);
    NetworkSegmentation seg(QUANTIZE);
    ASSERT_TRUE(seg.usable());
    seg.apply(*fast);
    ASSERT_EQ(fast->c, COLOR);
    for (int i = 0; i < in->w * in->h; ++i) {
        float x[3];
        for (int c = 0; c < 3; ++c)
            x[c] = in->planes[c][i] * (1.0f / 255.0f);
        const float* w = back.neurons[reference::winner(back, x)].weights;
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(fast->planes[c][i], (uchar)(unsigned)(int)(w[c] * 255.0))
                << "pixel " << i << " plane " << c;
    }
}

TEST_F(FastSegmentation, aGreyRasterIsNotClassified)
{
    KohonenNetwork back;
    useNetwork({"shipped nwork-16", 4, 4, nullptr}, &back);
    const std::vector<uchar> grey = shapes(40, 30, 2);
    Raster r(MONO, 40, 30);
    std::memcpy(r.planes[0], grey.data(), grey.size());
    NetworkSegmentation(CLASSIFY).apply(r);
    EXPECT_EQ(firstDifference(r.planes[0], grey.data(), grey.size()), "");
}

// ------------------------------------------------------------------- Canny

// The recoloured classes of a shipped image, as the pipelines give Canny.
std::vector<uchar> segmentedImage(const char* name, int* w, int* h)
{
    std::unique_ptr<Raster> r = loadImage(name);
    if (!r)
        return {};
    KohonenNetwork net;
    if (!net.read(QFile::encodeName(source("data/run/nwork-16")).constData()))
        return {};
    reference::classify(net, *r);
    EdgeFind(false).apply(*r);
    *w = r->w;
    *h = r->h;
    return std::vector<uchar>(r->planes[0], r->planes[0] + (size_t)r->w * r->h);
}

std::vector<uchar> greyImage(const char* name, int* w, int* h)
{
    std::unique_ptr<Raster> r = loadImage(name);
    if (!r)
        return {};
    Grayscale().apply(*r);
    *w = r->w;
    *h = r->h;
    return std::vector<uchar>(r->planes[0], r->planes[0] + (size_t)r->w * r->h);
}

struct CannyCase {
    const char* what;
    int w, h;  // for the synthetic inputs
    float sigma, tlow, thigh;
    enum { Shapes, Noise, Segmented, Grey } input;
};

TEST(FastCanny, everyStepMatchesThePlainChain)
{
    quietRasters();
    const CannyCase cases[] = {
        {"defaults on the segmented desk", 0, 0, 1.6f, 0.25f, 0.4f, CannyCase::Segmented},
        {"defaults on the grey shelf", 0, 0, 1.6f, 0.25f, 0.4f, CannyCase::Grey},
        {"small sigma on noise", 37, 23, 0.6f, 0.3f, 0.8f, CannyCase::Noise},
        {"kernel wider than the image", 9, 200, 4.0f, 0.5f, 0.9f, CannyCase::Shapes},
        {"kernel taller than the image", 200, 9, 4.0f, 0.5f, 0.9f, CannyCase::Shapes},
        {"two by two", 2, 2, 1.6f, 0.25f, 0.4f, CannyCase::Noise},
        {"thigh 1 on shapes", 120, 80, 1.6f, 0.25f, 1.0f, CannyCase::Shapes},
        {"large sigma on noise", 150, 100, 7.5f, 0.1f, 0.3f, CannyCase::Noise},
        // Widths against the kernels' blocks of 16 and 8 pixels: a ragged
        // end, inner columns too few for a block, a row too short for one.
        {"width not a multiple of the blocks", 53, 41, 1.6f, 0.25f, 0.4f, CannyCase::Noise},
        {"seven inner columns", 17, 30, 1.6f, 0.25f, 0.4f, CannyCase::Noise},
        {"seven columns", 7, 40, 1.6f, 0.25f, 0.4f, CannyCase::Noise},
    };
    // The AVX2 kernels where the CPU has them, then the baseline loops; the
    // kernels are on again after the test, however it ends.
    struct WideAgain {
        ~WideAgain() { cannysimd::setWide(true); }
    } wideAgain;
    for (bool wide : {true, false}) {
        cannysimd::setWide(wide);
        for (const CannyCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (cannysimd::wide() ? ", AVX2" : ", baseline"));
            int w = c.w;
            int h = c.h;
            std::vector<uchar> image;
            switch (c.input) {
            case CannyCase::Shapes: image = shapes(w, h, 5); break;
            case CannyCase::Noise: image = randomBytes(w, h, 9); break;
            case CannyCase::Segmented: image = segmentedImage("1-desk.png", &w, &h); break;
            case CannyCase::Grey: image = greyImage("3-shelf.png", &w, &h); break;
            }
            ASSERT_EQ(image.size(), (size_t)w * h);
            const size_t n = image.size();

            std::vector<short> plainSmooth(n), plainDx(n), plainDy(n), plainMag(n);
            std::vector<uchar> plainCand(n), plainEdge(n);
            reference::smoothImage(image.data(), h, w, c.sigma, plainSmooth.data());
            reference::derivatives(plainSmooth.data(), h, w, plainDx.data(), plainDy.data());
            reference::gradientMagnitude(plainDx.data(), plainDy.data(), h, w, plainMag.data());
            reference::suppressNonMaxima(plainMag.data(), plainDx.data(), plainDy.data(), h, w,
                                         plainCand.data());
            reference::hysteresis(plainMag.data(), plainCand.data(), h, w, c.tlow, c.thigh,
                                  plainEdge.data());

            short* smoothed = nullptr;
            smoothImage(image.data(), h, w, c.sigma, &smoothed);
            std::unique_ptr<short[]> ownSmoothed(smoothed);
            EXPECT_EQ(firstDifference(smoothed, plainSmooth.data(), n), "") << "smoothed";

            short* dx = nullptr;
            short* dy = nullptr;
            derivatives(plainSmooth.data(), h, w, &dx, &dy);
            std::unique_ptr<short[]> ownDx(dx), ownDy(dy);
            EXPECT_EQ(firstDifference(dx, plainDx.data(), n), "") << "dx";
            EXPECT_EQ(firstDifference(dy, plainDy.data(), n), "") << "dy";

            short* mag = nullptr;
            gradientMagnitude(plainDx.data(), plainDy.data(), h, w, &mag);
            std::unique_ptr<short[]> ownMag(mag);
            EXPECT_EQ(firstDifference(mag, plainMag.data(), n), "") << "magnitude";

            std::vector<uchar> cand(n);
            suppressNonMaxima(plainMag.data(), plainDx.data(), plainDy.data(), h, w, cand.data());
            EXPECT_EQ(firstDifference(cand.data(), plainCand.data(), n), "") << "candidates";

            std::vector<uchar> edge(n);
            hysteresis(plainMag.data(), plainCand.data(), h, w, c.tlow, c.thigh, edge.data());
            EXPECT_EQ(firstDifference(edge.data(), plainEdge.data(), n), "") << "hysteresis";

            // The whole chain, with its buffers shared between the steps.
            std::vector<uchar> chainEdge(n, 77);
            short* chainDx = nullptr;
            short* chainDy = nullptr;
            ASSERT_TRUE(cannyEdges(image.data(), h, w, c.sigma, c.tlow, c.thigh, chainEdge.data(),
                                   &chainDx, &chainDy));
            std::unique_ptr<short[]> ownChainDx(chainDx), ownChainDy(chainDy);
            EXPECT_EQ(firstDifference(chainEdge.data(), plainEdge.data(), n), "") << "edges";
            EXPECT_EQ(firstDifference(chainDx, plainDx.data(), n), "") << "chain dx";
            EXPECT_EQ(firstDifference(chainDy, plainDy.data(), n), "") << "chain dy";
        }
    }
}

// Magnitudes and gradients no chain makes, straight into the last two
// steps: ties, where the suppression's integer sign test gives way to the
// doubles, magnitudes that wrapped negative in short, values at the ends of
// short, and candidate maps holding other bytes.
TEST(FastCanny, suppressionAndHysteresisMatchOnRawMagnitudes)
{
    struct RawCase {
        const char* what;
        int lo, hi;  // the range of the magnitudes and gradients
        int w, h;
    } const cases[] = {
        {"small values, many ties", -2, 3, 61, 47},
        {"wrapped and full-range values", -32768, 32767, 33, 29},
        {"flat runs between the values", 0, 1, 45, 23},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = (size_t)c.w * c.h;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> value(c.lo, c.hi);
        std::vector<short> mag(n), dx(n), dy(n);
        for (size_t i = 0; i < n; ++i) {
            mag[i] = (short)value(rng);
            dx[i] = (short)value(rng);
            dy[i] = (short)value(rng);
        }

        std::vector<uchar> plainCand(n), cand(n);
        reference::suppressNonMaxima(mag.data(), dx.data(), dy.data(), c.h, c.w,
                                     plainCand.data());
        suppressNonMaxima(mag.data(), dx.data(), dy.data(), c.h, c.w, cand.data());
        EXPECT_EQ(firstDifference(cand.data(), plainCand.data(), n), "") << "candidates";

        // Every fourth byte something else than the two codes.
        std::uniform_int_distribution<int> byte(0, 255);
        for (size_t i = 0; i < n; i += 4)
            cand[i] = (uchar)byte(rng);
        std::vector<uchar> plainEdge(n), edge(n);
        reference::hysteresis(mag.data(), cand.data(), c.h, c.w, 0.2f, 0.6f, plainEdge.data());
        hysteresis(mag.data(), cand.data(), c.h, c.w, 0.2f, 0.6f, edge.data());
        EXPECT_EQ(firstDifference(edge.data(), plainEdge.data(), n), "") << "hysteresis";
    }
}

// --------------------------------------------------------------------- GHT

struct PlainRun {
    std::vector<quint16> cells;
    quint16 maxVotes = 0;
};

void expectSameAccumulator(const GHough& g, const PlainRun& plain)
{
    ASSERT_EQ((size_t)g.size, plain.cells.size());
    EXPECT_EQ(firstDifference(g.accu, plain.cells.data(), plain.cells.size()), "") << "cells";
    EXPECT_EQ(g.maxVotes, plain.maxVotes) << "maxVotes";
}

void expectSameDetections(const std::vector<GHXform>& got, const std::vector<GHXform>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("detection " + std::to_string(i));
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].model, want[i].model);
        EXPECT_TRUE(sameBits(got[i].x, want[i].x) && sameBits(got[i].y, want[i].y))
            << "(" << got[i].x << ", " << got[i].y << ") s " << got[i].scale << " a " << got[i].angle
            << " score " << got[i].score << " instead of (" << want[i].x << ", " << want[i].y
            << ") s " << want[i].scale << " a " << want[i].angle << " score " << want[i].score;
        EXPECT_TRUE(sameBits(got[i].scale, want[i].scale));
        EXPECT_TRUE(sameBits(got[i].angle, want[i].angle));
        EXPECT_TRUE(sameBits(got[i].intensity, want[i].intensity));
        EXPECT_TRUE(sameBits(got[i].score, want[i].score)) << got[i].score << " " << want[i].score;
    }
}

// Engine and plain form on one scene, one table and one parameter set: the
// directions, the cells and maxVotes after one and after a second
// accumulation, and the detections.
void compareRun(EdgeScene& s, Path* path, RTable* table, const GhtCase& c, float len,
                float intens, bool windowEnds)
{
    GHough g(s.edges.get(), s.dx.data(), s.dy.data(), c.pres, c.sres, c.accs, c.smin, c.smax);
    ASSERT_GT(g.size, 0);
    if (windowEnds)
        addWindowEnds(table, g, 17);
    std::vector<float> grad((size_t)s.edges->w * s.edges->h);
    reference::quantizeGradients(g, s.dx.data(), s.dy.data(), grad.data());
    ASSERT_EQ(firstDifference(g.grad, grad.data(), grad.size()), "") << "directions";

    PlainRun plain;
    plain.cells.assign(g.size, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first accumulation" : "second accumulation");
        g.accumulate(*table);
        reference::accumulate(g, *table, plain.cells.data(), &plain.maxVotes);
        expectSameAccumulator(g, plain);
    }

    std::vector<GHXform> got(8), want(8);
    g.findMaxima(&got, path, table, 8, s.shade.get(), intens, len);
    reference::findMaxima(g, plain.cells.data(), &want, path, table, 8, s.shade.get(), intens,
                          len, reference::meanInside);
    expectSameDetections(got, want);
}

TEST(FastGht, cellsMaxVotesAndDetectionsMatchThePlainVotes)
{
    quietRasters();
    Path pistol = loadModel("1-pistol.path");
    ASSERT_FALSE(pistol.empty());
    unsigned seed = 1;
    for (const SceneCase& sc : sceneCases())
        for (const GhtCase& c : ghtCases()) {
            EdgeScene s = makeScene(sc, seed++);
            RTable model = modelTable(pistol, c.pres);
            RTable random = randomTable(150, c.pres, seed++);
            for (RTable* t : {&model, &random}) {
                SCOPED_TRACE(std::string(sc.what) + ", " + c.what +
                             (t == &model ? ", pistol" : ", random table"));
                // A low score threshold so the search finds something.
                compareRun(s, &pistol, t, c, 0.05f, 200.0f, t == &random);
            }
        }
}

// The desk scene through the fast front (segmentation, Canny), every
// shipped model under the default parameters, one shared detection list:
// the threat-scan open against the same open on the plain forms.
TEST(FastGht, theOpenOfTheDeskSceneMatchesThePlainOpen)
{
    quietRasters();
    std::unique_ptr<Raster> fast = loadImage("1-desk.png");
    ASSERT_TRUE(fast);
    std::unique_ptr<Raster> plain = copyOf(*fast);
    KohonenNetwork net;
    const QByteArray network = QFile::encodeName(source("data/run/nwork-16"));
    ASSERT_TRUE(net.read(network.constData()));
    reference::classify(net, *plain);
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(source("data/run/nwork-16"), dir.filePath("nwork-16")));
        char* cwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(QFile::encodeName(dir.path()).constData()), 0);
        NetworkSegmentation(CLASSIFY).apply(*fast);
        ASSERT_EQ(chdir(cwd), 0);
        free(cwd);
    }
    EdgeFind(false).apply(*fast);
    EdgeFind(false).apply(*plain);
    const int w = fast->w;
    const int h = fast->h;
    const size_t n = (size_t)w * h;
    ASSERT_EQ(firstDifference(fast->planes[0], plain->planes[0], n), "") << "segmentation";

    using namespace params::defaults;
    Raster edges(MONO, w, h);
    short* dx = nullptr;
    short* dy = nullptr;
    Canny(sigma, tlow, thigh, &dx, &dy).apply(edges, *fast);
    std::unique_ptr<short[]> ownDx(dx), ownDy(dy);
    std::vector<uchar> plainEdges(n);
    std::vector<short> plainDx, plainDy;
    reference::cannyEdges(plain->planes[0], h, w, sigma, tlow, thigh, plainEdges.data(), &plainDx,
                          &plainDy);
    ASSERT_EQ(firstDifference(edges.planes[0], plainEdges.data(), n), "") << "edges";
    ASSERT_EQ(firstDifference(dx, plainDx.data(), n), "") << "dx";
    ASSERT_EQ(firstDifference(dy, plainDy.data(), n), "") << "dy";

    const char* const names[] = {"1-pistol.path", "2-knife.path", "3-grenade.path"};
    std::vector<Path> paths;
    std::vector<RTable> tables;
    for (const char* name : names) {
        paths.push_back(loadModel(name));
        ASSERT_FALSE(paths.back().empty()) << name;
    }
    for (const Path& path : paths)
        tables.push_back(modelTable(path, pres));

    // The engines share the directions of the first, as the open has them.
    std::vector<GHXform> got(8), want(8);
    std::shared_ptr<const GradientDirections> directions;
    for (size_t m = 0; m < paths.size(); ++m) {
        SCOPED_TRACE(names[m]);
        GHough g(&edges, dx, dy, pres, sres, accs, smin, smax, directions);
        if (directions) {
            EXPECT_EQ(g.directions, directions) << "shared";
        }
        directions = g.directions;
        g.accumulate(tables[m]);
        PlainRun run;
        run.cells.assign(g.size, 0);
        reference::accumulate(g, tables[m], run.cells.data(), &run.maxVotes);
        expectSameAccumulator(g, run);
        g.findMaxima(&got, &paths[m], &tables[m], 8, fast.get(), intens, len);
        reference::findMaxima(g, run.cells.data(), &want, &paths[m], &tables[m], 8, plain.get(),
                              intens, len, reference::meanInside);
        expectSameDetections(got, want);
    }
    int found = 0;
    for (const GHXform& d : got)
        found += d.score > 0;
    EXPECT_GT(found, 0) << "the desk scene holds a planted object";
}

// One accumulation by the engine and by the plain rule into fresh cells,
// compared; the plain run for the case's own checks.
PlainRun accumulateBoth(GHough& g, const RTable& table)
{
    PlainRun plain;
    plain.cells.assign(g.size, 0);
    g.accumulate(table);
    reference::accumulate(g, table, plain.cells.data(), &plain.maxVotes);
    expectSameAccumulator(g, plain);
    return plain;
}

// Offsets just below an integer: the double sum with the pixel coordinate
// rounds up or not depending on that coordinate, and from column or row 0 it
// truncates into the raster although the offset's floor points outside.
TEST(FastGht, offsetsJustBelowAnIntegerMatch)
{
    quietRasters();
    EdgeScene s = allEdgesScene(24, 16);
    // With pres 4 the second rotation step turns alpha 0 to the float next
    // to pi / 2, whose cosine is about -4.4e-8; pi turns sines the same way.
    RTable table;
    for (float r : {0.5f, 1.0f, 3.0f, 7.25f, 1e-9f})
        for (float alpha : {0.0f, 1.5707964f, -1.5707964f, 3.1415927f})
            table.entries.insert({0.0f, RTableEntry{r, alpha}});
    for (int accs : {1, 3}) {
        SCOPED_TRACE(accs);
        GHough g(s.edges.get(), s.dx.data(), s.dy.data(), 4, 3, accs, 0.5f, 1.5f);
        accumulateBoth(g, table);
    }
}

// A direction's window of n entries: the steps are found four at a time and
// the runs of equal cells marked in 64 bits, so lengths around both limits,
// with runs that break, continue and end at the last entry.
TEST(FastGht, windowsOfEveryLengthAroundTheBlockLimits)
{
    quietRasters();
    EdgeScene s = allEdgesScene(40, 30);
    for (int n : {1, 2, 3, 4, 5, 8, 31, 62, 63, 64, 65, 130}) {
        SCOPED_TRACE(n);
        RTable table;
        for (int k = 0; k < n; ++k)
            table.entries.insert({0.0f, RTableEntry{0.75f * static_cast<float>(k % 11),
                                                    0.05f * static_cast<float>(k / 3)}});
        GHough g(s.edges.get(), s.dx.data(), s.dy.data(), 2, 2, 3, 0.5f, 1.5f);
        accumulateBoth(g, table);
    }
}

// Cells past 65535 votes wrap to 0 while maxVotes stays at 65535; a cell that
// reaches 65535 only on a second accumulation counts too.
TEST(FastGht, wrappingCellsAndMaxVotesMatch)
{
    quietRasters();
    struct Case {
        const char* what;
        int entries;  // all at key 0 with r 0: every vote lands on the pixel itself
        int rounds;
    };
    // One 16 x 16 cell per plane: 256 edge pixels times the entries.
    const Case cases[] = {
        {"wraps within one run", 300, 1},
        {"stays below 65535", 200, 1},
        {"passes 65535 on the second run", 200, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EdgeScene s = allEdgesScene(16, 16);
        RTable table;
        for (int k = 0; k < c.entries; ++k)
            table.entries.insert({0.0f, RTableEntry{0.0f, 0.1f * k}});
        GHough g(s.edges.get(), s.dx.data(), s.dy.data(), 2, 2, 16, 0.5f, 1.5f);
        ASSERT_EQ(g.size, 4);
        PlainRun plain;
        plain.cells.assign(g.size, 0);
        for (int round = 0; round < c.rounds; ++round) {
            g.accumulate(table);
            reference::accumulate(g, table, plain.cells.data(), &plain.maxVotes);
        }
        expectSameAccumulator(g, plain);
        EXPECT_EQ(plain.maxVotes, 256 * c.entries * c.rounds > 65535 ? 65535 : 256 * c.entries)
            << "the case tests what it says";
    }
}

// Sums in (-1, 0) truncate to 0, so column and row 0 take votes from two
// pixels per entry even with accs 1: four pixels times 16400 entries carry
// the corner cell past 65535 within one plane.
TEST(FastGht, theCornerCellWrapsWithVotesFromOutside)
{
    quietRasters();
    EdgeScene s = allEdgesScene(4, 4);
    // Offsets of about (-0.5, -4.4e-8): x 0 and 1 land in column 0, y 0
    // and 1 in row 0.
    RTable table;
    for (int k = 0; k < 16400; ++k)
        table.entries.insert({0.0f, RTableEntry{1.0f, 3.1415927f}});
    GHough g(s.edges.get(), s.dx.data(), s.dy.data(), 1, 1, 1, 0.5f, 1.5f);
    const PlainRun plain = accumulateBoth(g, table);
    EXPECT_EQ(plain.cells[0], (4 * 16400) % 65536) << "the case tests what it says";
    EXPECT_EQ(plain.maxVotes, 65535);
}

// A raster one column short of two cells wide: the index X / accs + (Y / accs)
// * aw sends the columns past the first row of cells' last cell into the
// second row's first cell, which so collects almost twice a cell's votes.
// Entries of r 0 vote on their pixel; 150 of them carry that cell past
// 65535 while the corner cell stays at 38400.  Of two rotation steps only
// the first finds the key, so the planes of a step share no cell.
struct SeamWrap {
    EdgeScene scene = allEdgesScene(31, 32);
    RTable table;
    static constexpr int accs = 16;
    static constexpr quint16 floor = 40000;
    SeamWrap()
    {
        for (int k = 0; k < 150; ++k)
            table.entries.insert({0.0f, RTableEntry{0.0f, 0.01f * k}});
    }
};

struct Vote {
    int X, Y, sidx, pidx;
    quint16 votes;
    bool operator==(const Vote& o) const
    {
        return X == o.X && Y == o.Y && sidx == o.sidx && pidx == o.pidx && votes == o.votes;
    }
};

// The fast path against the plain rule where a cell wraps at the row seam:
// the cells, maxVotes, and the votes above a floor in the order cast.
TEST(FastGht, aSeamCellThatWrapsMatches)
{
    quietRasters();
    SeamWrap f;
    for (int sres : {1, 2}) {
        SCOPED_TRACE("sres " + std::to_string(sres));
        GHough g(f.scene.edges.get(), f.scene.dx.data(), f.scene.dy.data(), 2, sres, f.accs, 1.0f,
                 1.0f);
        std::vector<Vote> got;
        g.accumulateVotesAbove(
            f.table,
            [&](int X, int Y, int sidx, int pidx, quint16 votes, int) {
                if (votes > f.floor)
                    got.push_back(Vote{X, Y, sidx, pidx, votes});
            },
            NoAction(), [&] { return f.floor; });
        PlainRun plain;
        plain.cells.assign(g.size, 0);
        std::vector<Vote> want;
        ghtrule::accumulate(
            g, g.grad, f.table, plain.cells.data(), plain.maxVotes,
            [&](int X, int Y, int sidx, int pidx, quint16 votes) {
                if (votes > f.floor)
                    want.push_back(Vote{X, Y, sidx, pidx, votes});
            },
            NoAction());
        expectSameAccumulator(g, plain);
        EXPECT_EQ(plain.maxVotes, 65535) << "the case tests what it says";
        EXPECT_EQ(plain.cells[1], (496 * 150) % 65536);
        EXPECT_EQ(want.size(), (size_t)(65535 - f.floor) * sres);
        EXPECT_TRUE(got == want) << got.size() << " votes above the floor instead of " << want.size();
    }
}

// Directions handed over from another engine are taken only when they were
// made for the same raster size and rotation step; otherwise the engine
// quantises its own, and either way the directions are the plain ones.
TEST(FastGht, sharedDirectionsOnlyWhereTheyFit)
{
    quietRasters();
    const SceneCase scene = sceneCases().front();
    EdgeScene s = makeScene(scene, 3);
    const int w = s.edges->w;
    const int h = s.edges->h;
    // The same gradients on a raster one row shorter.
    Raster shorter(MONO, w, h - 1);
    std::memcpy(shorter.planes[0], s.edges->planes[0], (size_t)w * (h - 1));
    GHough first(s.edges.get(), s.dx.data(), s.dy.data(), 16, 10, 4, 0.5f, 1.5f);
    const struct {
        const char* what;
        Raster* edges;
        int pres;
        int sres;
        bool shares;
    } cases[] = {
        {"same raster and step", s.edges.get(), 16, 10, true},
        {"other scale steps, same rotation step", s.edges.get(), 16, 4, true},
        {"other rotation step", s.edges.get(), 12, 10, false},
        {"other raster size", &shorter, 16, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GHough g(c.edges, s.dx.data(), s.dy.data(), c.pres, c.sres, 4, 0.5f, 1.5f, first.directions);
        EXPECT_EQ(g.directions == first.directions, c.shares);
        std::vector<float> plain((size_t)c.edges->w * c.edges->h);
        reference::quantizeGradients(g, s.dx.data(), s.dy.data(), plain.data());
        EXPECT_EQ(firstDifference(g.grad, plain.data(), plain.size()), "");
    }
}

// The shade test without its sort against the sort, on noise: contours with
// many points per row, repeated points, one row, one point, and a shipped
// outline, placed partly or wholly outside as well.
TEST(FastGht, shadeMeansMatchTheSortedSpans)
{
    const int w = 160;
    const int h = 120;
    Raster shade(MONO, w, h);
    std::mt19937 rng(11);
    for (int i = 0; i < w * h; ++i)
        shade.planes[0][i] = (uchar)(rng() & 255);

    auto pointsIn = [&rng](int n, float width, float height) {
        Path p;
        std::uniform_real_distribution<float> x(0, width), y(0, height);
        for (int i = 0; i < n; ++i)
            p.push_back({x(rng), y(rng)});
        return p;
    };
    Path repeated = pointsIn(20, 30, 4);
    repeated.insert(repeated.end(), repeated.begin(), repeated.end());
    Path row;
    for (float x : {3.0f, 40.0f, 17.0f, 17.0f, 90.0f})
        row.push_back({x, 2});
    const Path shipped = loadModel("1-pistol.path");
    ASSERT_FALSE(shipped.empty());
    const struct {
        const char* what;
        Path path;
    } contours[] = {
        {"crowded rows", pointsIn(300, 60, 25)},
        {"repeated points", repeated},
        {"one row", row},
        {"one point", Path(pointsIn(1, 5, 5))},
        {"shipped pistol", shipped},
    };
    std::uniform_real_distribution<float> s(0.25f, 2.0f), angle(0, 6.3f), at(-60, 220);
    for (const auto& c : contours) {
        SCOPED_TRACE(c.what);
        Path path = c.path;
        RTable table;
        table.cx = 20;
        table.cy = 8;
        int counted = 0;
        for (int k = 0; k < 400; ++k) {
            // Half the turns are the rotation steps of the default search.
            const float step = (float)(2 * M_PI / 16);
            const float sk = s(rng), ak = k % 2 == 0 ? (k / 2 % 16) * step : angle(rng), xk = at(rng),
                        yk = at(rng) * h / w;
            const float got = GHough::meanInside(&shade, &path, &table, sk, ak, xk, yk);
            const float want = reference::meanInside(&shade, &path, &table, sk, ak, xk, yk);
            ASSERT_TRUE(sameBits(got, want)) << got << " instead of " << want << " at s " << sk
                                             << " angle " << ak << " (" << xk << ", " << yk << ")";
            counted += !std::isnan(want);
        }
        if (c.path.size() > 1) {
            EXPECT_GT(counted, 0) << "some placements cover pixels";
        }
    }
}

}  // namespace
