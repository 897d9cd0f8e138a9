// Inputs the fuzz targets (fuzz/) turned up, kept as cases: each failed
// before its fix.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <climits>
#include <cstring>
#include <fstream>

#include "kohonen.h"
#include "path.h"
#include "threatscan_support.h"
#include "placement.h"

namespace {

QString networkFile(const QTemporaryDir& dir, int step)
{
    const QString name = dir.path() + QStringLiteral("/nwork");
    std::string text = "kohonen network v1.0\ndimensions: 1 2 3\nparameters: 0.5 2 1000 1000\nstep: "
                       + std::to_string(step) + "\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n";
    text.resize(256, '\0');
    text.append(24, '\0');  // 2 neurons of 3 zero weights
    std::ofstream(name.toStdString(), std::ios::binary) << text;
    return name;
}

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

}  // namespace

// A network file may hold any step count; training one more step past the
// largest int overflowed.
TEST(Robustness, trainingAtTheLargestStepCountStaysThere)
{
    struct Case {
        int stepInFile;
        int stepAfter;
    };
    const Case cases[] = {{INT_MAX - 1, INT_MAX}, {INT_MAX, INT_MAX}, {999, 1000}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepInFile);
        KohonenNetwork net;
        ASSERT_TRUE(net.read(networkFile(dir, c.stepInFile).toLocal8Bit().constData()));
        ASSERT_EQ(net.step, c.stepInFile);
        const float x[3] = {0.5f, 0.5f, 0.5f};
        testing::internal::CaptureStdout();
        net.train(x);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(net.step, c.stepAfter);
    }
}

// Contour points beyond the int range (from "1e300" in a model file) and
// mapped points beyond it (a large scale) are drawn towards their side, not
// wrapped to the far end of the int range.
TEST(Robustness, contourPointsBeyondTheIntRangeAreDrawnOnTheirSide)
{
    testApp();
    struct Case {
        const char* what;
        const char* contour;
        float scale;
        QPoint painted;    // on the segment's side
        QPoint unpainted;  // the far side a wrap would reach
    };
    const Case cases[] = {
        {"point at 1e300", "0 0\n1e300 0\n", 1.0f, QPoint(35, 10), QPoint(4, 10)},
        {"point at -1e300", "0 0\n-1e300 0\n", 1.0f, QPoint(4, 10), QPoint(35, 10)},
        {"mapped beyond the range", "0 0\n10 0\n", 1e9f, QPoint(35, 10), QPoint(4, 10)},
        {"point below -1e300 upwards", "0 0\n0 -1e300\n", 1.0f, QPoint(20, 2), QPoint(20, 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream is(c.contour);
        Path path;
        is >> path;
        ASSERT_EQ(path.size(), 2u);
        QImage canvas(40, 20, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.setPen(Qt::red);
        workbench::drawContour(&painter, workbench::placement(20, 10, c.scale, 0, 0, 0), path);
        painter.end();
        EXPECT_TRUE(isRed(canvas.pixel(c.painted)));
        EXPECT_FALSE(isRed(canvas.pixel(c.unpainted)));
    }
}
