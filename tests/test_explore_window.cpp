// ght-explore's windows: meta-objects, menus and enabling, the GHT dialog
// with its model selection, the chooser's spin boxes, the HT view with its
// press overlay and its fit on the screen, the image view's red overlays,
// "Save &HT", close and reopen, the accumulator file held by the open image
// or by another program, re-entry and refused opens.

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

#include "chooser.h"
#include "explore_support.h"
#include "explorer.h"
#include "ghtdialog.h"
#include "imagewindow.h"
#include "mainwindow.h"
#include "whtwindow.h"
#include "window_checks.h"

namespace {

// Exercises the explorer's main window, GHT parameter dialog, Interactive chooser, HT view and
// image view through their actions and widgets. Helpers answer file choosers and message boxes so
// no modal blocks. SceneTest prepares a working tree with a network, a small scene and the scene
// rectangle's contour as model. Its chooseModel selects that model and cancels the dialog, and its
// openScene opens the scene and requires an engine. Results are read back from shared globals such
// as currentHough, modelTable, modelPath, params, imageView and htView. A model must be chosen
// before an open, and each test that opens an image closes it at the end, since the kept engine
// holds the accumulator file until close.
bool isBlue(QRgb c)
{
    return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
}

// Counts pixels inside r, with both bounds inclusive, that pass test. Points of r outside the
// image are skipped through valid, so r may reach past the edges; e.g. QRect(0, 55, 120, 45) on a
// 120 x 100 image covers rows 55 to 99.
template <class F>
int countPixels(const QImage& img, const QRect& r, F test)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.valid(x, y) && test(img.pixel(x, y)))
                ++n;
    return n;
}

