// The shipped models, sample images and network, run through the core's own
// pipeline exactly as threat-scan's open does it with the default parameters:
// every planted object must come out as a detection of its model near its
// true place, and the image without objects must give none.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "imgtransform.h"
#include "match-ght.h"
#include "params.h"
#include "path.h"
#include "rtable.h"
#include "shipped_data.h"

namespace {

// Keeps the raster traces out of the test log; counts warnings (a failing
// assertion of the core reports through one).
QStringList warnings;
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    warnings << text;
    fprintf(stderr, "%s\n", qPrintable(text));
}

struct Model {
    std::string name;
    Path path;
    RTable table;
};

// threat-scan's model library: every file of "../models" whose name begins
// with a digit, its contour and its R-table built with the current pres.
std::list<Model> loadModels()
{
    std::list<Model> models;
    const QStringList names = QDir("../models").entryList(QDir::Files, QDir::Name);
    for (const QString& n : names) {
        if (n.isEmpty() || !n[0].isDigit())
            continue;
        models.emplace_back();
        Model& m = models.back();
        m.name = n.toStdString();
        std::ifstream in("../models/" + m.name);
        in >> m.path;
        buildRTable(m.path, m.table);
        m.table.name = &m.name[0];
    }
    return models;
}

struct Outcome {
    bool loaded = false;
    bool colour = false;   // the image was not all grey, so it was classified
    bool segmented = false;
    int edgePixels = 0;
    std::vector<unsigned> maxVotes;  // per model
    std::vector<GHXform> detections;
};

// The open pipeline of threat-scan over one image file.
Outcome runPipeline(const QString& file, std::list<Model>& models)
{
    Outcome out;
    QImage image(file);
    if (image.isNull())
        return out;
    out.loaded = true;
    Raster working(image);
    out.colour = working.c != MONO;

    NetworkSegmentation segmentation(CLASSIFY);
    out.segmented = segmentation.usable();
    if (!out.segmented)
        return out;
    segmentation.apply(working);
    EdgeFind recolour(false);
    recolour.apply(working);

    Raster edges(working.c, working.w, working.h);
    short* dx = nullptr;
    short* dy = nullptr;
    Canny canny(params::sigma, params::tlow, params::thigh, &dx, &dy);
    canny.apply(edges, working);
    for (int i = 0; i < edges.w * edges.h; ++i)
        out.edgePixels += edges.planes[0][i] == EDGE;

    out.detections.assign(8, GHXform());
    for (Model& m : models) {
        GHough engine(&edges, dx, dy, params::pres, params::sres, params::accs, params::smin,
                      params::smax);
        engine.accumulate(m.table);
        out.maxVotes.push_back(engine.maxVotes);
        engine.findMaxima(&out.detections, &m.path, &m.table, 8, &working,
                          params::defaults::intens, params::defaults::len);
    }
    std::vector<GHXform> kept;
    for (const GHXform& d : out.detections)
        if (d.score > 0)
            kept.push_back(d);
    out.detections = kept;
    delete[] dx;
    delete[] dy;
    return out;
}

std::string describe(const std::vector<GHXform>& list)
{
    std::string s;
    for (const GHXform& d : list) {
        char line[160];
        snprintf(line, sizeof line, "  %s (%g,%g) scale %g angle %g deg: shade %g, score %g\n",
                 d.model && d.model->name ? d.model->name : "?", d.x, d.y, d.scale,
                 d.angle * 180 / M_PI, d.intensity, d.score);
        s += line;
    }
    return s.empty() ? "  (none)\n" : s;
}

class ShippedData : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qInstallMessageHandler(quietHandler); }
    static void TearDownTestSuite() { qInstallMessageHandler(nullptr); }
    void SetUp() override { warnings.clear(); }
};

// ------------------------------------------------------------------ models

TEST_F(ShippedData, ModelsAreClosedContoursTracedPixelByPixel)
{
    const QStringList names =
        QDir(shipped::modelDir()).entryList(QStringList() << "*.path", QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 3) << "fewer than three models in " << qPrintable(shipped::modelDir());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name[0].isDigit()) << "threat-scan loads only names beginning with a digit";
        std::ifstream in(QFile::encodeName(shipped::modelDir() + "/" + name).constData());
        Path path;
        in >> path;
        EXPECT_TRUE(in.eof()) << "the contour ends before the end of the file";
        ASSERT_GE(path.size(), 100u);
        EXPECT_LE(path.size(), 300u);
        // Successive points, and the last and the first, are neighbouring
        // pixels: the R-table takes a point's tangent from the points five
        // before and five after, which needs an evenly traced closed outline.
        for (size_t i = 0; i < path.size(); ++i) {
            const PathPoint& a = path[i];
            const PathPoint& b = path[(i + 1) % path.size()];
            const float step = std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y));
            EXPECT_TRUE(step == 1) << "points " << i << " and " << (i + 1) % path.size()
                                   << " are " << step << " apart";
        }
    }
}

// -------------------------------------------------------------- the truth

