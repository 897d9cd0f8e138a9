// Hostile input through threat-scan's real open pipeline: broken, tiny and
// unusual images, FIFOs and devices, a network file with absurd dimensions or
// weights that are no finite numbers, and model files that are directories
// or FIFOs, hold overlong lines, numbers no coordinate can take or too many
// points.  Each gets its message or its defined result, the next open works,
// and nothing is written but the accumulator file and the chosen save file.
// A failing write of the accumulator file ends the process with status 1.

#include <gtest/gtest.h>

#include <QAction>
#include <QPlainTextEdit>

#include <csignal>
#include <sys/stat.h>

#include "hostile_support.h"
#include "params.h"
#include "path.h"
#include "rtable.h"
#include "threatscan.h"
#include "threatscan_support.h"
#include "wmainwindow.h"
#include "filedialogs.h"
#include "numbers.h"
#include "openfront.h"
#include "openimages.h"
#include "paramdialogs.h"
#include "placement.h"
#include "runguard.h"

namespace {

int modelIndex(const char* name)
{
    for (int i = 0; i < modelCount; ++i)
        if (qstrcmp(modelTables[i]->name, name) == 0)
            return i;
    return -1;
}

using hostile::Opens;
using hostile::Refused;
// Its further checks look at the open image and the model library.
using Case = hostile::ImageCase<WMainWindow&>;

class HostileTest : public ::testing::Test {
protected:
    HostileTest()
    {
        testApp();
        workbench::setFileNameAsker([this](QWidget*, bool save, const QString&, const QString&) {
            return save ? saveAs : toOpen;
        });
    }
    ~HostileTest() override
    {
        workbench::setFileNameAsker(nullptr);
        freeModelLibrary();
    }

    // A working tree: the network, the square model and a scene holding the
    // square; scene names the scene.
    void prepare(WorkTree& t)
    {
        t.writeNetwork();
        t.writeModel(QStringLiteral("1square.path"), squareContour());
        scene = t.root() + QStringLiteral("/scene.png");
        hostile::writeFile(scene, hostile::encode(hostile::squareImage(160, 120), "PNG"));
    }

    QString scene;
    QString toOpen;
    QString saveAs;
};

}  // namespace