bool samePixels(const QImage& a, const QImage& b)
{
    // Converting both to RGB32 lets a picture that went through a QPixmap compare equal to the
    // engine's image whatever format each holds; images of different sizes stay unequal.
    return a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// Paints now and lets the resize of the paint take effect.
void settle(QWidget* w)
{
    // Sizes are read and windows grabbed right after this call. The first repaint may change the
    // size, processEvents delivers the resulting events, and the second repaint paints at the new
    // size.
    w->repaint();
    QApplication::processEvents();
    w->repaint();
}

// A press at a position of w, on the child under it as the pointer's lands.
void press(QWidget* w, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    // childAt finds the deepest visible child under the point, so a press on a view reaches its
    // canvas inside the scroll area rather than the outer window. The local position is remapped
    // into that child, the global one is taken from w, and buttons holds just the pressed button.
    QWidget* target = w->childAt(at.toPoint());
    if (!target)
        target = w;
    QMouseEvent e(QEvent::MouseButtonPress, target->mapFrom(w, at), w->mapToGlobal(at), b, b, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Runs the GHT dialog of w with act; act ends it.
void withGhtDialog(WMainWindow& w, std::function<void(DLG_ght*)> act)
{
    // whenModal answers the next DLG_ght that goes modal with act. seen fails the caller when the
    // action opened no dialog at all.
    bool seen = false;
    whenModal(isA<DLG_ght>, [act, &seen](QWidget* d) {
        seen = true;
        act(static_cast<DLG_ght*>(d));
    });
    w.ghtAction()->trigger();
    EXPECT_TRUE(seen);
}

// Sets one line edit, found by object name, and clicks Ok. Whether the dialog then closes depends
// on the dialog's checks, so the same helper serves accepted and refused values.
void setAndOk(DLG_ght* d, const char* field, const char* text)
{
    d->findChild<QLineEdit*>(QString::fromLatin1(field))->setText(QString::fromLatin1(text));
    button(d, "DLG_ght::ok")->click();
}

// A working directory with a network, a scene of 160 x 120 pixels with a
// black 40 x 24 rectangle at (50, 40), and its contour as the model.
class SceneTest : public ExploreTest {
protected:
    WorkTree tree;
    FileAnswers files;
    QString scene;
    QString modelFile;
    void SetUp() override
    {
        ExploreTest::SetUp();
        // The network file is written before anything is opened, because an open without it is
        // refused with a message naming nwork-16.
        tree.writeNetwork();
        scene = tree.root() + QStringLiteral("/scene.png");
        ASSERT_TRUE(rectangleScene(160, 120, 50, 40, 40, 24).save(scene, "PNG"));
        modelFile = tree.models() + QStringLiteral("/rect.path");
        writeFile(modelFile, rectangleContour(0, 0, 40, 24));
        // From here on every file chooser returns files.next, and an empty files.next acts as a
        // cancelled chooser.
        files.install();
    }
    // Selecting through "..." loads the model at once, so Cancel afterwards keeps the model while
    // dropping any other edits.
    void chooseModel(WMainWindow& w, const QString& file)
    {
        files.next = file;
        withGhtDialog(w, [](DLG_ght* d) {
            button(d, "DLG_ght::sel")->click();
            button(d, "DLG_ght::cancel")->click();
        });
    }
    void openScene(WMainWindow& w)
    {
        files.next = scene;
        w.openAction()->trigger();
        // The log is printed on failure, since it holds the step at which the open stopped.
        ASSERT_NE(currentHough, nullptr) << w.logView()->toPlainText().toStdString();
    }

    // What the open image shows: the log, the candidates and the plane of
    // rotation step 5 at scale step 3.
    struct Shown {
        // A snapshot of an undisturbed open, taken so a later open that had to vote into a private
        // file can be compared with it. The plane is owned through shared_ptr because image()
        // hands its result to the caller.
        QString log;
        std::vector<GHCandidate> candidates;
        std::shared_ptr<QImage> plane;
    };
    Shown shown(WMainWindow& w) const
    {
        // Candidates are copied by value so they outlive the close that follows.
        return Shown{w.logView()->toPlainText(), currentHough->candidates,
                     std::shared_ptr<QImage>(currentHough->image(5, 3, true))};
    }
    // The open image in w shows what alone showed, with the log line note
    // after "Performing GHT...".
    void expectShownWithNote(WMainWindow& w, const Shown& alone, const QString& note)
    {
        // The expected log is the undisturbed log with one extra line, note, inserted right after
        // "Performing GHT...".
        EXPECT_EQ(w.logView()->toPlainText(),
                  QString(alone.log).replace(QStringLiteral("Performing GHT...\n"),
                                             QStringLiteral("Performing GHT...\n") + note + '\n'));
        const std::vector<GHCandidate>& candidates = alone.candidates;
        ASSERT_EQ(currentHough->candidates.size(), candidates.size());
        for (size_t k = 0; k < candidates.size(); ++k) {
            const GHCandidate& c = currentHough->candidates[k];
            // Candidates must match exactly, field by field and in order, not merely be close.
            EXPECT_TRUE(c.x == candidates[k].x && c.y == candidates[k].y &&
                        c.sidx == candidates[k].sidx && c.pidx == candidates[k].pidx &&
                        c.votes == candidates[k].votes)
                << k;
        }
        // Moving both boxes to scale 3 and rotation 5 makes the HT view show the same plane the
        // snapshot holds.
        w.interactive()->scaleSpin->setValue(3);
        w.interactive()->rotationSpin->setValue(5);
        EXPECT_TRUE(samePixels(htView->pixmap().toImage(), *alone.plane));
    }
};

}  // namespace

// ------------------------------------------------------------ meta-objects

TEST_F(ExploreTest, metaObjectsCarryTheClassNamesSuperclassesAndSlots)
{
    using A = QMetaMethod::Access;
    // Each check names the class, its superclass and the slots expected, with their access.
    expectMetaObject(&WMainWindow::staticMetaObject, "WMainWindow", "QMainWindow",
                     mainWindowSlots({{"doght()", A::Private}, {"saveHT()", A::Public}}));
    expectMetaObject(&WImageWindow::staticMetaObject, "WImageWindow", "QWidget",
                     {{"setImage(const QImage&)", A::Public}, {"setMatrices(QTransform*,int)", A::Public}});
    expectMetaObject(&WHTWindow::staticMetaObject, "WHTWindow", "QWidget", {});
    expectMetaObject(&Interactive::staticMetaObject, "Interactive", "QDialog",
                     {{"imgclick(int)", A::Private}, {"spinclick(int)", A::Private}});
    expectMetaObject(&DLG_ght::staticMetaObject, "DLG_ght", "QDialog",
                     {{"modelSelected()", A::Private}, {"accept()", A::Protected}});
    expectParameterDialogMetaObjects();

    // The main window's constructor creates the views; the tests reach them through the imageView
    // and htView globals.
    WMainWindow w;
    EXPECT_EQ(w.metaObject(), &WMainWindow::staticMetaObject);
    EXPECT_EQ(htView->metaObject(), &WHTWindow::staticMetaObject);
    EXPECT_EQ(imageView->metaObject(), &WImageWindow::staticMetaObject);
}

// ------------------------------------------------------ start-up and menus

TEST_F(ExploreTest, startsWithOnlyTheMainWindowAndBothSaveItemsGreyedOut)
{
    WMainWindow w;
    w.show();
    // Lists the File menu's items in order, followed by the actions that must start disabled.
    expectMenus(w, {"&Open", "Save &image", "Save &HT", "&Close", "E&xit"},
                {w.saveImageAction(), w.saveHTAction()});
    // Save &HT is the third File item and carries 2 as its action data.
    EXPECT_EQ(w.fileMenu()->actions()[2], w.saveHTAction());
    EXPECT_EQ(w.saveHTAction()->data().toInt(), 2);
    EXPECT_EQ(imageView->windowTitle(), QStringLiteral("Image view"));
    EXPECT_EQ(htView->windowTitle(), QStringLiteral("HT view"));
    EXPECT_EQ(w.interactive()->windowTitle(), QStringLiteral("Interactive GHT"));
    // The HT view is linked to the image view, which is where presses on a plane get drawn.
    EXPECT_EQ(htView->imageWindow(), imageView);
    EXPECT_EQ(imageView->shownMatrices(), nullptr);
    EXPECT_EQ(imageView->shownMatrixCount(), 0);
    for (QWidget* other : {static_cast<QWidget*>(imageView), static_cast<QWidget*>(htView),
                           static_cast<QWidget*>(w.interactive())})
        EXPECT_FALSE(other->isVisible()) << other->windowTitle().toStdString();
    // Every match matrix starts as identity, before any open fills them.
    for (const QTransform& m : w.matchMatrices)
        EXPECT_TRUE(m.isIdentity());

    // The chooser: the image group, then "Scaling factor" 0..9 and "Rotation" 0..15.
    Interactive* c = w.interactive();
    // The chooser has three image buttons, and none is checked before an open; the open checks
    // button 0.
    ASSERT_EQ(imageGroup(c)->buttons().size(), 3);
    for (int id = 0; id < 3; ++id)
        EXPECT_FALSE(imageGroup(c)->button(id)->isChecked());
    // Ranges follow the default parameters: scale 0 to sres - 1 = 9, rotation 0 to pres - 1 = 15.
    EXPECT_EQ(c->scaleSpin->minimum(), 0);
    EXPECT_EQ(c->scaleSpin->maximum(), 9);
    EXPECT_EQ(c->rotationSpin->minimum(), 0);
    EXPECT_EQ(c->rotationSpin->maximum(), 15);
    EXPECT_EQ(c->scaleSpin->value(), 0);
    EXPECT_EQ(c->rotationSpin->value(), 0);
    EXPECT_EQ(c->scaleSpin->singleStep(), 1);
    QStringList labels;
    // Only the two caption labels exist, and neither label nor spin box carries an object name.
    for (QLabel* l : c->findChildren<QLabel*>()) {
        labels << l->text();
        EXPECT_TRUE(l->objectName().isEmpty());
    }
    EXPECT_EQ(labels, (QStringList{"Scaling factor", "Rotation"}));
    EXPECT_TRUE(c->scaleSpin->objectName().isEmpty());
}

TEST_F(ExploreTest, exitAndClosingTheMainWindowEndTheLoopWhileTheOtherWindowsAreShown)
{
    // Ends the loop both through Exit and by closing the main window, while the other three
    // windows are shown.
    for (bool viaExit : {true, false}) {
        WMainWindow w;
        expectTheLoopEnds(w, viaExit, {imageView, htView, w.interactive()});
    }
}

TEST_F(ExploreTest, logAppendsAndAboutBoxesCarryTheCaptionAndText)
{
    WMainWindow w;
    expectLogAppendsAfterTheLastLine(w);
    expectAboutBoxes(w);
}

TEST_F(ExploreTest, openWithoutAModelOnlyWarns)
{
    WMainWindow w;
    w.log("earlier");
    int asked = 0;
    // Counts calls to the file-name asker, proving that the open never reaches a file chooser.
    workbench::setFileNameAsker([&asked](QWidget*, bool, const QString&, const QString&) {
        ++asked;
        return QString();
    });
    // The model test comes first, before the test for an open image.
    for (bool imageOpen : {false, true}) {
        if (imageOpen)
            originalImage = new QImage(8, 8, QImage::Format_RGB32);
        std::vector<SeenBox> seen;
        answerNextBox(&seen);
        w.openAction()->trigger();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].caption, QStringLiteral("Threat detection"));
        EXPECT_EQ(seen[0].text, QStringLiteral("No GHT model selected.\n"));
        EXPECT_EQ(seen[0].parent, &w);
    }
    delete originalImage;
    originalImage = nullptr;
    EXPECT_EQ(asked, 0);
    // The warning adds nothing to the log, and no wait cursor is left behind.
    EXPECT_EQ(w.logView()->toPlainText(), QStringLiteral("earlier"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ExploreTest, closeWithoutAnImageChangesNothing)
{
    WMainWindow w;
    expectCloseWithoutAnImageKeepsAll(w);
    EXPECT_FALSE(htView->isVisible());
    EXPECT_FALSE(w.saveHTAction()->isEnabled());
}

// ---------------------------------------------------------- GHT dialog

TEST_F(ExploreTest, ghtDialogShowsTheModelRowAndTheDefaultsAndStoresFiveValues)
{
    WMainWindow w;
    // Held in a unique_ptr so that it can be released at the reset below, before the last part
    // answers the note box itself.
    auto boxes = std::make_unique<BoxAnswerer>();
    withGhtDialog(w, [](DLG_ght* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("GHT parameters"));
        EXPECT_EQ(d->layout()->contentsMargins(), QMargins(5, 5, 5, 5));
        // Rows are in dialogRows' notation, text@objectName. Brackets mark line edits and angle
        // brackets mark buttons, as the edit and button lookups below confirm.
        const std::vector<QStringList> expected = {
            {"Model file@DLG_ght::", "[]@DLG_ght::model", "<...>@DLG_ght::sel"},
            {"Angle quantization@DLG_ght::", "[16]@DLG_ght::pres"},
            {"Scaling:@DLG_ght::", "Min@DLG_ght::", "[0.5]@DLG_ght::smin", "Max@DLG_ght::",
             "[1.5]@DLG_ght::smax", "Quantization@DLG_ght::", "[10]@DLG_ght::sres"},
            {"Pixel quantization@DLG_ght::", "[4]@DLG_ght::accs"},
            {},
            {"<Ok>@DLG_ght::ok", "<Cancel>@DLG_ght::cancel"},
        };
        EXPECT_EQ(dialogRows(d), expected);
        EXPECT_TRUE(edit(d, "DLG_ght::model")->isReadOnly());
        EXPECT_TRUE(button(d, "DLG_ght::ok")->isDefault());
        EXPECT_FALSE(button(d, "DLG_ght::sel")->isDefault());
        // Surrounding spaces are accepted (" 8 " stores 8), as is trailing text after the number
        // ("2.5x" stores 2.5); smin 0.00001 stores 1e-05.
        edit(d, "DLG_ght::pres")->setText(QStringLiteral(" 8 "));
        edit(d, "DLG_ght::sres")->setText(QStringLiteral("5"));
        edit(d, "DLG_ght::accs")->setText(QStringLiteral("2"));
        edit(d, "DLG_ght::smin")->setText(QStringLiteral("0.00001"));
        edit(d, "DLG_ght::smax")->setText(QStringLiteral("2.5x"));
        button(d, "DLG_ght::ok")->click();
    });
    EXPECT_TRUE(boxes->seen.empty()) << "no note while no image is open";
    EXPECT_EQ(params::pres, 8);
    EXPECT_EQ(params::sres, 5);
    EXPECT_EQ(params::accs, 2);
    EXPECT_EQ(params::smin, 1e-05f);
    EXPECT_EQ(params::smax, 2.5f);
    // The spin boxes follow at once.
    EXPECT_EQ(w.interactive()->scaleSpin->maximum(), 4);
    EXPECT_EQ(w.interactive()->rotationSpin->maximum(), 7);

    QString shownMin;
    withGhtDialog(w, [&shownMin](DLG_ght* d) {
        shownMin = edit(d, "DLG_ght::smin")->text();
        edit(d, "DLG_ght::pres")->setText(QStringLiteral("32"));
        button(d, "DLG_ght::cancel")->click();
    });
    // The dialog refills its fields from the stored float, so 0.00001 comes back as "1e-05".
    EXPECT_EQ(shownMin, QStringLiteral("1e-05"));
    EXPECT_EQ(params::pres, 8) << "Cancel stores nothing";
    EXPECT_EQ(w.interactive()->rotationSpin->maximum(), 7);
    EXPECT_TRUE(boxes->seen.empty());
    boxes.reset();

    // Ok with an image open: the note first, then the values.
    originalImage = new QImage(4, 4, QImage::Format_RGB32);
    // Records params::pres while the note box is up; 8 rather than 12 shows the note appears
    // before the values are stored.
    int presWhileNoted = -1;
    withGhtDialog(w, [&presWhileNoted](DLG_ght* d) {
        whenModal(isMessageBox, [&presWhileNoted, d](QWidget* b0) {
            auto* b = static_cast<QMessageBox*>(b0);
            EXPECT_EQ(b->windowTitle(), QStringLiteral("GHT"));
            EXPECT_EQ(b->text(), QStringLiteral("You need to reopen the image\nfor changes to take effect."));
            EXPECT_EQ(b->parentWidget(), d);
            presWhileNoted = params::pres;
            b->done(QMessageBox::Ok);
        });
        setAndOk(d, "DLG_ght::pres", "12");
    });
    delete originalImage;
    originalImage = nullptr;
    EXPECT_EQ(presWhileNoted, 8);
    EXPECT_EQ(params::pres, 12);
}

TEST_F(ExploreTest, returnAfterChoosingAModelAcceptsTheGhtDialog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString model = dir.filePath(QStringLiteral("a.path"));
    writeFile(model, rectangleContour(0, 0, 10, 10));
    FileAnswers files;
    files.install();
    files.next = model;
    WMainWindow w;
    bool focused = false, okDefault = false, stayedOpen = false;
    withGhtDialog(w, [&](DLG_ght* d) {
        // Focus needs the active window, which the platform grants later.
        d->activateWindow();
        // Waits up to 500 rounds of 10 ms for the window to become active, since setFocus has no
        // effect on an inactive window.
        for (int i = 0; i < 500 && !d->isActiveWindow(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // As a mouse press on "..." leaves it: with the focus.
        button(d, "DLG_ght::sel")->setFocus(Qt::MouseFocusReason);
        focused = button(d, "DLG_ght::sel")->hasFocus();
        button(d, "DLG_ght::sel")->click();
        // After a file has been chosen, Ok is still the default button and "..." is not, so Return
        // on "..." goes to Ok.
        okDefault = button(d, "DLG_ght::ok")->isDefault() && !button(d, "DLG_ght::sel")->isDefault();
        edit(d, "DLG_ght::pres")->setText(QStringLiteral("8"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Return is sent to "...", which has the focus. The dialog must accept and close instead
        // of opening the file chooser a second time, which the single filter entry confirms.
        QApplication::sendEvent(button(d, "DLG_ght::sel"), &enter);
        stayedOpen = d->isVisible();
        // Cancel is clicked only if Return left the dialog open, so the modal still ends.
        if (stayedOpen)
            button(d, "DLG_ght::cancel")->click();
    });
    ASSERT_TRUE(focused);
    EXPECT_TRUE(okDefault);
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(files.filters.size(), 1) << "Return opened the file chooser again";
    EXPECT_EQ(params::pres, 8) << "Return is Ok";
    EXPECT_EQ(modelFileName, model);
}

TEST_F(ExploreTest, ghtDialogRefusesValuesTheEngineCannotUseAndStaysOpen)
{
    // Refused inputs: accs that is not a whole number, sres 0, a negative pres, smin 0, and smax
    // 0.1 below the default smin 0.5.
    struct Case {
        const char* field;
        const char* text;
    } const refused[] = {
        {"DLG_ght::accs", "abc"}, {"DLG_ght::accs", "2.5"}, {"DLG_ght::sres", "0"},
        {"DLG_ght::pres", "-3"},  {"DLG_ght::smin", "0"},   {"DLG_ght::smax", "0.1"},
    };
    WMainWindow w;
    for (const Case& c : refused) {
        BoxAnswerer boxes;
        bool stayedOpen = false;
        withGhtDialog(w, [&c, &stayedOpen](DLG_ght* d) {
            setAndOk(d, c.field, c.text);
            stayedOpen = d->isVisible();
            // The refused dialog is still open, so Cancel ends it.
            button(d, "DLG_ght::cancel")->click();
        });
        EXPECT_TRUE(stayedOpen) << c.field << "=" << c.text;
        ASSERT_EQ(boxes.seen.size(), 1u) << c.field << "=" << c.text;
        EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("GHT"));
        // After each refusal every parameter and the scale range still hold their defaults.
        EXPECT_EQ(params::pres, 16);
        EXPECT_EQ(params::sres, 10);
        EXPECT_EQ(params::accs, 4);
        EXPECT_EQ(params::smin, 0.5f);
        EXPECT_EQ(params::smax, 1.5f);
        EXPECT_EQ(w.interactive()->scaleSpin->maximum(), 9);
    }
}

TEST_F(ExploreTest, modelSelectionReplacesTheModelAndSurvivesCancel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.path"));
    const QString b = dir.filePath(QStringLiteral("b.path"));
    writeFile(a, rectangleContour(0, 0, 10, 10));        // 40 points, centroid near (5, 5)
    writeFile(b, "100 100\n130 100\n100 160\nend\n7 7\n");  // 3 points, then no number
    FileAnswers files;
    files.install();
    WMainWindow w;
    // b's centroid: ((100 + 130 + 100) / 3, (100 + 100 + 160) / 3) = (110, 120). Reading stops at
    // "end", so "7 7" is not a point.
    params::pres = 8;  // the table takes the pres of the moment it is built

    struct Step {
        QString answer;
        bool warned;
        QString shownModel;
        size_t entries;
        float cx, cy;
    };
    const QString missing = dir.filePath(QStringLiteral("none.path"));
    // Each step gives the chooser answer, whether a warning box appears, the model name then
    // shown, the expected entry count and the centroid.
    const std::vector<Step> steps = {
        {a, false, a, 40, 5.0f, 5.0f},
        {b, false, b, 3, 110.0f, 120.0f},
        {missing, true, b, 3, 110.0f, 120.0f},       // can't be opened: B stays
        {dir.path(), true, b, 3, 110.0f, 120.0f},    // a directory neither
        {QString(), false, b, 3, 110.0f, 120.0f},    // file dialog cancelled
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.answer.toStdString());
        files.next = s.answer;
        files.filters.clear();
        BoxAnswerer boxes;
        QString shown;
        bool openAfter = false;
        QWidget* dialog = nullptr;
        withGhtDialog(w, [&](DLG_ght* d) {
            dialog = d;
            // pres 30 is typed before selecting, so the checks below prove the table was built
            // with the stored 8 and that Cancel drops the edit.
            edit(d, "DLG_ght::pres")->setText(QStringLiteral("30"));
            button(d, "DLG_ght::sel")->click();
            shown = edit(d, "DLG_ght::model")->text();
            openAfter = d->isVisible();
            button(d, "DLG_ght::cancel")->click();
        });
        EXPECT_EQ(files.filters, QStringList{QStringLiteral("Paths (*.path)")});
        EXPECT_TRUE(openAfter) << "the GHT dialog stays open";
        // A missing file and a directory both warn, with the box parented to the GHT dialog. An
        // empty answer, meaning the chooser was cancelled, is silent, and the last good model
        // stays in place.
        if (s.warned) {
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("GHT"));
            EXPECT_EQ(boxes.seen[0].text, QStringLiteral("File can't be opened, select another."));
            EXPECT_EQ(boxes.seen[0].parent, dialog);
        } else {
            EXPECT_TRUE(boxes.seen.empty());
        }
        EXPECT_EQ(shown, s.shownModel);
        EXPECT_EQ(modelFileName, s.shownModel);
        EXPECT_EQ(modelTable->entries.size(), s.entries);
        EXPECT_EQ(modelPath->size(), s.entries);
        EXPECT_NEAR(modelTable->cx, s.cx, 0.5);
        EXPECT_NEAR(modelTable->cy, s.cy, 0.5);
        for (const auto& e : modelTable->entries) {
            // Each table key divided by pi / 8 must be a whole number, i.e. quantised with pres 8,
            // not 30.
            const double steps8 = e.first / (M_PI / 8);
            EXPECT_NEAR(steps8, std::round(steps8), 1e-4) << "keys quantised with pres 8";
        }
        EXPECT_EQ(params::pres, 8) << "Cancel discards the parameter edits";
    }
    // The next dialog shows the chosen name.
    QString shownNext;
    withGhtDialog(w, [&shownNext](DLG_ght* d) {
        shownNext = edit(d, "DLG_ght::model")->text();
        button(d, "DLG_ght::cancel")->click();
    });
    EXPECT_EQ(shownNext, b);

    // A file without a readable point: named, but the model is empty and
    // open refuses again.
    const QString empty = dir.filePath(QStringLiteral("empty.path"));
    // A file with no readable point is still taken as the model name but yields an empty model,
    // and an open treats an empty model as none selected.
    writeFile(empty, "no numbers here\n");
    files.next = empty;
    withGhtDialog(w, [](DLG_ght* d) {
        button(d, "DLG_ght::sel")->click();
        button(d, "DLG_ght::ok")->click();
    });
    EXPECT_EQ(modelFileName, empty);
    EXPECT_TRUE(modelPath->empty());
    EXPECT_TRUE(modelTable->entries.empty());
    std::vector<SeenBox> seen;
    answerNextBox(&seen);
    w.openAction()->trigger();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QStringLiteral("No GHT model selected.\n"));
}

// ---------------------------------------------------------- image view

TEST_F(ExploreTest, imageViewDrawsTheModelInRedUnderEveryTransformWithoutLabels)
{
    WImageWindow view;
    QImage white(120, 100, QImage::Format_RGB32);
    white.fill(qRgb(255, 255, 255));
    view.setImage(white);
    // Three sides of a square: no side from the last point back to the first.
    for (PathPoint p : {PathPoint{0, 0}, PathPoint{0, 20}, PathPoint{20, 20}, PathPoint{20, 0}})
        modelPath->push_back(p);
    // Three transforms, but only two are handed to setMatrices, so the square at (10, 60) must
    // stay undrawn.
    QTransform m[3];
    m[0].translate(10, 10);
    m[1].translate(60, 10);
    m[2].translate(10, 60);
    EXPECT_EQ(countPixels(view.image(), white.rect(), isRed), 0) << "no transforms yet";

    view.setMatrices(m, 2);
    const QImage out = view.image();
    ASSERT_EQ(out.size(), white.size());
    // Translated by (10, 10), the path runs (10,10) to (10,30) to (30,30) to (30,10). (10,20),
    // (20,30) and (30,20) lie on drawn sides, while (20,10) lies on the closing side that is never
    // drawn. The second transform adds 50 to x.
    for (int dx : {0, 50}) {
        EXPECT_TRUE(isRed(out.pixel(10 + dx, 20))) << dx;
        EXPECT_TRUE(isRed(out.pixel(20 + dx, 30))) << dx;
        EXPECT_TRUE(isRed(out.pixel(30 + dx, 20))) << dx;
        EXPECT_FALSE(isRed(out.pixel(20 + dx, 10))) << "open polyline " << dx;
        int across = 0;
        // Across x = 7..13 on row 20, exactly two red pixels show a pen two pixels wide.
        for (int x = 7 + dx; x <= 13 + dx; ++x)
            across += isRed(out.pixel(x, 20));
        EXPECT_EQ(across, 2) << "width 2";
    }
    EXPECT_EQ(countPixels(out, QRect(0, 55, 120, 45), isRed), 0) << "only matrixCount transforms";
    // Nothing but the contour lines: no index labels inside the squares.
    EXPECT_EQ(countPixels(out, QRect(13, 13, 15, 15), isRed), 0);
    // The red is added only in image() and on paint; the pixmap keeps the plain picture.
    EXPECT_EQ(countPixels(view.pixmap().toImage(), white.rect(), isRed), 0) << "the pixmap stays clean";

    // On screen the same, over the placeholder nothing.
    view.show();
    view.repaint();
    EXPECT_TRUE(isRed(view.grab().toImage().pixel(60, 20)));
    // An empty image gives the 320 x 200 placeholder, and no model is drawn over it.
    view.setImage(QImage());
    settle(&view);
    EXPECT_EQ(view.size(), QSize(320, 200));
    const QImage placeholder = view.grab().toImage();
    EXPECT_EQ(countPixels(placeholder, placeholder.rect(), isRed), 0);

    // An empty model draws nothing under any transform.
    view.setImage(white);
    // With the model path emptied, the two transforms still set draw nothing.
    modelPath->clear();
    EXPECT_EQ(countPixels(view.image(), white.rect(), isRed), 0);
    // The window refuses the close and stays visible.
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(view.isVisible());
}

TEST_F(ExploreTest, aPictureLargerThanTheScreenScrollsWithBothOverlaysInImageCoordinates)
{
    WImageWindow view;
    QImage white(2400, 1800, QImage::Format_RGB32);
    white.fill(qRgb(255, 255, 255));
    view.setImage(white);
    for (PathPoint p : {PathPoint{0, 0}, PathPoint{40, 0}})
        modelPath->push_back(p);
    QTransform red;
    // The model's segment from (0,0) to (40,0) lands from (2300,1700) to (2340,1700), so
    // (2320,1700) is on it; the press overlay sits 50 rows lower.
    red.translate(2300, 1700);
    view.setMatrices(&red, 1);
    QTransform blue;
    blue.translate(2300, 1750);
    view.addPressOverlay(blue);
    view.show();
    settle(&view);

    // Room is the screen's available area minus the frame's thickness; a picture larger than the
    // room fills it exactly.
    const QSize room = view.screen()->availableGeometry().size() - (view.frameGeometry().size() - view.size());
    EXPECT_EQ(view.size(), room);
    EXPECT_EQ(canvasOf(&view)->size(), white.size());
    QScrollArea* area = view.findChild<QScrollArea*>();
    // Scrolls to the far corner. Both overlays must follow the canvas, found by mapping image
    // coordinates through the canvas into the window.
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    settle(&view);
    const QImage shot = view.grab().toImage();
    EXPECT_TRUE(isRed(shot.pixel(canvasOf(&view)->mapTo(&view, QPoint(2320, 1700)))));
    EXPECT_TRUE(isBlue(shot.pixel(canvasOf(&view)->mapTo(&view, QPoint(2320, 1750)))));
    const QImage saved = view.image();
    ASSERT_EQ(saved.size(), white.size());
    EXPECT_TRUE(isRed(saved.pixel(2320, 1700)));
    // The saved image carries the red matches but never the blue press.
    EXPECT_FALSE(isBlue(saved.pixel(2320, 1750)));
}

// ------------------------------------------------- open, views, save, close

TEST_F(SceneTest, openFillsEveryViewAndCloseReturnsToIdle)
{
    WMainWindow w;
    w.show();
    chooseModel(w, modelFile);
    // Earlier spin values are reset by the open.
    w.interactive()->scaleSpin->setValue(3);
    w.interactive()->rotationSpin->setValue(5);
    openScene(w);

    EXPECT_EQ(w.logView()->toPlainText(),
              QStringLiteral("Reading image %1...\nSegmenting image...\nDetecting edges...\n"
                             "Performing GHT...\nDone.")
                  .arg(scene));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_NE(originalImage, nullptr);
    ASSERT_NE(segmentedImage, nullptr);
    ASSERT_NE(edgeImage, nullptr);
    EXPECT_EQ(w.edgeRaster(), currentHough->edges);
    // Default parameters: pres 16 and sres 10; sstep 0.1 matches (1.5 - 0.5) / 10.
    EXPECT_EQ(currentHough->pres, 16);
    EXPECT_EQ(currentHough->sres, 10);
    EXPECT_FLOAT_EQ(currentHough->sstep, 0.1f);
    const int n = int(currentHough->candidates.size());
    EXPECT_EQ(n, 8);
    EXPECT_EQ(imageView->shownMatrices(), w.matchMatrices);
    EXPECT_EQ(imageView->shownMatrixCount(), n);
    // The best candidate: the rectangle's centroid at scale 1.
    const GHCandidate& best = currentHough->candidates[0];
    // The rectangle covers x 50..90 and y 40..64, so its centroid is (70, 52); sidx 5 gives 5 *
    // 0.1 + 0.5 = 1.0.
    EXPECT_NEAR(best.x, 70, 2);
    EXPECT_NEAR(best.y, 52, 2);
    EXPECT_EQ(best.sidx, 5);
    EXPECT_EQ(best.pidx % 8, 0) << "the rectangle is the same after half a turn";
    // Its transform puts the model's centroid at the candidate.
    const QPointF placed = w.matchMatrices[0].map(QPointF(modelTable->cx, modelTable->cy));
    EXPECT_NEAR(placed.x(), best.x, 1e-3);
    EXPECT_NEAR(placed.y(), best.y, 1e-3);
    for (int k = 0; k < n; ++k) {
        const GHCandidate& c = currentHough->candidates[k];
        // For every candidate, the point 10 right of the model centroid must land at the candidate
        // plus 10 * s along angle a. The transform thus scales, then rotates, then moves the
        // centroid to (x, y).
        const QPointF corner = w.matchMatrices[k].map(QPointF(modelTable->cx + 10, modelTable->cy));
        const double s = c.sidx * currentHough->sstep + currentHough->smin;
        const double a = c.pidx * currentHough->astep;
        EXPECT_NEAR(corner.x(), c.x + 10 * s * std::cos(a), 1e-3) << k;
        EXPECT_NEAR(corner.y(), c.y + 10 * s * std::sin(a), 1e-3) << k;
    }

    // The chooser on "Original" with both boxes at 0, the HT view on plane (0, 0).
    EXPECT_TRUE(w.interactive()->isVisible());
    EXPECT_TRUE(imageGroup(w.interactive())->button(0)->isChecked());
    EXPECT_EQ(w.interactive()->scaleSpin->value(), 0);
    EXPECT_EQ(w.interactive()->rotationSpin->value(), 0);
    EXPECT_TRUE(imageView->isVisible());
    EXPECT_TRUE(htView->isVisible());
    EXPECT_EQ(htView->rotationIndex(), 0);
    EXPECT_EQ(htView->scaleIndex(), 0);
    std::unique_ptr<QImage> plane00(currentHough->image(0, 0, true));
    // With accs 4 the 160 x 120 scene gives 40 x 30 cells, and the HT view window takes that size.
    EXPECT_EQ(plane00->size(), QSize(40, 30));
    EXPECT_TRUE(samePixels(htView->pixmap().toImage(), *plane00));
    settle(htView);
    EXPECT_EQ(htView->size(), QSize(40, 30));
    EXPECT_TRUE(w.saveImageAction()->isEnabled());
    EXPECT_TRUE(w.saveHTAction()->isEnabled());

    // The red model around the rectangle in the saved view, over "Edges" too.
    const QImage shown = imageView->image();
    // The region spans x 45..94 and y 35..68, just around the rectangle.
    EXPECT_GT(countPixels(shown, QRect(45, 35, 50, 34), isRed), 100);
    // Button 2 shows the edge image, and the red model is drawn over it as well.
    imageGroup(w.interactive())->button(2)->click();
    EXPECT_TRUE(samePixels(imageView->pixmap().toImage(), *edgeImage));
    EXPECT_GT(countPixels(imageView->image(), QRect(45, 35, 50, 34), isRed), 100);

    // A rotation change shows plane (rotation 5, scale 3).
    w.interactive()->scaleSpin->setValue(3);
    w.interactive()->rotationSpin->setValue(5);
    EXPECT_EQ(htView->rotationIndex(), 5);
    EXPECT_EQ(htView->scaleIndex(), 3);
    std::unique_ptr<QImage> plane53(currentHough->image(5, 3, true));
    EXPECT_TRUE(samePixels(htView->pixmap().toImage(), *plane53));

    // The windows refuse the window manager's close.
    for (QWidget* v : {static_cast<QWidget*>(htView), static_cast<QWidget*>(imageView),
                       static_cast<QWidget*>(w.interactive())}) {
        // Each view refuses the window manager's close and stays shown.
        EXPECT_FALSE(v->close());
        EXPECT_TRUE(v->isVisible());
    }

    // Close drops the images, the engine and the edge raster, hides the views and disables both
    // saves. It keeps the log, the spin values, the image view's transforms and the model.
    w.closeAction()->trigger();
    EXPECT_EQ(currentHough, nullptr);
    EXPECT_EQ(w.edgeRaster(), nullptr);
    EXPECT_EQ(originalImage, nullptr);
    EXPECT_EQ(segmentedImage, nullptr);
    EXPECT_EQ(edgeImage, nullptr);
    EXPECT_FALSE(imageView->isVisible());
    EXPECT_FALSE(htView->isVisible());
    EXPECT_FALSE(w.interactive()->isVisible());
    EXPECT_FALSE(w.saveImageAction()->isEnabled());
    EXPECT_FALSE(w.saveHTAction()->isEnabled());
    EXPECT_TRUE(w.logView()->toPlainText().endsWith(QStringLiteral("Done.")));
    EXPECT_EQ(w.interactive()->scaleSpin->value(), 3) << "close keeps the spin values";
    EXPECT_EQ(imageView->shownMatrixCount(), n) << "and the image view its transforms";
    EXPECT_FALSE(modelTable->entries.empty());

    // The spin boxes may move while no engine exists: the HT view keeps its picture.
    const QImage before = htView->pixmap().toImage();
    // sres 2 clamps the scale box from 3 down to 1. With no engine, the HT view keeps index 3 and
    // its old picture.
    withGhtDialog(w, [](DLG_ght* d) { setAndOk(d, "DLG_ght::sres", "2"); });
    EXPECT_EQ(w.interactive()->scaleSpin->value(), 1);
    EXPECT_EQ(htView->scaleIndex(), 3);
    EXPECT_TRUE(samePixels(htView->pixmap().toImage(), before));

    // Reopen: a fresh run with the new parameters, both boxes back to 0.
    w.log("stale");
    openScene(w);
    // Four newlines mean exactly the five lines of a run, so "stale" is gone: the open clears the
    // log.
    EXPECT_EQ(w.logView()->toPlainText().count(QLatin1Char('\n')), 4);
    EXPECT_EQ(currentHough->sres, 2);
    EXPECT_EQ(w.interactive()->scaleSpin->value(), 0);
    EXPECT_EQ(w.interactive()->rotationSpin->value(), 0);
    EXPECT_EQ(htView->rotationIndex(), 0);
    EXPECT_EQ(htView->scaleIndex(), 0);
    EXPECT_EQ(imageView->shownMatrixCount(), int(currentHough->candidates.size()));
    w.closeAction()->trigger();
}

TEST_F(SceneTest, lowerScaleStepsPullTheSpinBoxDownAndTheHtViewFollows)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    openScene(w);
    QSpinBox* scale = w.interactive()->scaleSpin;
    QSpinBox* rotation = w.interactive()->rotationSpin;
    scale->setValue(7);
    rotation->setValue(2);
    ASSERT_EQ(htView->scaleIndex(), 7);

    // Qt's setMaximum clamps the value and reports it.
    std::vector<int> changes;
    // Records every value the scale box reports from now on.
    QObject::connect(scale, &QSpinBox::valueChanged, [&changes](int v) { changes.push_back(v); });
    BoxAnswerer boxes;  // the reopen note
    withGhtDialog(w, [](DLG_ght* d) { setAndOk(d, "DLG_ght::sres", "5"); });
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(scale->maximum(), 4);
    EXPECT_EQ(scale->value(), 4);
    // Lowering the maximum to 4 clamps 7 to 4 and reports exactly one change.
    EXPECT_EQ(changes, std::vector<int>{4});
    EXPECT_EQ(htView->scaleIndex(), 4);
    EXPECT_EQ(htView->rotationIndex(), 2);
    // The HT view follows to plane (rotation 2, scale 4) of the engine already built.
    std::unique_ptr<QImage> plane(currentHough->image(2, 4, true));
    EXPECT_TRUE(samePixels(htView->pixmap().toImage(), *plane));
    EXPECT_EQ(currentHough->sres, 10) << "the engine keeps its own steps";

    // Cancel leaves the ranges.
    withGhtDialog(w, [](DLG_ght* d) {
        edit(d, "DLG_ght::sres")->setText(QStringLiteral("3"));
        button(d, "DLG_ght::cancel")->click();
    });
    EXPECT_EQ(scale->maximum(), 4);
    EXPECT_EQ(scale->value(), 4);

    // More rotation steps than the engine has: such planes are not shown.
    withGhtDialog(w, [](DLG_ght* d) { setAndOk(d, "DLG_ght::pres", "32"); });
    EXPECT_EQ(rotation->maximum(), 31);
    const QImage before = htView->pixmap().toImage();
    // Rotation 20 lies beyond the 16 planes the engine has, so the view keeps plane 2; 15 is
    // within range and is shown.
    rotation->setValue(20);
    EXPECT_EQ(htView->rotationIndex(), 2) << "the shown plane stays";
    EXPECT_TRUE(samePixels(htView->pixmap().toImage(), before));
    rotation->setValue(15);
    EXPECT_EQ(htView->rotationIndex(), 15);
    w.closeAction()->trigger();
}

