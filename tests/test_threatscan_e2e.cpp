// threat-scan end to end on the shipped data: the real main window, started
// on a copy of the shipped working directory, opens every sample image.  The
// log must hold the progress lines in order and one result line per
// detection, every planted object must be among them with its model's name
// near its true place, the image view must show red contours exactly there,
// and the image without objects must give nothing.

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTransform>

#include <cmath>
#include <string>
#include <vector>

#include "filedialogs.h"
#include "interactive.h"
#include "params.h"
#include "path.h"
#include "rtable.h"
#include "shipped_data.h"
#include "threatscan.h"
#include "threatscan_support.h"
#include "wimgwindow.h"
#include "wmainwindow.h"

namespace {

// Lets warnings, critical and fatal messages through to standard error and drops debug and info
// output, so the console shows only messages that may explain a failure.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

// One result line: "%d: %s (%f,%f)@%f/%f: %f,%f".
struct ResultLine {
    // The fields follow the eight captures of parseResult in order: detection number, model name,
    // position, scale, angle, score and intensity.
    int index;
    QString model;
    float x, y, scale, angle, score, intensity;
};

// Fills *r only when the whole line matches; otherwise it returns false and leaves *r as it was.
// Each number needs exactly six decimals, as printf's "%f" writes them, and the model name may
// hold no blank. For example, "0: sq (78.000000,58.000000)@1.000000/0.000000:
// 140.000000,12.000000" gives index 0, model "sq", x 78 and y 58.
bool parseResult(const QString& line, ResultLine* r)
{
    // Static, so the pattern is built once and reused by every call.
    static const QRegularExpression re(
        "^(\\d+): (\\S+) \\((-?\\d+\\.\\d{6}),(-?\\d+\\.\\d{6})\\)@(-?\\d+\\.\\d{6})/(-?\\d+\\.\\d{6}): "
        "(-?\\d+\\.\\d{6}),(-?\\d+\\.\\d{6})$");
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return false;
    *r = {m.captured(1).toInt(), m.captured(2),          m.captured(3).toFloat(),
          m.captured(4).toFloat(), m.captured(5).toFloat(), m.captured(6).toFloat(),
          m.captured(7).toFloat(), m.captured(8).toFloat()};
    return true;
}

// Only pure red counts; a pixel blended from red and the picture fails this test.
bool isRed(QRgb p) { return qRed(p) == 255 && qGreen(p) == 0 && qBlue(p) == 0; }

// Looks through the square of side 2 * radius + 1 around the rounded point and skips pixels
// outside the image, so a point on the border works too. With radius 1 and the point (80.4, 59.6),
// it checks x 79..81 and y 59..61.
bool redNear(const QImage& image, QPointF at, int radius)
{
    const int cx = int(std::lround(at.x())), cy = int(std::lround(at.y()));
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if (image.valid(x, y) && isRed(image.pixel(x, y)))
                return true;
    return false;
}

// Each sample image gets its own test and its own fixture object, so each one starts from a fresh
// working copy and a fresh main window.
class ThreatScanOnShippedData : public ::testing::TestWithParam<shipped::SampleImage> {
protected:
    static void SetUpTestSuite()
    {
        // testApp comes first, so the application exists before any widget is made.
        testApp();
        qInstallMessageHandler(quietHandler);
    }
    // Restores Qt's default handler for the suites that follow.
    static void TearDownTestSuite() { qInstallMessageHandler(nullptr); }

    void SetUp() override
    {
        // The working copy is made when the fixture is built. If that failed, this assert ends the
        // test before the library is loaded or a window is made.
        ASSERT_TRUE(work.ok) << "cannot prepare a working directory";
        loadModelLibrary();
        window = new WMainWindow();
        window->show();
    }
    void TearDown() override
    {
        // window stays null when SetUp stopped at its assert. Resetting the asker keeps a later
        // test from receiving this test's file name.
        if (window) {
            window->close();
            delete window;
        }
        workbench::setFileNameAsker({});
        freeModelLibrary();
    }

    // File > "&Open" with the file dialog answering fileName.
    void openImage(const QString& fileName)
    {
        // Answers open requests with fileName and any save request with an empty name. The lambda
        // holds its own copy of fileName, so the answer stays valid after this call returns.
        workbench::setFileNameAsker(
            [fileName](QWidget*, bool save, const QString&, const QString&) {
                return save ? QString() : fileName;
            });
        window->open();
    }

