// The open pipeline of threat-scan on a small prepared tree: its log lines,
// pumps and wait cursor, the detections and their overlays, close and reopen,
// saving, the failures that stop an open, commands chosen while a run goes
// on, and the R-tables, which no later parameter change rebuilds.

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "dlg_ght.h"
#include "gui_support.h"
#include "interactive.h"
#include "params.h"
#include "path.h"
#include "refcnt.h"
#include "rtable.h"
#include "threatscan.h"
#include "threatscan_support.h"
#include "wimgwindow.h"
#include "wmainwindow.h"
#include "filedialogs.h"
#include "numbers.h"
#include "openfront.h"
#include "openimages.h"
#include "paramdialogs.h"
#include "placement.h"
#include "runguard.h"

namespace {

// White 160 x 120 with a black 32 x 32 square centred on (80, 60).
QImage squareScene()
{
    // Fills the image white, then paints the square over pixels 64..95 by 44..75, so its centre is
    // (80, 60) and its left edge runs through x 64.
    QImage img(160, 120, QImage::Format_RGB32);
    img.fill(qRgb(255, 255, 255));
    QPainter p(&img);
    p.fillRect(64, 44, 32, 32, Qt::black);
    return img;
}

class OpenTest : public ::testing::Test {
protected:
    // The tree holds a network and three files in the model place, and the tests below expect two
    // models from them. loadModelLibrary comes after the files are written, so it reads them, and
    // the scene is saved as PNG before any test opens it.
    OpenTest()
    {
        testApp();
        tree.writeNetwork();
        tree.writeModel(QStringLiteral("1square.path"), squareContour());
        tree.writeModel(QStringLiteral("2empty"), "");
        tree.writeModel(QStringLiteral("notes"), "10 10\n");
        loadModelLibrary();
        scene = tree.root() + QStringLiteral("/scene.png");
        squareScene().save(scene, "PNG");
        // The lambda reads toOpen and saveAs when asked, not when it is made, so a test steers the
        // next open or save by changing these members.
        workbench::setFileNameAsker([this](QWidget*, bool save, const QString&, const QString&) {
            return save ? saveAs : toOpen;
        });
        toOpen = scene;
    }
    // Puts back the three parameters that some tests change, so each test starts from the
    // defaults. The asker is cleared before the library is freed.
    ~OpenTest() override
    {
        workbench::setFileNameAsker(nullptr);
        freeModelLibrary();
        params::pres = params::defaults::pres;
        params::sres = params::defaults::sres;
        params::accs = params::defaults::accs;
    }

    // The progress lines of a run over the library, in order.
    QStringList progressLines(const QString& file) const
    {
        // Gives 3 + 2 * modelCount lines; with two models that is 7, which a later test compares
        // against logLines(w).mid(0, 7).
        QStringList lines = {QStringLiteral("Reading image %1...").arg(file),
                             QStringLiteral("Segmenting image..."), QStringLiteral("Detecting edges...")};
        for (int i = 0; i < modelCount; ++i) {
            lines << QStringLiteral("Performing GHT for model %1...").arg(i);
            lines << QStringLiteral("Performing NMS on GHT for model %1...").arg(i);
        }
        return lines;
    }

    // Records the log's last line at every pump; calls hook there too.
    struct PumpWatch {
        // A zero-interval timer fires whenever the event loop runs, so it samples the log at every
        // pump of a run. A line is recorded only when it differs from the last one recorded, so
        // several pumps on one line leave one entry, while the hook still runs at every pump.
        // Sampling ends when the timer is stopped or the watcher is destroyed.
        explicit PumpWatch(WMainWindow* w, std::function<void(const QString&)> hook = nullptr)
        {
            timer.setInterval(0);
            QObject::connect(&timer, &QTimer::timeout, [this, w, hook]() {
                // The last block of the log's document is its last line.
                const QString last = w->logView()->document()->lastBlock().text();
                if (seen.empty() || seen.back() != last)
                    seen.push_back(last);
                if (hook)
                    hook(last);
            });
            timer.start();
        }
        QTimer timer;
        QStringList seen;
    };