TEST_F(SceneTest, pressDrawsTheModelInBlueAtTheCellsImagePosition)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    openScene(w);
    imageView->show();
    htView->show();
    // A copy of the contour, used to look for blue along the placed model.
    const Path rectangle = *modelPath;

    struct Case {
        int pidx, sidx, accs;
        QPointF at;
        QPoint cell;
        Qt::MouseButton button;
    } const cases[] = {
        {0, 0, 4, {0, 0}, {0, 0}, Qt::LeftButton},
        {0, 5, 4, {10, 5}, {10, 5}, Qt::LeftButton},
        {4, 5, 4, {20, 12}, {20, 12}, Qt::RightButton},
        {8, 9, 4, {17, 13}, {17, 13}, Qt::MiddleButton},
        {4, 5, 2, {30, 20}, {30, 20}, Qt::LeftButton},  // a changed accs: still the engine's cells
        // Within a pixel the press stays in its cell, also in the lower right half.
        {0, 5, 1, {10.5, 5.75}, {10, 5}, Qt::LeftButton},
        {0, 5, 1, {10.99, 5.5}, {10, 5}, Qt::LeftButton},
        {0, 5, 1, {10.25, 5.25}, {10, 5}, Qt::LeftButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2 accs %3").arg(c.at.x()).arg(c.at.y()).arg(c.accs).toStdString());
        params::accs = c.accs;
        w.interactive()->rotationSpin->setValue(c.pidx);
        w.interactive()->scaleSpin->setValue(c.sidx);
        ASSERT_EQ(htView->rotationIndex(), c.pidx);
        ASSERT_EQ(htView->scaleIndex(), c.sidx);
        // A double click on the image view clears blue left by the previous case, so exactly one
        // press is counted.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(imageView, &dbl);
        ASSERT_TRUE(imageView->presses().empty());

        press(htView, c.at, c.button);
        ASSERT_EQ(imageView->presses().size(), 1u);
        const QTransform& m = imageView->presses()[0];
        const QPointF centre = m.map(QPointF(modelTable->cx, modelTable->cy));
        const int side = 4;  // the engine's
        // The centroid lands at 4 times the cell, the engine's cell side, whatever params::accs
        // now holds.
        EXPECT_NEAR(centre.x(), side * c.cell.x(), 1e-3);
        EXPECT_NEAR(centre.y(), side * c.cell.y(), 1e-3);
        // Scale and angle from the engine's steps: smin 0.5 plus sidx * 0.1, and pidx * 2 pi / 16.
        const double s = c.sidx * 0.1 + 0.5;
        const double a = c.pidx * 2 * M_PI / 16;
        const QPointF right = m.map(QPointF(modelTable->cx + 10, modelTable->cy));
        EXPECT_NEAR(right.x(), side * c.cell.x() + 10 * s * std::cos(a), 1e-3);
        EXPECT_NEAR(right.y(), side * c.cell.y() + 10 * s * std::sin(a), 1e-3);

        // On the window, in blue along the placed contour; never in the saved image.
        imageView->repaint();
        const QImage shot = imageView->grab().toImage();
        int onContour = 0;
        for (const PathPoint& p : rectangle) {
            const QPoint q = workbench::mapToPixel(m, QPoint(int(p.x), int(p.y)));
            if (shot.rect().contains(q))
                onContour += countPixels(shot, QRect(q - QPoint(1, 1), QSize(3, 3)), isBlue) > 0;
        }
        EXPECT_GT(onContour, 10);
        // Blue appears only on screen; image() never carries it.
        EXPECT_EQ(countPixels(imageView->image(), shot.rect(), isBlue), 0);
    }
    // A quarter turn: the point right of the centroid lands below it.
    params::accs = 4;
    w.interactive()->rotationSpin->setValue(4);
    w.interactive()->scaleSpin->setValue(5);
    press(htView, {10, 5});
    press(htView, {20, 20});
    ASSERT_EQ(imageView->presses().size(), 3u) << "presses add up";
    // pidx 4 of 16 is a quarter turn, and sidx 5 is scale 1. The press at (10,5) centres at
    // (40,20), so the point 10 right of the centroid lands at (40,30).
    const QPointF below = imageView->presses()[1].map(QPointF(modelTable->cx + 10, modelTable->cy));
    EXPECT_NEAR(below.x(), 40, 1e-3);
    EXPECT_NEAR(below.y(), 30, 1e-3);
    // A double click (on the picture, where it lands) removes the blue and keeps the red.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    // This time the double click goes to the canvas, where a real click would land; it clears only
    // the blue.
    QApplication::sendEvent(canvasOf(imageView), &dbl);
    imageView->repaint();
    const QImage after = imageView->grab().toImage();
    EXPECT_EQ(countPixels(after, after.rect(), isBlue), 0);
    EXPECT_GT(countPixels(after, after.rect(), isRed), 100);
    // The chooser's image switch clears it as well.
    press(htView, {10, 5});
    // Switching the shown image with button 1 clears the presses too.
    imageGroup(w.interactive())->button(1)->click();
    EXPECT_TRUE(imageView->presses().empty());
    w.closeAction()->trigger();
}