TEST_F(ShippedData, TruthCoversEveryImageAndEveryModel)
{
    QString problem;
    const std::vector<shipped::SampleImage> truth = shipped::readTruth(&problem);
    ASSERT_FALSE(truth.empty()) << qPrintable(problem);

    QStringList listed;
    bool png = false, ppm = false, empty = false;
    QStringList planted;
    for (const shipped::SampleImage& s : truth) {
        listed << s.file;
        empty = empty || s.objects.empty();
        png = png || (s.file.endsWith(".png") && !s.objects.empty());
        ppm = ppm || (s.file.endsWith(".ppm") && !s.objects.empty());
        const QImage image(shipped::imageDir() + "/" + s.file);
        EXPECT_EQ(image.size(), QSize(640, 480)) << qPrintable(s.file);
        for (const shipped::Planted& p : s.objects) {
            SCOPED_TRACE(qPrintable(s.file + " " + p.model));
            planted << p.model;
            EXPECT_TRUE(QFile::exists(shipped::modelDir() + "/" + p.model));
            // Within the default scale range and below half a turn, where the
            // engine looks for them; inside the margins of the maximum search.
            EXPECT_GE(p.scale, params::defaults::smin);
            EXPECT_LE(p.scale, params::defaults::smax);
            EXPECT_GE(p.degrees, 0);
            EXPECT_LT(p.degrees, 180);
            EXPECT_GE(p.x, 60);
            EXPECT_LT(p.x, 640 - params::defaults::accs);
            EXPECT_GE(p.y, 40);
            EXPECT_LT(p.y, 480 - 40);
        }
    }
    EXPECT_TRUE(png) << "no PNG sample with objects";
    EXPECT_TRUE(ppm) << "no PPM sample with objects";
    EXPECT_TRUE(empty) << "no sample without objects";

    QStringList files = QDir(shipped::imageDir())
                            .entryList(QStringList() << "*.png" << "*.ppm", QDir::Files, QDir::Name);
    listed.sort();
    EXPECT_EQ(files, listed) << "images and truth.txt disagree";

    for (const QString& model :
         QDir(shipped::modelDir()).entryList(QStringList() << "*.path", QDir::Files))
        EXPECT_TRUE(planted.contains(model)) << qPrintable(model) << " is in no sample image";
}

// ---------------------------------------------------------- the pipeline

class ShippedImage : public ShippedData,
                     public ::testing::WithParamInterface<shipped::SampleImage> {};

TEST_P(ShippedImage, PipelineFindsEveryPlantedObject)
{
    const shipped::SampleImage& sample = GetParam();
    shipped::WorkingCopy work;
    ASSERT_TRUE(work.ok) << "cannot prepare a working directory";
    std::list<Model> models = loadModels();
    ASSERT_GE(models.size(), 3u);

    const Outcome out = runPipeline(shipped::imageDir() + "/" + sample.file, models);
    ASSERT_TRUE(out.loaded);
    ASSERT_TRUE(out.colour) << "an all-grey image would skip the classification";
    ASSERT_TRUE(out.segmented) << "the shipped nwork-16 cannot classify";
    EXPECT_GT(out.edgePixels, 500) << "the scene has hardly any edges";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
    SCOPED_TRACE("detections:\n" + describe(out.detections));

    if (sample.objects.empty()) {
        // The clutter draws edges and votes; only its harmless tones keep it out.
        for (unsigned v : out.maxVotes)
            EXPECT_GT(v, 0u);
        EXPECT_TRUE(out.detections.empty());
        return;
    }

    const float sstep = (params::smax - params::smin) / (params::sres - 1);
    const float astepDegrees = 360.0f / params::pres;
    for (const shipped::Planted& p : sample.objects) {
        SCOPED_TRACE(qPrintable(QString("planted %1 at (%2,%3) scale %4 angle %5")
                                    .arg(p.model).arg(p.x).arg(p.y).arg(p.scale).arg(p.degrees)));
        // The strongest detection near the object: its cell's centre within
        // 6 pixels of the centroid, the right model, about the right scale
        // and turn.
        const GHXform* best = nullptr;
        for (const GHXform& d : out.detections) {
            const float cx = d.x + params::accs / 2.0f, cy = d.y + params::accs / 2.0f;
            if (std::fabs(cx - p.x) <= 6 && std::fabs(cy - p.y) <= 6 && (!best || d.score > best->score))
                best = &d;
        }
        ASSERT_NE(best, nullptr) << "no detection near the object";
        ASSERT_NE(best->model, nullptr);
        EXPECT_EQ(std::string(best->model->name), p.model.toStdString());
        EXPECT_NEAR(best->scale, p.scale, sstep + 1e-3);
        EXPECT_LE(shipped::angleApart(best->angle * 180 / float(M_PI), p.degrees), astepDegrees + 1e-3);
        EXPECT_LT(best->intensity, params::defaults::intens);
    }
}

std::string imageName(const ::testing::TestParamInfo<shipped::SampleImage>& info)
{
    std::string s;
    for (QChar c : info.param.file)
        s += c.isLetterOrNumber() ? char(c.toLatin1()) : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Samples, ShippedImage, ::testing::ValuesIn(shipped::readTruth()), imageName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ShippedImage);

}  // namespace
