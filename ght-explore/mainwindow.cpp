#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <cstdarg>

#include "chooser.h"
#include "explorer.h"
#include "ghtdialog.h"
#include "imagewindow.h"
#include "params.h"
#include "refcnt.h"
#include "rtable.h"
#include "whtwindow.h"

using namespace workbench;

WMainWindow::WMainWindow(QWidget* parent, const char* name)
    : QMainWindow(parent), edgeRaster(nullptr)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    logBuffer[0] = '\0';

    fileMenu = new QMenu(QStringLiteral("&File"), this);
    openAction = fileMenu->addAction(QStringLiteral("&Open"), this, &WMainWindow::open);
    saveImageAction = fileMenu->addAction(QStringLiteral("Save &image"), this, &WMainWindow::saveImage);
    saveImageAction->setData(1);
    saveHTAction = fileMenu->addAction(QStringLiteral("Save &HT"), this, &WMainWindow::saveHT);
    saveHTAction->setData(2);
    closeAction = fileMenu->addAction(QStringLiteral("&Close"), this, &WMainWindow::close);
    exitAction = fileMenu->addAction(QStringLiteral("E&xit"), qApp, &workbench::endProgram);
    menuBar()->addMenu(fileMenu);

    optionsMenu = new QMenu(QStringLiteral("&Options"), this);
    nworkAction = optionsMenu->addAction(QStringLiteral("Kohonen neural network"), this, &WMainWindow::donwork);
    cannyAction = optionsMenu->addAction(QStringLiteral("Canny edge detector"), this, &WMainWindow::docanny);
    ghtAction = optionsMenu->addAction(QStringLiteral("Generalized HT"), this, &WMainWindow::doght);
    menuBar()->addMenu(optionsMenu);

    helpMenu = new QMenu(QStringLiteral("&Help"), this);
    aboutAction = helpMenu->addAction(QStringLiteral("&About"), this, &WMainWindow::about);
    aboutQtAction = helpMenu->addAction(QStringLiteral("About &Qt"), this, &WMainWindow::aboutQt);
    menuBar()->addMenu(helpMenu);

    imageView = new WImageWindow();
    imageView->setMatrices(nullptr, 0);
    imageView->setWindowTitle(QStringLiteral("Image view"));

    htView = new WHTWindow();
    htView->setWindowTitle(QStringLiteral("HT view"));
    htView->setImageWindow(imageView);

    logView = createLogView(this);
    setCentralWidget(logView);

    interactive = new Interactive();

    setWindowTitle(QString::fromLatin1(mainCaption));
    updateActions();
}

WMainWindow::~WMainWindow()
{
    // The program ends right after; freeing the other windows, the engine and
    // the open image here keeps leak checks meaningful.
    delete interactive;
    delete htView;
    htView = nullptr;
    delete imageView;
    imageView = nullptr;
    delete currentHough;
    currentHough = nullptr;
    deleteImages();
}

void WMainWindow::updateActions()
{
    const bool idle = !RunGuard::active();
    enableCommands(this, idle, exitAction);
    saveImageAction->setEnabled(idle && originalImage);
    saveHTAction->setEnabled(idle && originalImage);
}

void WMainWindow::log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogLine(logView, logBuffer, format, args);
    va_end(args);
}

void WMainWindow::docanny()
{
    runCannyDialog(this);
}

void WMainWindow::donwork()
{
    runNworkDialog(this);
}

void WMainWindow::doght()
{
    DLG_ght dialog(this, nullptr, true);
    dialog.exec();
    // A value above a lowered maximum is pulled down and reported, which
    // asks the HT view for that plane.
    interactive->scaleSpin->setMaximum(params::sres - 1);
    interactive->rotationSpin->setMaximum(params::pres - 1);
}

void WMainWindow::open()
{
    if (modelTable->entries.empty()) {
        QMessageBox::warning(this, QString::fromLatin1(mainCaption),
                             QStringLiteral("No GHT model selected.\n"));
        return;
    }
    if (RunGuard::active() || originalImage) {
        alreadyEditing(this);
        return;
    }
    const QString fileName = askImageToOpen(this);
    if (fileName.isEmpty())
        return;
    RunGuard guard(this, [this] { updateActions(); });

    OpenHost host;
    host.parent = this;
    host.logView = logView;
    host.logBuffer = logBuffer;

    OpenRun run;
    if (!openFront(fileName, host, &run))
        return;
    edgeRaster = run.edgeRaster;

    log("Performing GHT...");
    pump();
    // A dialog may have changed the parameters during the pumps.
    const QString problem = accumulatorProblem(fileName, edgeRaster->w, edgeRaster->h,
                                               params::pres, params::sres, params::accs);
    if (!problem.isEmpty()) {
        edgeRaster = nullptr;
        abandonOpen(host, &run, problem);
        return;
    }
    currentHough = new GHough(edgeRaster, run.dx, run.dy, params::pres, params::sres,
                              params::accs, params::smin, params::smax, accumulatorFile);
    run.edgeRaster = nullptr;  // the engine's now
    noteScratchAccumulator(host, *currentHough);
    currentHough->accumulate(*modelTable, MaxMatches);
    releaseRunBuffers(&run);

    log("Done.");
    QApplication::restoreOverrideCursor();

    const int n = int(currentHough->candidates.size());
    for (int k = 0; k < n; ++k) {
        const GHCandidate& c = currentHough->candidates[k];
        const float s = c.sidx * currentHough->sstep + currentHough->smin;
        matchMatrices[k] = placement(float(c.x), float(c.y), s,
                                     matchDegrees(c.pidx * currentHough->astep), modelTable->cx,
                                     modelTable->cy);
    }

    setButton(interactive->viewGroup, 0);
    interactive->scaleSpin->setValue(0);
    interactive->rotationSpin->setValue(0);
    interactive->show();

    imageView->setImage(*originalImage);
    imageView->setMatrices(matchMatrices, n);
    imageView->show();

    htView->setPlane(0, 0);
    htView->show();
}

void WMainWindow::close()
{
    if (RunGuard::active() || !originalImage)
        return;
    imageView->hide();
    htView->hide();
    interactive->hide();
    delete currentHough;  // and with it the edge raster
    currentHough = nullptr;
    edgeRaster = nullptr;
    deleteImages();
    updateActions();
}

void WMainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        endProgram();
}

void WMainWindow::saveImage()
{
    saveViewImage(this, [] { return imageView->image(); });
}

void WMainWindow::saveHT()
{
    const QString name = askImageToSave(this);
    if (name.isEmpty() || !currentHough)
        return;
    const int sidx = interactive->scaleSpin->value();
    const int pidx = interactive->rotationSpin->value();
    if (pidx >= currentHough->pres || sidx >= currentHough->sres || pidx < 0 || sidx < 0) {
        QMessageBox::warning(
            this, QString::fromLatin1(mainCaption),
            QStringLiteral("The accumulator of the open image has %1 rotation and %2 scale steps, "
                           "so it has no plane with rotation %3 and scale %4.\n"
                           "Reopen the image for the new GHT parameters to take effect.")
                .arg(currentHough->pres)
                .arg(currentHough->sres)
                .arg(pidx)
                .arg(sidx));
        return;
    }
    QImage* plane = currentHough->image(pidx, sidx, true);
    savePng(this, name, *plane);
    delete plane;
}

void WMainWindow::about()
{
    workbench::about(this);
}

void WMainWindow::aboutQt()
{
    workbench::aboutQt(this);
}