// As the image view: a plane that fits gives the window its size, a larger
// one the screen's room and scroll bars; a press on the scrolled canvas keeps
// its cell in plane coordinates, and "Save &HT" writes the whole plane.
TEST_F(SceneTest, theHtViewFitsThePlaneOnTheScreenAndScrollsALargerOne)
{
    // accs 2 halves the image, so the scene is built at twice the wanted plane size.
    params::accs = 2;
    params::pres = 2;  // few planes keep the large image's accumulator small
    params::sres = 2;
    WMainWindow w;
    chooseModel(w, modelFile);
    htView->show();
    settle(htView);
    const QSize room =
        htView->screen()->availableGeometry().size() - (htView->frameGeometry().size() - htView->size());
    struct Case {
        QSize plane;
        bool scrolls;
    } const cases[] = {
        {QSize(80, 60), false},
        {room + QSize(60, 40), true},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        // Encodes the plane as width * 10000 + height for the trace.
        SCOPED_TRACE(c.plane.width() * 10000 + c.plane.height());
        const QSize size = 2 * c.plane;
        ASSERT_TRUE(rectangleScene(size.width(), size.height(), 50, 40, 40, 24).save(scene, "PNG"));
        openScene(w);
        ASSERT_EQ(htView->pixmap().size(), c.plane);
        settle(htView);
        QWidget* canvas = canvasOf(htView);
        ASSERT_NE(canvas, nullptr);
        QScrollArea* area = htView->findChild<QScrollArea*>();
        EXPECT_EQ(htView->size(), c.scrolls ? room : c.plane);
        EXPECT_EQ(canvas->size(), c.plane);
        EXPECT_EQ(area->horizontalScrollBar()->isVisible(), c.scrolls);
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), c.scrolls);

        // The press lands on the canvas, scrolled to the far corner.
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle(htView);
        // A cell near the far corner, pressed at an offset of (0.5, 0.75) inside it. With accs 2
        // its centroid must land at twice the cell.
        const QPoint cell(c.plane.width() - 3, c.plane.height() - 2);
        ASSERT_TRUE(area->viewport()->rect().contains(canvas->mapTo(area->viewport(), cell)));
        press(canvas, QPointF(cell) + QPointF(0.5, 0.75), Qt::RightButton);
        ASSERT_EQ(imageView->presses().size(), 1u);
        const QPointF centre = imageView->presses()[0].map(QPointF(modelTable->cx, modelTable->cy));
        EXPECT_NEAR(centre.x(), 2 * cell.x(), 1e-3);
        EXPECT_NEAR(centre.y(), 2 * cell.y(), 1e-3);
        if (!c.scrolls) {
            // Off the picture, in a window made larger, nothing is placed.
            htView->resize(c.plane + QSize(50, 50));
            press(htView, QPointF(c.plane.width() + 20, 10));
            EXPECT_EQ(imageView->presses().size(), 1u);
        }

        // "Save &HT": the whole plane, not what the window shows.
        files.next = dir.filePath(QStringLiteral("plane.png"));
        w.saveHTAction()->trigger();
        const QImage saved(files.next, "PNG");
        ASSERT_EQ(saved.size(), c.plane);
        std::unique_ptr<QImage> plane(currentHough->image(0, 0, true));
        EXPECT_TRUE(samePixels(saved, *plane));
        w.closeAction()->trigger();
    }
}

