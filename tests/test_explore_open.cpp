// ght-explore end to end on the shipped data: the sample images with the
// shipped models, in a working directory holding a copy of the shipped
// network.  The first candidate of every run lies on the planted object.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextStream>

#include <cmath>

#include "chooser.h"
#include "explore_support.h"
#include "ghtdialog.h"
#include "imagewindow.h"
#include "mainwindow.h"
#include "whtwindow.h"

namespace {

// Runs the explorer end to end on the shipped sample images and models, one planted object at a
// time. For each object it selects the model through the GHT dialog and opens the image. It then
// checks the log, the candidate count, and whether the first candidate's position, scale and
// rotation lie within tolerances of the planted values. It also checks that the red model is drawn
// at the first transform. Before each test, the fixture copies the shipped network into the
// working directory and installs file answers that feed each file chooser.
const QString dataDir = QStringLiteral(TD_SOURCE_DIR "/data");

// One planted object of the ground truth: its contour's centroid, scale and
// angle (degrees, clockwise on screen).
struct Planted {
    QString image;
    QString model;
    double x, y, scale, angle;
};

// Reads truth.txt, one object per line: image, model, x, y, scale and angle, separated by spaces.
// It skips blank lines, lines starting with '#', lines with fewer than six fields, and lines whose
// model is "-". A file that cannot be opened gives an empty list, which the caller's size check
// reports.
std::vector<Planted> groundTruth()
{
    std::vector<Planted> all;
    QFile f(dataDir + QStringLiteral("/images/truth.txt"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return all;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList p = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (p.size() < 6 || p[1] == QLatin1String("-"))
            continue;
        all.push_back({p[0], p[1], p[2].toDouble(), p[3].toDouble(), p[4].toDouble(), p[5].toDouble()});
    }
    return all;
}

// Smallest difference of two angles in degrees.
double angleApart(double a, double b)
{
    double d = std::fmod(std::fabs(a - b), 360.0);
    // Example: a = 350, b = 10 gives fmod(340, 360) = 340; that is over 180, so the result is 20.
    return d > 180 ? 360 - d : d;
}

class ShippedData : public ExploreTest {
protected:
    WorkTree tree;
    FileAnswers files;
    void SetUp() override
    {
        ExploreTest::SetUp();
        ASSERT_TRUE(QFile::copy(dataDir + QStringLiteral("/run/nwork-16"), QStringLiteral("nwork-16")));
        files.install();
    }
    // Makes file the next file-chooser answer, then triggers the GHT action. The handler clicks
    // the model selection button, which loads the model, and rejects the dialog so that no other
    // parameter is stored; seen proves the dialog appeared.
    void chooseModel(WMainWindow& w, const QString& file)
    {
        files.next = file;
        bool seen = false;
        whenModal([](QWidget* d) { return qobject_cast<DLG_ght*>(d) != nullptr; },
                  [&seen](QWidget* d) {
                      seen = true;
                      d->findChild<QPushButton*>(QStringLiteral("DLG_ght::sel"))->click();
                      static_cast<DLG_ght*>(d)->reject();
                  });
        w.ghtAction()->trigger();
        ASSERT_TRUE(seen);
    }
};

}  // namespace

TEST_F(ShippedData, theFirstCandidateLiesOnThePlantedObject)
{
    const std::vector<Planted> truth = groundTruth();
    ASSERT_GE(truth.size(), 3u) << "data/images/truth.txt";
    WMainWindow w;
    for (const Planted& t : truth) {
        SCOPED_TRACE((t.image + QLatin1Char(' ') + t.model).toStdString());
        chooseModel(w, dataDir + QStringLiteral("/models/") + t.model);
        ASSERT_FALSE(modelTable->entries.empty());
        const QString image = dataDir + QStringLiteral("/images/") + t.image;
        files.next = image;
        w.openAction()->trigger();
        ASSERT_NE(currentHough, nullptr) << w.logView()->toPlainText().toStdString();

        EXPECT_EQ(w.logView()->toPlainText(),
                  QStringLiteral("Reading image %1...\nSegmenting image...\nDetecting edges...\n"
                                 "Performing GHT...\nDone.")
                      .arg(image));
        ASSERT_EQ(currentHough->candidates.size(), 8u);
        const GHCandidate& best = currentHough->candidates[0];
        // Index to value, e.g. sidx 5 with sstep 0.1 and smin 0.5 gives scale 1.0; pidx 4 with
        // pres 16 gives 90 degrees. The angle may miss by at most one rotation step.
        const double scale = best.sidx * currentHough->sstep + currentHough->smin;
        const double angle = best.pidx * 360.0 / currentHough->pres;
        EXPECT_LE(std::hypot(best.x - t.x, best.y - t.y), 6.0) << best.x << "," << best.y;
        EXPECT_LE(std::fabs(scale - t.scale), 0.1) << scale;
        EXPECT_LE(angleApart(angle, t.angle), 360.0 / currentHough->pres) << angle;
        EXPECT_EQ(best.votes, currentHough->maxVotes);

        // The red model drawn where the first transform puts it.
        const QImage shown = imageView->image();
        ASSERT_EQ(shown.size(), originalImage->size());
        const QTransform& m = w.matchMatrices[0];
        int red = 0;
        int tried = 0;
        // Maps every tenth contour point through the first transform and looks for a strongly red
        // pixel in the 3 x 3 block around it. Setting dx = dy = 2 ends both inner loops at the
        // first hit, so each point counts at most once, and red == tried means every sampled point
        // was found.
        for (size_t i = 0; i < modelPath->size(); i += 10) {
            const PathPoint& p = (*modelPath)[i];
            const QPoint q = workbench::mapToPixel(m, QPoint(int(p.x), int(p.y)));
            ++tried;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint r = q + QPoint(dx, dy);
                    if (!shown.valid(r))
                        continue;
                    const QRgb c = shown.pixel(r);
                    if (qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60) {
                        ++red;
                        dx = dy = 2;
                    }
                }
        }
        EXPECT_EQ(red, tried);
        // Closing before the next row frees the engine so each open starts from no open image.
        w.closeAction()->trigger();
    }
}
