// Hostile input through ght-explore's real open pipeline and its model
// selection: broken, tiny and unusual images, FIFOs and devices, a network
// file with absurd dimensions or weights that are no finite numbers, and
// model files that are directories or FIFOs, hold overlong lines, numbers no
// coordinate can take or too many points.  Each gets its message or its defined
// result, the next open works, and nothing is written but the accumulator
// file and the chosen save files.  A failing write of the accumulator file
// ends the process with status 1.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>
#include <csignal>
#include <sys/stat.h>

#include "explore_support.h"
#include "ghtdialog.h"
#include "hostile_support.h"
#include "mainwindow.h"

namespace {

using hostile::Opens;
using hostile::Refused;
using ImageCase = hostile::ImageCase<>;

// Fixture on top of ExploreTest that answers every file dialog from its fields: a save gets
// saveAs, an open whose filter begins with "Paths" gets modelToChoose, and any other open gets
// toOpen.
class HostileExploreTest : public ExploreTest {
protected:
    void SetUp() override
    {
        ExploreTest::SetUp();
        // The asker captures this, so a test steers each dialog just by assigning a field before
        // it triggers an action; it is installed after ExploreTest::SetUp and so is in place for
        // every test body.
        workbench::setFileNameAsker([this](QWidget*, bool save, const QString&, const QString& filter) {
            if (save)
                return saveAs;
            // Model picks from the GHT dialog use a filter starting with "Paths"; every other open
            // is taken as an image open.
            return filter.startsWith(QLatin1String("Paths")) ? modelToChoose : toOpen;
        });
    }

    // A working tree: the network, the rectangle model (loaded) and a scene
    // holding the rectangle.
    void prepare(WorkTree& t)
    {
        t.writeNetwork();
        // goodModel is kept so that later checks can compare modelFileName with it and reload it
        // before the usability check.
        goodModel = t.root() + QStringLiteral("/rect.path");
        hostile::writeFile(goodModel, rectangleContour(0, 0, 40, 24));
        // Loaded before any window exists, so the first open of a case already has a model table
        // to vote with.
        loadModel(goodModel);
        scene = t.root() + QStringLiteral("/scene.png");
        hostile::writeFile(scene, hostile::encode(rectangleScene(160, 120, 60, 40, 40, 24), "PNG"));
    }

    // Chooses file with the GHT dialog's "..." and leaves it with Cancel
    // (a BoxAnswerer records the boxes shown meanwhile).
    void chooseModel(WMainWindow& w, const QString& file)
    {
        modelToChoose = file;
        // The handler is registered before the trigger because the GHT dialog is modal; it clicks
        // "..." (which asks for modelToChoose through the asker) and then rejects, so only the
        // selection's own effect on the model state is tested.
        whenModal([](QWidget* m) { return qobject_cast<DLG_ght*>(m) != nullptr; },
                  [](QWidget* m) {
                      DLG_ght* d = qobject_cast<DLG_ght*>(m);
                      button(d, "DLG_ght::sel")->click();
                      d->reject();
                  });
        w.ghtAction()->trigger();
    }

    // The next open of the scene with the rectangle model runs and finds it.
    void expectUsable(WorkTree& t, WMainWindow& w, size_t boxesBefore, BoxAnswerer& boxes)
    {
        // Removing nwork-16 and rewriting the network, then reloading goodModel, undoes whatever a
        // hostile case replaced, so this open tests only that the earlier case left the program
        // usable.
        QFile::remove(t.run() + QStringLiteral("/nwork-16"));
        t.writeNetwork();
        loadModel(goodModel);
        toOpen = scene;
        w.openAction()->trigger();
        // boxesBefore is the count after the case, so any new message box during this open fails
        // the check.
        EXPECT_EQ(boxes.seen.size(), boxesBefore);
        ASSERT_NE(originalImage, nullptr);
        ASSERT_NE(currentHough, nullptr);
        EXPECT_FALSE(currentHough->candidates.empty());
        w.closeAction()->trigger();
        // Closing must also release the Hough result, not just the image.
        EXPECT_EQ(currentHough, nullptr);
    }

    // goodModel and scene are set by prepare; toOpen, modelToChoose and saveAs are what the asker
    // hands back.
    QString goodModel;
    QString scene;
    QString toOpen;
    QString modelToChoose;
    QString saveAs;
};

}  // namespace