TEST_F(SceneTest, afterAParameterChangeThePressThePlaneAndSaveHtKeepTheEnginesUntilTheNextOpen)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    openScene(w);
    w.interactive()->rotationSpin->setValue(4);
    w.interactive()->scaleSpin->setValue(5);
    BoxAnswerer boxes;  // the reopen note
    withGhtDialog(w, [](DLG_ght* d) {
        // New values: pres 8, smin 1, smax 3, sres 4, accs 2. The scale maximum drops to 3,
        // pulling the box from 5 to 3.
        edit(d, "DLG_ght::pres")->setText(QStringLiteral("8"));
        edit(d, "DLG_ght::smin")->setText(QStringLiteral("1"));
        edit(d, "DLG_ght::smax")->setText(QStringLiteral("3"));
        edit(d, "DLG_ght::sres")->setText(QStringLiteral("4"));
        edit(d, "DLG_ght::accs")->setText(QStringLiteral("2"));
        button(d, "DLG_ght::ok")->click();
    });
    ASSERT_EQ(boxes.seen.size(), 1u);
    ASSERT_EQ(params::accs, 2);

    // The scale box is pulled down to 3; the plane shown is the engine's (4, 3).
    ASSERT_EQ(htView->rotationIndex(), 4);
    ASSERT_EQ(htView->scaleIndex(), 3);
    std::unique_ptr<QImage> plane(currentHough->image(4, 3, true));
    // The plane keeps the engine's 40 x 30 cells of side 4, not the 80 x 60 that accs 2 would
    // give.
    EXPECT_EQ(plane->size(), QSize(40, 30)) << "the engine's cells, not those of accs 2";
    EXPECT_TRUE(samePixels(htView->pixmap().toImage(), *plane));

    // A press: the engine's cell size, scale step, smallest scale and
    // rotation step (new ones would give (20, 10), scale 2.5, half a turn).
    press(htView, {10, 5});
    ASSERT_EQ(imageView->presses().size(), 1u);
    const QTransform& m = imageView->presses()[0];
    const QPointF centre = m.map(QPointF(modelTable->cx, modelTable->cy));
    // The engine's cell side 4 maps cell (10,5) to (40,20). Its rotation index 4 of 16 is a
    // quarter turn, and its scale 3 * 0.1 + 0.5 = 0.8 puts the right point 8 below.
    EXPECT_NEAR(centre.x(), 40, 1e-3);
    EXPECT_NEAR(centre.y(), 20, 1e-3);
    const QPointF right = m.map(QPointF(modelTable->cx + 10, modelTable->cy));
    EXPECT_NEAR(right.x(), 40, 1e-3) << "a quarter turn";
    EXPECT_NEAR(right.y(), 20 + 10 * 0.8, 1e-3) << "scale 3 * 0.1 + 0.5";

    // "Save &HT" writes that plane at the engine's size.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    files.next = dir.filePath(QStringLiteral("plane.png"));
    w.saveHTAction()->trigger();
    QImage saved(files.next, "PNG");
    EXPECT_TRUE(samePixels(saved, *plane));

    // The next open takes the new parameters.
    w.closeAction()->trigger();
    // After the reopen, the same press uses cell side 2 and lands at (20,10).
    openScene(w);
    EXPECT_EQ(currentHough->accs, 2);
    ASSERT_TRUE(imageView->presses().empty()) << "the open showed a new picture";
    press(htView, {10, 5});
    ASSERT_EQ(imageView->presses().size(), 1u);
    const QPointF moved = imageView->presses()[0].map(QPointF(modelTable->cx, modelTable->cy));
    EXPECT_NEAR(moved.x(), 20, 1e-3);
    EXPECT_NEAR(moved.y(), 10, 1e-3);
    w.closeAction()->trigger();
}