    // Opens toOpen in w, whose open alone logged alone: the same lines (the
    // seconds of "Done." aside) with note once, after the first model's
    // "Performing GHT" line, and a pump after it.
    void expectOpenWithNote(WMainWindow& w, const QStringList& alone, const QString& note)
    {
        PumpWatch pumps(&w);
        w.openAction()->trigger();
        QStringList expected = alone;
        expected.insert(
            progressLines(scene).indexOf(QStringLiteral("Performing GHT for model 0...")) + 1, note);
        const QStringList lines = logLines(w);
        // A note that is missing, repeated or placed elsewhere changes the count or the order, and
        // the test fails here.
        ASSERT_EQ(lines.size(), expected.size()) << lines.join('\n').toStdString();
        for (int k = 0; k < lines.size(); ++k) {
            if (!expected[k].startsWith(QLatin1String("Done."))) {  // the seconds may differ
                EXPECT_EQ(lines[k], expected[k]);
            }
        }
        // The note must have been the last line at some pump, that is, the run pumped after
        // writing it.
        EXPECT_TRUE(pumps.seen.contains(note));
    }

    // After a refused open or a close there must be no image, segmentation, edge raster or Hough
    // state left, and no override cursor or running run. The view and the chooser must be hidden
    // and saving disabled.
    void expectNoImageOpen(WMainWindow& w)
    {
        EXPECT_EQ(originalImage, nullptr);
        EXPECT_EQ(segmentedImage, nullptr);
        EXPECT_EQ(edgeImage, nullptr);
        EXPECT_EQ(w.edgeRaster(), nullptr);
        EXPECT_EQ(currentHough, nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(workbench::RunGuard::active());
        EXPECT_FALSE(imageView->isVisible());
        EXPECT_FALSE(w.interactive()->isVisible());
        EXPECT_FALSE(w.saveImageAction()->isEnabled());
    }

    WorkTree tree;
    QString scene;
    QString toOpen;
    QString saveAs;
};

}  // namespace

// The full cycle on the square scene: open, results, overlays, save, chooser, close and a second
// open.
TEST_F(OpenTest, runLogsEveryStepPumpsAfterEachAndFindsTheSquare)
{
    ASSERT_EQ(modelCount, 2);
    WMainWindow w;
    w.show();
    PumpWatch pumps(&w);
    w.openAction()->trigger();

    const QStringList lines = logLines(w);
    const QStringList progress = progressLines(scene);
    ASSERT_GT(lines.size(), progress.size());
    EXPECT_EQ(lines.mid(0, progress.size()), progress);
    // The small scene must finish within one second, so the count is 0 or 1.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Done\\. Computation took [01] seconds\\.$"))
                    .match(lines[progress.size()])
                    .hasMatch())
        << lines[progress.size()].toStdString();

    // One pump after every progress line, none after "Done." or a result.
    EXPECT_EQ(pumps.seen, progress);

    // The result lines: one per detection, numbered from 0, best first.
    const QStringList results = lines.mid(progress.size() + 1);
    ASSERT_FALSE(detections.empty());
    ASSERT_LE(detections.size(), 8u);
    ASSERT_EQ(results.size(), int(detections.size()));
    ASSERT_EQ(detectionMatrices.size(), detections.size());
    // A result line holds the number, model name, position, scale, angle, score and intensity,
    // each number with six decimals.
    const QRegularExpression resultLine(QStringLiteral(
        "^(\\d+): (\\S+) \\((-?\\d+\\.\\d{6}),(-?\\d+\\.\\d{6})\\)@(-?\\d+\\.\\d{6})/(-?\\d+\\.\\d{6}): "
        "(-?\\d+\\.\\d{6}),(-?\\d+\\.\\d{6})$"));
    for (int j = 0; j < results.size(); ++j) {
        const GHXform& d = detections[j];
        QRegularExpressionMatch m = resultLine.match(results[j]);
        ASSERT_TRUE(m.hasMatch()) << results[j].toStdString();
        EXPECT_EQ(m.captured(1).toInt(), j);
        EXPECT_EQ(m.captured(2), QLatin1String(d.model->name));
        // Each captured text must equal "%f" of the stored value exactly, so the log is written
        // from the same floats. The y and scale captures are not compared here.
        EXPECT_EQ(m.captured(3), QString::asprintf("%f", d.x));
        EXPECT_EQ(m.captured(6), QString::asprintf("%f", d.angle));
        EXPECT_EQ(m.captured(7), QString::asprintf("%f", d.score));
        EXPECT_EQ(m.captured(8), QString::asprintf("%f", d.intensity));
        EXPECT_GT(d.score, params::len);
        EXPECT_LT(d.intensity, params::intens);
        if (j > 0) {
            EXPECT_GE(detections[j - 1].score, d.score);
        }
        // The matrix places the model's centroid at the detection.
        EXPECT_EQ(workbench::mapToPixel(detectionMatrices[j], QPoint(int(d.model->cx), int(d.model->cy))),
                  QPoint(int(std::lround(d.x)), int(std::lround(d.y))));
    }
    // The square model ranks first, within 4 pixels of (80, 60), with a scale within 0.12 of 1.
    const GHXform& best = detections[0];
    EXPECT_STREQ(best.model->name, "1square.path");
    EXPECT_NEAR(best.x, 80, 4);
    EXPECT_NEAR(best.y, 60, 4);
    EXPECT_NEAR(best.scale, 1.0, 0.12);