TEST_F(HostileExploreTest, eachImageGetsItsMessageOrResultAndTheNextOpenWorks)
{
    std::vector<ImageCase> cases;
    // Each shared hostile open input becomes a case: a non-null refusal means the open must be
    // refused with that text, and its check looks at segmentedImage.
    for (const hostile::OpenInput& in : hostile::inputsOfBothOpens())
        cases.push_back({in.what,
                         [this, in](WorkTree& t) { return in.prepare(t.root(), t.run(), scene); },
                         in.refusal ? Refused : Opens, in.refusal,
                         [in] { in.check(segmentedImage); }});

    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.what);
        HangGuard guard;
        WorkTree t;
        prepare(t);
        toOpen = c.prepare(t);
        // The snapshot is taken after the inputs are prepared but before the window exists, so any
        // file the window writes shows up in changedExcept.
        const hostile::TreeRecord before(t.root());
        WMainWindow w;
        BoxAnswerer boxes;
        w.openAction()->trigger();
        // A refused open shows exactly one "Threat detection" box naming the message and the file,
        // and leaves no image, no Hough result, disabled save actions, no busy cursor and an
        // unchanged tree.
        if (c.outcome == Refused) {
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Threat detection"));
            EXPECT_TRUE(boxes.seen[0].text.contains(QLatin1String(c.message))) << boxes.seen[0].text.toStdString();
            EXPECT_TRUE(boxes.seen[0].text.contains(QFileInfo(toOpen).fileName())) << boxes.seen[0].text.toStdString();
            EXPECT_EQ(originalImage, nullptr);
            EXPECT_EQ(currentHough, nullptr);
            EXPECT_FALSE(w.saveImageAction()->isEnabled());
            EXPECT_FALSE(w.saveHTAction()->isEnabled());
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            EXPECT_TRUE(before.changedExcept().isEmpty()) << before.changedExcept().join(' ').toStdString();
        } else {
            EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
            ASSERT_NE(originalImage, nullptr);
            ASSERT_NE(currentHough, nullptr);
            EXPECT_EQ(logLines(w).last(), QStringLiteral("Done."));
            // The votes went to the accumulator file, sized for this image.
            const long long cells = (originalImage->width() / 4) * originalImage->height() / 4;
            EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(accumulatorFilePath())).size(), 2 * cells * 16 * 10);
            c.check();
            saveAs = t.root() + QStringLiteral("/saved.png");
            // Both saves reuse saveAs, so saved.png is the only change the tree may show after
            // either one.
            w.saveImageAction()->trigger();
            EXPECT_EQ(QImage(saveAs).size(), originalImage->size());
            EXPECT_TRUE(before.changedExcept(QStringLiteral("saved.png")).isEmpty())
                << before.changedExcept(QStringLiteral("saved.png")).join(' ').toStdString();
            w.saveHTAction()->trigger();
            // The Hough image is a quarter of each side: 40×30 for a 160×120 image.
            EXPECT_EQ(QImage(saveAs).size(), QSize(originalImage->width() / 4, originalImage->height() / 4));
            EXPECT_TRUE(before.changedExcept(QStringLiteral("saved.png")).isEmpty())
                << before.changedExcept(QStringLiteral("saved.png")).join(' ').toStdString();
            w.closeAction()->trigger();
        }
        // Passing the current box count makes the usability check fail if the next open shows any
        // further box.
        expectUsable(t, w, boxes.seen.size(), boxes);
    }
}