// The engine an open image keeps holds the accumulator file until close.
// While another program holds it, the open votes into a private file, says
// so, and shows the candidates and planes of an open alone; the other
// program's file stays as it is.
TEST_F(SceneTest, theKeptEngineHoldsTheAccumulatorAndABusyOneIsLeftAlone)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    openScene(w);
    // With no other holder, the engine votes into the shared accumulator file, not a scratch one.
    EXPECT_FALSE(currentHough->scratch);
    const Shown alone = shown(w);
    AccumulatorHolder other;
    // The lock fails while the open image's engine holds the file, and succeeds once close
    // releases it.
    EXPECT_FALSE(other.lock()) << "the open image's engine holds it";
    w.closeAction()->trigger();
    ASSERT_TRUE(other.lock());

    // 4096 marker bytes fill the other holder's file; they must be unchanged after the open that
    // had to use a private file.
    const QByteArray theirs(4096, 'T');
    other.fill(theirs);
    openScene(w);
    EXPECT_TRUE(currentHough->scratch);
    expectShownWithNote(
        w, alone,
        QStringLiteral("Another program is using %1: this GHT votes into a private scratch file.")
            .arg(QFile::decodeName(accumulatorFilePath())));
    EXPECT_EQ(other.contents(), theirs);
    w.closeAction()->trigger();
}