    // The state of an open image.
    ASSERT_NE(originalImage, nullptr);
    ASSERT_NE(segmentedImage, nullptr);
    ASSERT_NE(edgeImage, nullptr);
    ASSERT_NE(w.edgeRaster(), nullptr);
    // currentHough is null once the run has finished.
    EXPECT_EQ(currentHough, nullptr);
    EXPECT_EQ(originalImage->size(), QSize(160, 120));
    // In the segmented image the square is black and the background stays white; the edge image is
    // white at the square's centre.
    EXPECT_EQ(segmentedImage->pixel(80, 60), qRgb(0, 0, 0)) << "dangerous class: shade 0";
    EXPECT_EQ(segmentedImage->pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(edgeImage->size(), QSize(160, 120));
    EXPECT_EQ(edgeImage->pixel(80, 60), qRgb(255, 255, 255));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(workbench::RunGuard::active());
    EXPECT_TRUE(w.saveImageAction()->isEnabled());
    EXPECT_TRUE(imageView->isVisible());
    EXPECT_TRUE(w.interactive()->isVisible());
    // The chooser starts on its first button.
    EXPECT_TRUE(imageGroup(w.interactive())->button(0)->isChecked());
    // The view points at the global lists themselves, not at copies.
    EXPECT_EQ(imageView->placements(), &detectionMatrices);
    EXPECT_EQ(imageView->shownDetections(), &detections);

    // The overlays: red along every detection's placed contour, the picture
    // itself untouched.
    const QImage shown = imageView->image();
    // Stricter than the end-to-end test: every contour point must have pure red within the 3 x 3
    // pixels around it.
    for (size_t j = 0; j < detections.size(); ++j) {
        int onContour = 0;
        for (const PathPoint& p : *detections[j].path) {
            const QPoint at = workbench::mapToPixel(detectionMatrices[j], QPoint(int(p.x), int(p.y)));
            bool red = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    red = red || (shown.valid(at.x() + dx, at.y() + dy) && isRed(shown.pixel(at.x() + dx, at.y() + dy)));
            onContour += red;
        }
        EXPECT_EQ(onContour, int(detections[j].path->size())) << "detection " << j;
    }
    // pixmap() is the picture alone: at (64, 60), on the square's left edge, it shows the original
    // pixel and no red.
    EXPECT_FALSE(isRed(imageView->pixmap().toImage().pixel(64, 60)));
    EXPECT_EQ(imageView->pixmap().toImage().pixel(64, 60), originalImage->pixel(64, 60));

    // Saved under exactly the chosen name, overlays included.
    saveAs = tree.root() + QStringLiteral("/shot");
    // The name has no extension, yet the file must read back as PNG under exactly that name.
    w.saveImageAction()->trigger();
    QImage saved(saveAs, "PNG");
    ASSERT_EQ(saved.size(), QSize(160, 120));
    // The saved pixel equals the shown one, overlays included, so the overlays are part of the
    // file.
    EXPECT_EQ(saved.pixel(64, 60), shown.pixel(64, 60));

    // The chooser switches the picture under the same overlays.
    imageGroup(w.interactive())->button(1)->click();
    EXPECT_EQ(imageView->pixmap().toImage().pixel(10, 10), segmentedImage->pixel(10, 10));
    EXPECT_EQ(imageView->image().pixel(64, 60), shown.pixel(64, 60));
    imageGroup(w.interactive())->button(2)->click();
    EXPECT_EQ(imageView->pixmap().toImage().pixel(80, 60), edgeImage->pixel(80, 60));

    // Close: back to idle, the log and the detection lists kept.
    const QString logBefore = w.logView()->toPlainText();
    const size_t kept = detections.size();
    w.closeAction()->trigger();
    expectNoImageOpen(w);
    EXPECT_EQ(imageView->placements(), nullptr);
    EXPECT_EQ(imageView->shownDetections(), nullptr);
    EXPECT_EQ(w.logView()->toPlainText(), logBefore);
    EXPECT_EQ(detections.size(), kept);

    // A second image, as PPM: a fresh log and fresh lists.
    toOpen = tree.root() + QStringLiteral("/scene.ppm");
    // The same scene saved as PPM tests a second format. The log starts over with a single
    // "Reading image" line naming the new file, and the lists are rebuilt.
    squareScene().save(toOpen, "PPM");
    w.openAction()->trigger();
    ASSERT_NE(originalImage, nullptr);
    EXPECT_EQ(logLines(w)[0], QStringLiteral("Reading image %1...").arg(toOpen));
    EXPECT_EQ(w.logView()->toPlainText().count(QStringLiteral("Reading image")), 1);
    EXPECT_EQ(detectionMatrices.size(), detections.size());
    EXPECT_STREQ(detections.at(0).model->name, "1square.path");
    w.closeAction()->trigger();
}

// Another program holds the accumulator file: the run votes into a private
// file, says so once and pumps after it, finds what a run alone finds, and
// leaves the other program's file as it is.
TEST_F(OpenTest, whileAnotherProgramHoldsTheAccumulatorTheRunVotesPrivately)
{
    // A first run alone records the lines to compare with. The close then frees the accumulator
    // file, so the holder can lock it.
    ASSERT_EQ(modelCount, 2);
    WMainWindow w;
    w.openAction()->trigger();
    const QStringList alone = logLines(w);
    w.closeAction()->trigger();

    AccumulatorHolder other;
    ASSERT_TRUE(other.lock()) << "a closed image leaves the file free";
    // 4096 bytes of 'T' mark the holder's file, and they must be unchanged after the run.
    const QByteArray theirs(4096, 'T');
    other.fill(theirs);
    expectOpenWithNote(
        w, alone,
        QStringLiteral("Another program is using %1: this GHT votes into a private scratch file.")
            .arg(QFile::decodeName(accumulatorFilePath())));
    EXPECT_EQ(other.contents(), theirs);
    w.closeAction()->trigger();
}

// A link planted at the accumulator file's name: the run votes into a
// private file, says why once, finds what a run alone finds, and leaves the
// link and the file it points at as they are.
TEST_F(OpenTest, aLinkAtTheAccumulatorsNameIsLeftAloneForAPrivateFile)
{
    ASSERT_EQ(modelCount, 2);
    WMainWindow w;
    w.openAction()->trigger();
    // The lines of a run alone, taken before the link is planted.
    const QStringList alone = logLines(w);
    w.closeAction()->trigger();

    // The link points at "theirs" inside the tree; note() is the line the run must log once.
    PlantedAccumulatorLink planted(tree.root() + QStringLiteral("/theirs"));
    ASSERT_TRUE(planted.isPlanted());
    expectOpenWithNote(w, alone, planted.note());
    // Both the link and the file it points at must be as they were before the run.
    EXPECT_TRUE(planted.leftAsItWas());
    w.closeAction()->trigger();
}

// Setting pres to 4 before loading fixes the start-up quantization. The ring's normals fall into
// different keys at 4 and at 16 steps, so a table that still matches its start-up entries was not
// rebuilt.
TEST_F(OpenTest, tablesKeepTheQuantizationOfStartUpWhenAngleQuantizationChanges)
{
    // Normals near 67.5 degrees: pi/4 steps and pi/16 steps key them apart.
    tree.writeModel(QStringLiteral("3ring"),
                    "0 10\n7 7\n10 0\n7 -7\n0 -10\n-7 -7\n-10 0\n-7 7\n0 10\n7 7\n10 0\n7 -7\n");
    freeModelLibrary();
    params::pres = 4;
    loadModelLibrary();
    ASSERT_EQ(modelCount, 3);
    using Entries = std::vector<std::tuple<float, float, float>>;
    // Flattens a table into (key, r, alpha) triples in its own iteration order, so two tables
    // compare as lists.
    auto entriesOf = [](const RTable& t) {
        Entries e;
        for (const auto& k : t.entries)
            e.emplace_back(k.first, k.second.r, k.second.alpha);
        return e;
    };
    std::vector<Entries> atStartUp;
    for (int i = 0; i < modelCount; ++i)
        atStartUp.push_back(entriesOf(*modelTables[i]));

    WMainWindow w;
    // When the GHT dialog opens modally, its angle field is set to 16 and OK is clicked; the
    // assert after the trigger shows the dialog took the value.
    whenModal(isA<DLG_ght>, [](QWidget* d) {
        edit(static_cast<DLG_ght*>(d), "DLG_ght::pres")->setText(QStringLiteral("16"));
        button(static_cast<DLG_ght*>(d), "DLG_ght::ok")->click();
    });
    w.ghtAction()->trigger();
    ASSERT_EQ(params::pres, 16);
    RTable rebuilt;
    // A table built now, with pres 16, must differ from the ring's start-up table; otherwise the
    // checks below could not tell a rebuild from none.
    buildRTable(*modelPaths[2], rebuilt);
    ASSERT_NE(entriesOf(rebuilt), atStartUp[2]) << "the ring tells the two apart";

    // Neither the dialog nor a later open replaces the start-up tables.
    for (int i = 0; i < modelCount; ++i)
        EXPECT_EQ(entriesOf(*modelTables[i]), atStartUp[i]) << "after the dialog, model " << i;
    w.openAction()->trigger();
    ASSERT_NE(originalImage, nullptr);
    for (int i = 0; i < modelCount; ++i)
        EXPECT_EQ(entriesOf(*modelTables[i]), atStartUp[i]) << "after an open, model " << i;
    w.closeAction()->trigger();
}

TEST_F(OpenTest, theWaitCursorIsOnDuringTheRunAndOffAfterIt)
{
    WMainWindow w;
    // The wait cursor is checked over the whole trigger, and the open must still succeed.
    expectWaitCursorThroughout([&] { w.openAction()->trigger(); });
    ASSERT_NE(originalImage, nullptr);
    w.closeAction()->trigger();
}

TEST_F(OpenTest, nothingChosenDuringARunOpensAWindowAndTheMainWindowGetsTheFocusBack)
{
    WMainWindow w;
    w.show();
    ModalRecorder modals;
    QStringList enabledDuringRun;
    int pumpsProbed = 0;
    bool viewShownWhileSegmenting = false;
    bool inHook = false;
    // At each pump while a run is active, the hook tries every menu item except Exit and records
    // those that are enabled. inHook keeps the hook from running again inside itself if the timer
    // fires while it works. On "Segmenting image..." it also records whether the view already
    // shows the 160 x 120 picture.
    PumpWatch pumps(&w, [&](const QString& last) {
        if (inHook || !workbench::RunGuard::active())
            return;
        inHook = true;
        ++pumpsProbed;
        enabledDuringRun += chooseEveryMenuItem(&w, w.exitAction());
        if (last == QStringLiteral("Segmenting image..."))
            viewShownWhileSegmenting = imageView->isVisible() && imageView->pixmap().size() == QSize(160, 120);
        inHook = false;
    });
    w.openAction()->trigger();
    pumps.timer.stop();

    // With two models there are seven progress lines, so the run must have pumped at least seven
    // times.
    EXPECT_GE(pumpsProbed, 7);
    EXPECT_TRUE(enabledDuringRun.isEmpty()) << enabledDuringRun.join(QLatin1Char(' ')).toStdString();
    // No item tried during the run may open a modal window.
    EXPECT_TRUE(modals.seen.isEmpty()) << modals.seen.join(QLatin1Char('\n')).toStdString();
    // Exit stays enabled throughout.
    EXPECT_TRUE(w.exitAction()->isEnabled());
    EXPECT_TRUE(viewShownWhileSegmenting);
    // The run went through to its end with everything it used.
    ASSERT_NE(originalImage, nullptr);
    ASSERT_NE(w.edgeRaster(), nullptr);
    // All seven progress lines were logged and detections were made, so the items tried did not
    // stop the run.
    EXPECT_EQ(logLines(w).mid(0, 7), progressLines(scene));
    EXPECT_FALSE(detections.empty());
    // Every command is back, the main window has the keyboard.
    for (QAction* a : w.fileMenu()->actions() + w.optionsMenu()->actions() + w.helpMenu()->actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // Every item of the three menus is enabled again, and the main window ends up active.
    EXPECT_TRUE(endsActive(&w));
    w.closeAction()->trigger();
    expectNoImageOpen(w);
    EXPECT_TRUE(w.openAction()->isEnabled());
}

TEST_F(OpenTest, aFailedSaveIsSaidWithTheFileAndTheReason)
{
    WMainWindow w;
    w.openAction()->trigger();
    ASSERT_TRUE(w.saveImageAction()->isEnabled());
    // An empty plain file; a save that treats it as a directory fails with "Not a directory".
    const QString blocker = tree.root() + QStringLiteral("/plain-file");
    QFile(blocker).open(QIODevice::WriteOnly);
    const QString fifo = tree.root() + QStringLiteral("/pipe.png");
    // A named pipe with mode 0600, and below it a symbolic link to that pipe.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString fifoLink = tree.root() + QStringLiteral("/to-pipe.png");
    ASSERT_TRUE(QFile::link(fifo, fifoLink));
    // Each case gives the save target, the reason the box must contain, and whether something
    // exists at that name afterwards.
    struct Case {
        QString target;
        const char* reason;  // in the box's text
        bool leavesFile;
    } const cases[] = {
        {tree.root() + QStringLiteral("/no-such-dir/shot.png"), "No such file or directory", false},
        {blocker + QStringLiteral("/shot.png"), "Not a directory", false},
        {tree.root(), "Is a directory", true},
        // Opened for writing, these would block or take the bytes; replaced,
        // they would be gone.
        {fifo, "Not a regular file", true},
        {fifoLink, "Not a regular file", true},
        {QStringLiteral("/dev/full"), "Not a regular file", true},
    };
    // Lists every entry of the tree, hidden and system files included, to catch any file a save
    // leaves behind.
    const auto entries = [this] {
        return QDir(tree.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                           QDir::NoDotAndDotDot);
    };
    // lstat looks at a link itself, not its target. The result is the file type bits, or 0 when
    // nothing exists at that name.
    const auto kind = [](const QString& name) {
        struct stat st;
        return lstat(QFile::encodeName(name).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    const QString good = tree.root() + QStringLiteral("/shot.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const QStringList before = entries();
        // The type is recorded before the save and compared after it, so a pipe, link or device
        // must not be replaced.
        const mode_t kindBefore = kind(c.target);
        saveAs = c.target;
        BoxAnswerer boxes;
        {
            HangGuard guard;
            w.saveImageAction()->trigger();
        }
        // Exactly one box per failure, with the program's caption, the main window as parent, and
        // text naming the file with the reason on a second line.
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Threat detection"));
        EXPECT_EQ(boxes.seen[0].parent, &w);
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("The image could not be saved as %1:\n%2")
                                          .arg(c.target, QLatin1String(c.reason)));
        EXPECT_EQ(QFileInfo::exists(c.target), c.leavesFile);
        EXPECT_EQ(kind(c.target), kindBefore);
        EXPECT_EQ(entries(), before);  // no temporary file either

        // Still usable: a good name saves, silently.
        saveAs = good;
        // A good name right after the failure still saves, and no further box appears.
        w.saveImageAction()->trigger();
        EXPECT_EQ(QImage(good, "PNG").size(), QSize(160, 120));
        EXPECT_EQ(boxes.seen.size(), 1u);
        QFile::remove(good);
    }
    // Cancel says nothing either.
    BoxAnswerer boxes;
    // An empty name answers the save as a cancel, which raises no box.
    saveAs.clear();
    w.saveImageAction()->trigger();
    EXPECT_TRUE(boxes.seen.empty());
    w.closeAction()->trigger();
}

// Each case prepares one bad input and expects one box naming it, no open image, and only the log
// lines written before the failure.
TEST_F(OpenTest, unusableInputStopsTheOpenAndLeavesNoImage)
{
    struct Case {
        const char* what;
        std::function<QString(WorkTree&)> prepare;  // returns the file to open
        const char* named;                          // the message names this
        int logLinesLeft;
    };
    // Writes a white PNG of the given size into the tree and returns its path.
    auto writeImage = [](WorkTree& t, const char* name, int w, int h) {
        const QString path = t.root() + QLatin1Char('/') + QLatin1String(name);
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(qRgb(255, 255, 255));
        img.save(path, "PNG");
        return path;
    };
    // The image cases stop after the "Reading image" line alone; the network cases stop one line
    // later.
    const Case cases[] = {
        {"unreadable",
         [](WorkTree& t) {
             const QString path = t.root() + QStringLiteral("/broken.png");
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write("this is not an image");
             return path;
         },
         "broken.png", 1},
        {"missing", [](WorkTree& t) { return t.root() + QStringLiteral("/nothing-here.png"); },
         "nothing-here.png", 1},
        {"one pixel", [&](WorkTree& t) { return writeImage(t, "dot.png", 1, 1); }, "dot.png", 1},
        {"one row", [&](WorkTree& t) { return writeImage(t, "row.png", 50, 1); }, "row.png", 1},
        {"below one cell", [&](WorkTree& t) { return writeImage(t, "tiny.png", 3, 50); }, "tiny.png", 1},
        {"no network",
         [&](WorkTree& t) {
             // The network file is removed from the run directory.
             QFile::remove(t.run() + QStringLiteral("/nwork-16"));
             return writeImage(t, "plain.png", 64, 64);
         },
         "nwork-16", 2},
        {"corrupt network",
         [&](WorkTree& t) {
             QFile f(t.run() + QStringLiteral("/nwork-16"));
             f.open(QIODevice::WriteOnly | QIODevice::Truncate);
             // Overwrites the network with a header that gives zero dimensions.
             f.write("kohonen network v1.0\ndimensions: 0 0 3\n");
             return writeImage(t, "plain.png", 64, 64);
         },
         "nwork-16", 2},
    };
    // Each case starts with a freshly written network and a new window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.writeNetwork();
        WMainWindow w;
        toOpen = c.prepare(tree);
        BoxAnswerer boxes;
        w.openAction()->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Threat detection"));
        EXPECT_TRUE(boxes.seen[0].text.contains(QLatin1String(c.named))) << boxes.seen[0].text.toStdString();
        // canonicalFilePath resolves links and relative parts, so the box must hold the resolved
        // run directory.
        if (QLatin1String(c.named) == QLatin1String("nwork-16")) {
            // A program started elsewhere looks elsewhere: the box says where.
            EXPECT_TRUE(boxes.seen[0].text.contains(QFileInfo(tree.run()).canonicalFilePath()))
                << boxes.seen[0].text.toStdString();
        }
        EXPECT_EQ(boxes.seen[0].parent, &w);
        expectNoImageOpen(w);
        EXPECT_EQ(logLines(w).size(), c.logLinesLeft);
        EXPECT_EQ(logLines(w)[0], QStringLiteral("Reading image %1...").arg(toOpen));

        // The next open is accepted and runs.
        tree.writeNetwork();
        toOpen = scene;
        w.openAction()->trigger();
        EXPECT_EQ(boxes.seen.size(), 1u);
        ASSERT_NE(originalImage, nullptr);
        EXPECT_FALSE(detections.empty());
        w.closeAction()->trigger();
    }
}

// At accs 1 the image gives 160 x 120 = 19,200 cells, and pres 720 times sres 100 gives 72,000
// planes, for 1,382,400,000 entries in all. The open is refused with one box naming the scene and
// a size in MB.
TEST_F(OpenTest, accumulatorBeyondTheLimitIsRefused)
{
    WMainWindow w;
    params::pres = 720;
    params::sres = 100;
    params::accs = 1;  // 160 x 120 cells x 72000 planes: 2.7 GB
    BoxAnswerer boxes;
    w.openAction()->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Threat detection"));
    EXPECT_TRUE(boxes.seen[0].text.contains(QStringLiteral("scene.png")));
    EXPECT_TRUE(boxes.seen[0].text.contains(QStringLiteral("MB")));
    expectNoImageOpen(w);
    EXPECT_EQ(logLines(w).size(), 1) << "refused before the segmentation";
}

// The hook sets the oversized parameters at the pump after "Performing GHT for model 0...". The
// refusal then comes before that model's engine runs: the last log line stays that GHT line, and
// no detection is kept.
TEST_F(OpenTest, parametersChangedDuringTheRunAreCheckedBeforeEachEngine)
{
    WMainWindow w;
    BoxAnswerer boxes;
    PumpWatch pumps(&w, [](const QString& last) {
        if (last == QStringLiteral("Performing GHT for model 0...")) {
            params::pres = 720;
            params::sres = 100;
            params::accs = 1;
        }
    });
    w.openAction()->trigger();
    pumps.timer.stop();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains(QStringLiteral("MB")));
    expectNoImageOpen(w);
    EXPECT_TRUE(detections.empty());
    EXPECT_EQ(logLines(w).last(), QStringLiteral("Performing GHT for model 0..."));
}

// With the library freed there are no models. Each case gives exactly the three progress lines and
// "Done.", no box, empty lists and the unchanged image, even for input an accumulator would
// refuse.
TEST_F(OpenTest, withoutModelsTheRunLogsNoResultAndStillOpensTheImage)
{
    // No engine is built, so what only an accumulator refuses is opened.
    struct Case {
        const char* what;
        int w, h;
        int pres, sres, accs;
    } const cases[] = {
        {"the scene", 0, 0, 16, 10, 4},
        {"below one cell", 3, 50, 16, 10, 4},
        {"accumulator beyond the limit", 0, 0, 720, 100, 1},
    };
    freeModelLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.w > 0) {
            toOpen = tree.root() + QStringLiteral("/small.png");
            // A 3 x 50 red picture, narrower than one cell at accs 4, used only by the second
            // case.
            QImage small(c.w, c.h, QImage::Format_RGB32);
            small.fill(qRgb(200, 30, 30));
            ASSERT_TRUE(small.save(toOpen, "PNG"));
        } else {
            toOpen = scene;
        }
        params::pres = c.pres;
        params::sres = c.sres;
        params::accs = c.accs;
        WMainWindow w;
        BoxAnswerer boxes;
        w.openAction()->trigger();
        // The message is built only when the expectation fails, and then seen has an entry.
        EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
        const QStringList lines = logLines(w);
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines.mid(0, 3), progressLines(toOpen));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Done\\. Computation took [01] seconds\\.$"))
                        .match(lines[3])
                        .hasMatch());
        EXPECT_TRUE(detections.empty()) << "no placeholder survives";
        EXPECT_TRUE(detectionMatrices.empty());
        ASSERT_NE(originalImage, nullptr);
        EXPECT_TRUE(w.saveImageAction()->isEnabled());
        EXPECT_TRUE(imageView->isVisible());
        // Compared in one format, the shown image equals the original, so no overlay is drawn.
        EXPECT_EQ(imageView->image().convertToFormat(QImage::Format_RGB32),
                  originalImage->convertToFormat(QImage::Format_RGB32));
        w.closeAction()->trigger();
        // The close clears the image again before the next case.
        EXPECT_EQ(originalImage, nullptr);
    }
}