TEST_F(HostileExploreTest, eachModelFileGetsItsMessageOrContourAndTheNextOpenWorks)
{
    // A null refusal means the choice must be accepted and check then inspects the contour and
    // table that were read.
    struct ModelCase {
        const char* what;
        std::function<QString(WorkTree&)> prepare;  // returns the model file to choose
        const char* refusal;  // a GHT box's text (%1: the file chosen), or null
        std::function<void()> check;                // the contour read
    };
    // Builds a preparer that writes text to root/name and returns that path as the file to choose.
    auto model = [](const char* name, const QByteArray& text) {
        return [name, text](WorkTree& t) {
            const QString path = t.root() + QLatin1Char('/') + QLatin1String(name);
            hostile::writeFile(path, text);
            return path;
        };
    };
    // A directory and a FIFO share one refusal; limit+1 points is refused naming the file, while
    // exactly the limit is accepted with one table entry per point; the long line ends the contour
    // after two points.
    const ModelCase cases[] = {
        {"model file that is a directory",
         [](WorkTree& t) {
             QDir(t.root()).mkdir(QStringLiteral("folder.path"));
             return t.root() + QStringLiteral("/folder.path");
         },
         "File can't be opened, select another.", nullptr},
        {"model file that is a FIFO",
         [](WorkTree& t) { return hostile::makeFifo(t.root() + QStringLiteral("/pipe.path")); },
         "File can't be opened, select another.", nullptr},
        {"model file of more points than the limit",
         model("huge.path", hostile::contourOf(params::limits::maxModelPoints + 1)),
         "The model file %1 holds more than 10000 points, select another.", nullptr},
        {"model file of as many points as the limit",
         model("full.path", hostile::contourOf(params::limits::maxModelPoints)), nullptr,
         [] {
             EXPECT_EQ(modelPath->size(), size_t(params::limits::maxModelPoints));
             EXPECT_EQ(modelTable->entries.size(), size_t(params::limits::maxModelPoints));
         }},
        {"model file with a 300-character line",
         model("long.path", "10 20\n30 40\n" + QByteArray(300, '5') + " 6\n50 60\n"), nullptr,
         [] {
             ASSERT_EQ(modelPath->size(), 2u) << "the contour ends at the long line";
             EXPECT_EQ((*modelPath)[1].x, 30.0f);
             EXPECT_EQ((*modelPath)[1].y, 40.0f);
             EXPECT_EQ(modelTable->entries.size(), 2u);
         }},
        {"contour with NaN and huge values",
         model("wild.path", hostile::wildContour), nullptr,
         [] { hostile::expectWildContourTamed(*modelPath, *modelTable); }},
    };

    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.what);
        HangGuard guard;
        WorkTree t;
        prepare(t);
        const QString chosen = c.prepare(t);
        // modelFileName and the entry count are recorded first, so a refused choice can be shown
        // to leave both untouched.
        modelFileName = goodModel;
        const size_t goodEntries = modelTable->entries.size();
        const hostile::TreeRecord before(t.root());
        WMainWindow w;
        BoxAnswerer boxes;
        chooseModel(w, chosen);
        if (c.refusal) {
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("GHT"));
            const QString refusal = QLatin1String(c.refusal);
            // %1 is replaced by the chosen path, so the huge case expects the text naming
            // huge.path; other refusals must match exactly.
            EXPECT_EQ(boxes.seen[0].text, refusal.contains(QLatin1String("%1")) ? refusal.arg(chosen) : refusal);
            EXPECT_EQ(modelFileName, goodModel) << "the model in use stays";
            EXPECT_EQ(modelTable->entries.size(), goodEntries);
        } else {
            EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
            EXPECT_EQ(modelFileName, chosen);
            c.check();
        }

        // An open with whatever model is in use runs to the end.
        toOpen = scene;
        w.openAction()->trigger();
        // The open after the choice runs with whichever model is now in use and must add no box.
        EXPECT_EQ(boxes.seen.size(), c.refusal ? 1u : 0u);
        ASSERT_NE(currentHough, nullptr);
        EXPECT_EQ(logLines(w).last(), QStringLiteral("Done."));
        w.closeAction()->trigger();
        // With no exception allowed, choosing a model and opening the scene must leave every file
        // under the tree unchanged.
        EXPECT_TRUE(before.changedExcept().isEmpty()) << before.changedExcept().join(' ').toStdString();
        expectUsable(t, w, boxes.seen.size(), boxes);
    }
}

TEST_F(HostileExploreTest, failingAccumulatorWriteEndsTheProcessAndTouchesNothingElse)
{
    WorkTree t;
    prepare(t);
    toOpen = scene;
    saveAs = t.root() + QStringLiteral("/saved.png");
    const hostile::TreeRecord before(t.root());
    WMainWindow w;
    // The snapshot goes to the shared helper so it can compare the tree once the failing
    // accumulator write has ended the process.
    hostile::expectFailingAccumulatorWriteEnds(w, before);
}