// A link planted at the accumulator file's name: the open votes into a
// private file, says why, shows what an open alone shows, and leaves the
// link and the file it points at as they are.
TEST_F(SceneTest, aLinkAtTheAccumulatorsNameIsLeftAloneForAPrivateFile)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    openScene(w);
    const Shown alone = shown(w);
    w.closeAction()->trigger();

    PlantedAccumulatorLink planted(tree.root() + QStringLiteral("/theirs"));
    ASSERT_TRUE(planted.isPlanted());
    openScene(w);
    EXPECT_TRUE(currentHough->scratch);
    // The note comes from the planted link and must sit in the log where the scratch note would.
    expectShownWithNote(w, alone, planted.note());
    EXPECT_TRUE(planted.leftAsItWas());
    w.closeAction()->trigger();
}

TEST_F(SceneTest, saveHtWritesTheSelectedPlaneAsAGreyPng)
{
    params::accs = 3;  // 160 x 120 gives 53 x 40 cells
    WMainWindow w;
    chooseModel(w, modelFile);
    openScene(w);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("plane.ht"));
    w.interactive()->scaleSpin->setValue(3);
    w.interactive()->rotationSpin->setValue(12);
    files.defaults.clear();
    files.filters.clear();
    files.next = target;
    w.saveHTAction()->trigger();
    // The save asks with the default name "image.png" and a PNG filter. The file is written as PNG
    // even though the chosen name ends in .ht.
    EXPECT_EQ(files.defaults, QStringList{QStringLiteral("image.png")});
    EXPECT_EQ(files.filters, QStringList{QStringLiteral("Images (*.png)")});
    ASSERT_TRUE(QFile::exists(target));
    QImage saved(target, "PNG");
    ASSERT_EQ(saved.size(), QSize(53, 40));
    std::unique_ptr<QImage> plane(currentHough->image(12, 3, true));
    EXPECT_TRUE(samePixels(saved, *plane));
    // The plane is grey and not all black, so some votes are visible.
    EXPECT_TRUE(saved.allGray());
    int lit = 0;
    for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x)
            lit += qGray(saved.pixel(x, y)) > 0;
    EXPECT_GT(lit, 0);

    // Cancel writes nothing.
    QFile::remove(target);
    // An empty answer is a cancelled chooser, and no file is written.
    files.next.clear();
    w.saveHTAction()->trigger();
    EXPECT_FALSE(QFile::exists(target));

    // A plane the open image's accumulator does not have is refused.
    withGhtDialog(w, [](DLG_ght* d) {
        // sres 20 raises the scale maximum to 19 and brings up the reopen note, answered here.
        whenModal(isMessageBox, [](QWidget* b) { static_cast<QMessageBox*>(b)->done(QMessageBox::Ok); });
        setAndOk(d, "DLG_ght::sres", "20");
    });
    // Scale 15 is beyond the engine's 10 scale steps. The save refuses with a box naming the scale
    // and writes nothing.
    w.interactive()->scaleSpin->setValue(15);
    files.next = target;
    std::vector<SeenBox> seen;
    answerNextBox(&seen);
    w.saveHTAction()->trigger();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, QStringLiteral("Threat detection"));
    EXPECT_TRUE(seen[0].text.contains(QStringLiteral("scale 15"))) << seen[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(target));

    // "Save &image": the view with the red model, never the blue.
    const QString shot = dir.filePath(QStringLiteral("view"));
    // A press adds blue, which the saved view must leave out while keeping the red.
    press(htView, {10, 10});
    files.next = shot;
    w.saveImageAction()->trigger();
    QImage view(shot, "PNG");
    ASSERT_EQ(view.size(), QSize(160, 120));
    EXPECT_GT(countPixels(view, view.rect(), isRed), 100);
    EXPECT_EQ(countPixels(view, view.rect(), isBlue), 0);
    w.closeAction()->trigger();
}