    shipped::WorkingCopy work;
    WMainWindow* window = nullptr;
};

TEST_P(ThreatScanOnShippedData, OpenLogsFindsAndDrawsThePlantedObjects)
{
    const shipped::SampleImage& sample = GetParam();
    // The shipped library must give at least three models.
    ASSERT_GE(modelCount, 3);
    const QString file = shipped::imageDir() + "/" + sample.file;

    // Records every message box raised during the open. Each box is reported as a failure, but the
    // test goes on so the rest is checked too.
    BoxAnswerer boxes;
    openImage(file);
    for (const SeenBox& b : boxes.seen)
        ADD_FAILURE() << "message box \"" << qPrintable(b.caption) << "\": " << qPrintable(b.text);
    ASSERT_NE(originalImage, nullptr) << "the image did not stay open";

    // Progress lines in order, then the computation line, then the results.
    const QStringList lines = window->logView()->toPlainText().split('\n');
    // With three models the prefix is 3 + 2 * 3 = 9 lines, so the "Done." line is lines[9] and the
    // result lines start at lines[10].
    QStringList expected = {"Reading image " + file + "...", "Segmenting image...",
                            "Detecting edges..."};
    for (int i = 0; i < modelCount; ++i)
        expected << QString("Performing GHT for model %1...").arg(i)
                 << QString("Performing NMS on GHT for model %1...").arg(i);
    // Strictly greater, so lines[expected.size()] below exists.
    ASSERT_GT(lines.size(), expected.size()) << qPrintable(lines.join('\n'));
    EXPECT_EQ(lines.mid(0, expected.size()), expected) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(QRegularExpression("^Done\\. Computation took \\d+ seconds\\.$")
                    .match(lines[expected.size()])
                    .hasMatch())
        << qPrintable(lines[expected.size()]);

    std::vector<ResultLine> results;
    // Every line after "Done." must be a result line; the first one that is not ends the test.
    for (int k = expected.size() + 1; k < lines.size(); ++k) {
        ResultLine r;
        ASSERT_TRUE(parseResult(lines[k], &r)) << "not a result line: " << qPrintable(lines[k]);
        results.push_back(r);
    }
    // Attaches the whole log to every failure reported from here on.
    SCOPED_TRACE("log:\n" + lines.join('\n').toStdString());

    // The result lines are the detections, numbered from 0, best first.
    ASSERT_EQ(results.size(), detections.size());
    ASSERT_EQ(detectionMatrices.size(), detections.size());
    ASSERT_LE(results.size(), 8u);
    // The log prints six decimals, so the tolerances allow for that rounding, with a looser one
    // for the intensity; the scores must also not rise from one line to the next.
    for (size_t j = 0; j < results.size(); ++j) {
        SCOPED_TRACE("result " + std::to_string(j));
        EXPECT_EQ(results[j].index, int(j));
        EXPECT_EQ(results[j].model.toStdString(), std::string(detections[j].model->name));
        EXPECT_NEAR(results[j].x, detections[j].x, 1e-5);
        EXPECT_NEAR(results[j].y, detections[j].y, 1e-5);
        EXPECT_NEAR(results[j].scale, detections[j].scale, 1e-5);
        EXPECT_NEAR(results[j].angle, detections[j].angle, 1e-5);
        EXPECT_NEAR(results[j].score, detections[j].score, 1e-5);
        EXPECT_NEAR(results[j].intensity, detections[j].intensity, 1e-4);
        if (j > 0) {
            EXPECT_GE(results[j - 1].score, results[j].score);
        }
        // Every reported detection must have passed both thresholds: a score above params::len and
        // an intensity below params::intens.
        EXPECT_GT(results[j].score, params::len);
        EXPECT_LT(results[j].intensity, params::intens);
    }

    const QImage shown = imageView->image();
    ASSERT_EQ(shown.size(), originalImage->size());
    EXPECT_TRUE(window->saveImageAction()->isEnabled());
    EXPECT_TRUE(window->interactive()->isVisible());

    // An image without planted objects must give no result and not one pure red pixel. The assert
    // stops at the first red pixel rather than reporting each one.
    if (sample.objects.empty()) {
        EXPECT_TRUE(results.empty());
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ASSERT_FALSE(isRed(shown.pixel(x, y))) << "red at (" << x << "," << y << ")";
        return;
    }

    // The width of one scale step. For example, smin 0.5, smax 1.5 and sres 11 give 0.1, and a
    // result may then miss the planted scale by that step plus 1e-3.
    const float sstep = (params::smax - params::smin) / (params::sres - 1);
    for (const shipped::Planted& p : sample.objects) {
        SCOPED_TRACE(qPrintable(QString("planted %1 at (%2,%3) scale %4 angle %5")
                                    .arg(p.model).arg(p.x).arg(p.y).arg(p.scale).arg(p.degrees)));
        int best = -1;
        for (size_t j = 0; j < results.size(); ++j) {
            // Half an accumulator cell is added to move the result to the middle of its cell; for
            // example, accs 4 adds 2. A result counts when it lies within 6 pixels of the object
            // on both axes, and among those the highest score wins.
            const float cx = results[j].x + params::accs / 2.0f;
            const float cy = results[j].y + params::accs / 2.0f;
            if (std::fabs(cx - p.x) <= 6 && std::fabs(cy - p.y) <= 6 &&
                (best < 0 || results[j].score > results[best].score))
                best = int(j);
        }
        ASSERT_GE(best, 0) << "no result line near the object";
        EXPECT_EQ(results[best].model, p.model);
        EXPECT_NEAR(results[best].scale, p.scale, sstep + 1e-3);
        // The angle is logged in radians. Converted to degrees, it may be one angle step from the
        // truth, for example 360 / 16 = 22.5 degrees when pres is 16.
        EXPECT_LE(shipped::angleApart(results[best].angle * 180 / float(M_PI), p.degrees),
                  360.0f / params::pres + 1e-3);

        // The view draws that detection's contour in red along the placed
        // model, over the object.
        const Path& path = *detections[best].path;
        // Each contour point is truncated to whole pixels and mapped through that detection's
        // matrix. At least 95 percent must land within one pixel of red, for example 190 of 200
        // points.
        const QTransform& m = detectionMatrices[best];
        size_t drawn = 0;
        for (const PathPoint& q : path)
            drawn += redNear(shown, m.map(QPointF(int(q.x), int(q.y))), 1);
        EXPECT_GE(drawn, path.size() * 95 / 100) << drawn << " of " << path.size()
                                                 << " contour points are drawn in red";
    }

    // Red appears only on the placed contours and at their labels.
    std::vector<std::vector<QPointF>> placed;
    // Maps each detection's contour into image pixels; these points are used below to account for
    // every red pixel.
    for (size_t j = 0; j < detections.size(); ++j) {
        std::vector<QPointF> pts;
        for (const PathPoint& q : *detections[j].path)
            pts.push_back(detectionMatrices[j].map(QPointF(int(q.x), int(q.y))));
        placed.push_back(pts);
    }
    int stray = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            if (!isRed(shown.pixel(x, y)))
                continue;
            bool explained = false;
            for (size_t j = 0; j < placed.size() && !explained; ++j) {
                // A red pixel is also accounted for when it lies in the box from 2 left to 12
                // right and 16 above to 4 below the mapped model centroid, where the label is
                // drawn.
                const QPointF label = detectionMatrices[j].map(
                    QPointF(int(detections[j].model->cx), int(detections[j].model->cy)));
                explained = x >= label.x() - 2 && x <= label.x() + 12 && y >= label.y() - 16 &&
                            y <= label.y() + 4;
                // Segments join consecutive points and wrap from the last back to the first, so
                // the contour is treated as closed.
                for (size_t k = 0; k < placed[j].size() && !explained; ++k) {
                    const QPointF a = placed[j][k], b = placed[j][(k + 1) % placed[j].size()];
                    // Distance from the pixel to the segment a-b.
                    const double dx = b.x() - a.x(), dy = b.y() - a.y();
                    const double len2 = dx * dx + dy * dy;
                    // t is where the pixel projects onto the segment, clamped to its ends; two
                    // equal points give len2 0 and t 0, which is the distance to a. For a (0,0), b
                    // (10,0) and pixel (12,1), t is 1.2, clamped to 1, and the distance is
                    // hypot(2,1) = 2.24, which is within 2.5.
                    double t = len2 > 0 ? ((x - a.x()) * dx + (y - a.y()) * dy) / len2 : 0;
                    t = std::max(0.0, std::min(1.0, t));
                    explained = std::hypot(x - (a.x() + t * dx), y - (a.y() + t * dy)) <= 2.5;
                }
            }
            stray += !explained;
        }
    EXPECT_EQ(stray, 0) << "red pixels away from every contour and label";
}

// Builds the test name from the image's file name, replacing every character that is not a letter
// or digit with '_'; for example, "scene-1.png" becomes "scene_1_png".
std::string imageName(const ::testing::TestParamInfo<shipped::SampleImage>& info)
{
    std::string s;
    for (QChar c : info.param.file)
        s += c.isLetterOrNumber() ? char(c.toLatin1()) : '_';
    return s;
}

// Creates one test instance per entry read from the shipped truth, each named by imageName.
INSTANTIATE_TEST_SUITE_P(Samples, ThreatScanOnShippedData, ::testing::ValuesIn(shipped::readTruth()),
                         imageName);

}  // namespace