TEST_F(HostileTest, eachInputGetsItsMessageOrResultAndTheNextOpenWorks)
{
    // A model that cannot be read: it takes a slot with no point and no entry.
    auto emptyModel = [](const char* name) {
        return [name](WMainWindow&) {
            const int i = modelIndex(name);
            ASSERT_GE(i, 0);
            EXPECT_TRUE(modelPaths[i]->empty());
            EXPECT_TRUE(modelTables[i]->entries.empty());
        };
    };
    std::vector<Case> cases;
    for (const hostile::OpenInput& in : hostile::inputsOfBothOpens())
        cases.push_back({in.what,
                         [this, in](WorkTree& t) { return in.prepare(t.root(), t.run(), scene); },
                         in.refusal ? Refused : Opens, in.refusal,
                         [in](WMainWindow&) { in.check(segmentedImage); }});
    const Case modelCases[] = {
        {"FIFO among the models",
         [this](WorkTree& t) {
             hostile::makeFifo(t.models() + QStringLiteral("/2pipe"));
             return scene;
         },
         Opens, nullptr, emptyModel("2pipe")},
        {"model of more points than the limit",
         [this](WorkTree& t) {
             t.writeModel(QStringLiteral("2huge.path"),
                          hostile::contourOf(params::limits::maxModelPoints + 1));
             return scene;
         },
         Opens, nullptr,
         [](WMainWindow&) {
             EXPECT_LT(modelIndex("2huge.path"), 0);
             EXPECT_EQ(modelCount, 1);
         }},
        {"model file that is a directory",
         [this](WorkTree& t) {
             QDir(t.models()).mkdir(QStringLiteral("2folder"));
             return scene;
         },
         Opens, nullptr, emptyModel("2folder")},
        {"model file with a 300-character line",
         [this](WorkTree& t) {
             t.writeModel(QStringLiteral("2long.path"),
                          "10 20\n30 40\n" + QByteArray(300, '5') + " 6\n50 60\n");
             return scene;
         },
         Opens, nullptr,
         [](WMainWindow&) {
             const int i = modelIndex("2long.path");
             ASSERT_GE(i, 0);
             ASSERT_EQ(modelPaths[i]->size(), 2u) << "the contour ends at the long line";
             EXPECT_EQ((*modelPaths[i])[1].x, 30.0f);
             EXPECT_EQ((*modelPaths[i])[1].y, 40.0f);
         }},
        {"contour with NaN and huge values",
         [this](WorkTree& t) {
             t.writeModel(QStringLiteral("2wild.path"), hostile::wildContour);
             return scene;
         },
         Opens, nullptr,
         [](WMainWindow&) {
             const int i = modelIndex("2wild.path");
             ASSERT_GE(i, 0);
             hostile::expectWildContourTamed(*modelPaths[i], *modelTables[i]);
         }},
    };
    cases.insert(cases.end(), std::begin(modelCases), std::end(modelCases));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            HangGuard guard;
            WorkTree t;  // each case in a tree of its own
            prepare(t);
            toOpen = c.prepare(t);
            freeModelLibrary();
            testing::internal::CaptureStderr();
            loadModelLibrary();
            testing::internal::GetCapturedStderr();
            const hostile::TreeRecord before(t.root());
            saveAs = t.root() + QStringLiteral("/saved.png");

            WMainWindow w;
            BoxAnswerer boxes;
            w.openAction()->trigger();
            if (c.outcome == Refused) {
                ASSERT_EQ(boxes.seen.size(), 1u);
                EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Threat detection"));
                EXPECT_TRUE(boxes.seen[0].text.contains(QLatin1String(c.message)))
                    << boxes.seen[0].text.toStdString();
                EXPECT_TRUE(boxes.seen[0].text.contains(QFileInfo(toOpen).fileName()))
                    << boxes.seen[0].text.toStdString();
                EXPECT_EQ(originalImage, nullptr);
                EXPECT_EQ(w.edgeRaster(), nullptr);
                EXPECT_FALSE(w.saveImageAction()->isEnabled());
                EXPECT_EQ(QApplication::overrideCursor(), nullptr);
                EXPECT_TRUE(before.changedExcept().isEmpty()) << before.changedExcept().join(' ').toStdString();
            } else {
                EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
                ASSERT_NE(originalImage, nullptr);
                const QStringList lines = logLines(w);
                EXPECT_EQ(lines.filter(QStringLiteral("Performing GHT for model")).size(), modelCount);
                EXPECT_EQ(lines.filter(QStringLiteral("Done. Computation took")).size(), 1);
                // The votes went to the accumulator file, sized for this image.
                const long long cells = (originalImage->width() / 4) * originalImage->height() / 4;
                EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(accumulatorFilePath())).size(), 2 * cells * 16 * 10);
                c.check(w);
                ASSERT_TRUE(w.saveImageAction()->isEnabled());
                w.saveImageAction()->trigger();
                const QImage saved(saveAs);
                EXPECT_EQ(saved.size(), originalImage->size());
                EXPECT_TRUE(before.changedExcept(QStringLiteral("saved.png")).isEmpty())
                    << before.changedExcept(QStringLiteral("saved.png")).join(' ').toStdString();
                w.closeAction()->trigger();
                EXPECT_EQ(originalImage, nullptr);
            }

            // The program stays usable: the next open runs and finds the square.
            QFile::remove(t.run() + QStringLiteral("/nwork-16"));
            t.writeNetwork();
            toOpen = scene;
            w.openAction()->trigger();
            EXPECT_EQ(boxes.seen.size(), c.outcome == Refused ? 1u : 0u);
            ASSERT_NE(originalImage, nullptr);
            ASSERT_FALSE(detections.empty());
            EXPECT_STREQ(detections[0].model->name, "1square.path");
            w.closeAction()->trigger();
            freeModelLibrary();
        }
    }
}

TEST_F(HostileTest, failingAccumulatorWriteEndsTheProcessAndTouchesNothingElse)
{
    WorkTree t;
    prepare(t);
    loadModelLibrary();
    toOpen = scene;
    saveAs = t.root() + QStringLiteral("/saved.png");
    const hostile::TreeRecord before(t.root());
    WMainWindow w;
    hostile::expectFailingAccumulatorWriteEnds(w, before);
}