TEST_F(SceneTest, theWaitCursorIsOnDuringTheRunAndOffAfterIt)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    expectWaitCursorThroughout([&] { openScene(w); });
    w.closeAction()->trigger();
}

TEST_F(SceneTest, failedSavesOfTheViewAndThePlaneAreSaid)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    openScene(w);
    const QString fifo = tree.root() + QStringLiteral("/pipe.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QString target;
        const char* reason;
    } cases[] = {
        {tree.root() + QStringLiteral("/no-such-dir/out.png"), "No such file or directory"},
        {fifo, "Not a regular file"},  // would block
    };
    // Both saves are tried against each bad target. Each must show one box, parented to the main
    // window, that names the target and the reason.
    for (const auto& c : cases)
        for (QAction* save : {w.saveImageAction(), w.saveHTAction()}) {
            SCOPED_TRACE(c.target.toStdString() + " " + save->text().toStdString());
            files.next = c.target;
            std::vector<SeenBox> seen;
            answerNextBox(&seen);
            {
                HangGuard guard;
                save->trigger();
            }
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].caption, QStringLiteral("Threat detection"));
            EXPECT_EQ(seen[0].parent, &w);
            EXPECT_TRUE(seen[0].text.contains(c.target)) << seen[0].text.toStdString();
            EXPECT_TRUE(seen[0].text.contains(QLatin1String(c.reason))) << seen[0].text.toStdString();
        }
    const QFileInfo after(fifo);
    // The FIFO is neither replaced nor removed by the refused saves.
    EXPECT_TRUE(after.exists() && !after.isFile());  // still the FIFO
    w.closeAction()->trigger();
}

// --------------------------------------------------- re-entry and refusals

TEST_F(SceneTest, nothingChosenDuringARunOpensAWindowAndTheMainWindowGetsTheFocusBack)
{
    WMainWindow w;
    w.show();
    chooseModel(w, modelFile);
    ModalRecorder modals;
    QStringList enabledDuringRun;
    int pumpsProbed = 0;
    bool inHook = false;
    QTimer probe;
    probe.setInterval(0);
    // A zero-interval timer fires on every event pump inside the run. It acts only while a run is
    // active, and inHook keeps a nested pump from entering the handler again.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (inHook || !workbench::RunGuard::active())
            return;
        inHook = true;
        ++pumpsProbed;
        // Tries every menu item except Exit and collects those still enabled, which must be none
        // during the run.
        enabledDuringRun += chooseEveryMenuItem(&w, w.exitAction());
        // The GHT parameters are read after the last pump.
        params::pres = 8;
        inHook = false;
    });
    probe.start();
    files.next = scene;
    w.openAction()->trigger();
    probe.stop();

    // At least four pumps show the run handed control back to the event loop several times.
    EXPECT_GE(pumpsProbed, 4);
    EXPECT_TRUE(enabledDuringRun.isEmpty()) << enabledDuringRun.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(modals.seen.isEmpty()) << modals.seen.join(QLatin1Char('\n')).toStdString();
    ASSERT_NE(currentHough, nullptr);
    // pres 8 set inside the last pump reaches the engine, showing the parameters are read after
    // it.
    EXPECT_EQ(currentHough->pres, 8);
    EXPECT_TRUE(w.logView()->toPlainText().endsWith(QStringLiteral("Done.")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // After the run every item of the three menus is enabled again.
    for (QAction* a : w.fileMenu()->actions() + w.optionsMenu()->actions() + w.helpMenu()->actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // The image view, the HT view and the chooser came up last.
    EXPECT_TRUE(endsActive(&w));
    w.closeAction()->trigger();
    EXPECT_FALSE(w.saveImageAction()->isEnabled());
    EXPECT_FALSE(w.saveHTAction()->isEnabled());
}

TEST_F(SceneTest, refusedOpensLeaveNothingOpenAndTheNextOpenWorks)
{
    const QString tiny = tree.root() + QStringLiteral("/tiny.png");
    QImage(3, 3, QImage::Format_RGB32).save(tiny, "PNG");
    const QString notImage = tree.root() + QStringLiteral("/text.png");
    writeFile(notImage, "not an image");
    struct Case {
        QString file;
        bool removeNetwork;
        const char* mentions;
    } const cases[] = {
        {notImage, false, "cannot be read"},
        {tiny, false, "accumulator cell"},
        {scene, true, "nwork-16"},
    };
    WMainWindow w;
    chooseModel(w, modelFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mentions);
        if (c.removeNetwork)
            QFile::remove(QStringLiteral("nwork-16"));
        std::vector<SeenBox> seen;
        answerNextBox(&seen);
        files.next = c.file;
        w.openAction()->trigger();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].caption, QStringLiteral("Threat detection"));
        // Each box names the file and the reason, and nothing is left open, shown or enabled.
        EXPECT_TRUE(seen[0].text.contains(c.file)) << seen[0].text.toStdString();
        EXPECT_TRUE(seen[0].text.contains(QLatin1String(c.mentions))) << seen[0].text.toStdString();
        EXPECT_EQ(originalImage, nullptr);
        EXPECT_EQ(currentHough, nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(htView->isVisible());
        EXPECT_FALSE(w.saveHTAction()->isEnabled());
    }
    // With the network restored, the next open succeeds.
    tree.writeNetwork();
    openScene(w);
    EXPECT_NE(originalImage, nullptr);
    w.closeAction()->trigger();
}

TEST_F(SceneTest, anImageWithoutEdgesGivesNoCandidateAndNoOverlay)
{
    WMainWindow w;
    chooseModel(w, modelFile);
    // The HT view has shown nothing yet: the crossed placeholder.
    EXPECT_TRUE(htView->pixmap().isNull());
    htView->show();
    settle(htView);
    EXPECT_EQ(htView->size(), QSize(320, 200));

    const QString blank = tree.root() + QStringLiteral("/blank.png");
    QImage light(80, 60, QImage::Format_RGB32);
    // A uniform fill has no edges to vote from.
    light.fill(qRgb(240, 225, 210));
    ASSERT_TRUE(light.save(blank, "PNG"));
    // Transforms of an earlier image beyond the new count are not drawn.
    w.matchMatrices[0].translate(40, 30);
    files.next = blank;
    w.openAction()->trigger();
    ASSERT_NE(currentHough, nullptr);
    EXPECT_TRUE(w.logView()->toPlainText().endsWith(QStringLiteral("Performing GHT...\nDone.")));
    EXPECT_TRUE(currentHough->candidates.empty());
    EXPECT_EQ(currentHough->maxVotes, 0);
    // The count comes from the new empty candidate list, so the translation set on matrix 0 is not
    // drawn and the view shows the plain picture.
    EXPECT_EQ(imageView->shownMatrixCount(), 0);
    const QImage shown = imageView->image();
    EXPECT_TRUE(samePixels(shown, light));
    // The plane of an accumulator without votes renders black.
    const QImage plane = htView->pixmap().toImage();
    // 80 x 60 at accs 4 gives 20 x 15 cells, all black with no votes.
    ASSERT_EQ(plane.size(), QSize(20, 15));
    EXPECT_EQ(countPixels(plane, plane.rect(), [](QRgb c) { return c != qRgb(0, 0, 0); }), 0);
    w.closeAction()->trigger();
}
