#include "wmainwindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdarg>
#include <ctime>

#include "dlg_ght.h"
#include "interactive.h"
#include "params.h"
#include "path.h"
#include "refcnt.h"
#include "rtable.h"
#include "threatscan.h"
#include "wimgwindow.h"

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
    closeAction = fileMenu->addAction(QStringLiteral("&Close"), this, &WMainWindow::close);
    exitAction = fileMenu->addAction(QStringLiteral("E&xit"), qApp, &endProgram);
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
    imageView->setWindowTitle(QStringLiteral("Image view"));

    logView = createLogView(this);
    setCentralWidget(logView);

    interactive = new Interactive();

    setWindowTitle(QString::fromLatin1(mainCaption));
    updateActions();
}

WMainWindow::~WMainWindow()
{
    // The program ends right after; freeing the other windows and the open
    // image here keeps leak checks meaningful.
    if (imageView)
        imageView->setPaths(nullptr, nullptr);
    delete interactive;
    delete imageView;
    imageView = nullptr;
    deleteImages();
    delete edgeRaster;
}

void WMainWindow::updateActions()
{
    const bool idle = !RunGuard::active();
    enableCommands(this, idle, exitAction);
    saveImageAction->setEnabled(idle && originalImage);
}

void WMainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        endProgram();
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
}

void WMainWindow::open()
{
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
    host.loaded = [] {
        imageView->setImage(*originalImage);
        imageView->show();
    };
    host.abandoned = [] { imageView->hide(); };
    host.searches = modelCount > 0;

    OpenRun run;
    if (!openFront(fileName, host, &run))
        return;
    edgeRaster = run.edgeRaster;

    detections.clear();
    detections.resize(8);

    const time_t start = time(nullptr);
    bool notedScratch = false;
    for (int i = 0; i < modelCount; ++i) {
        log("Performing GHT for model %d...", i);
        pump();
        // A dialog may have changed the parameters during the pumps.
        const QString problem = accumulatorProblem(fileName, edgeRaster->w, edgeRaster->h,
                                                   params::pres, params::sres, params::accs);
        if (!problem.isEmpty()) {
            detections.clear();
            edgeRaster = nullptr;
            abandonOpen(host, &run, problem);
            return;
        }
        currentHough = new GHough(edgeRaster, run.dx, run.dy, params::pres, params::sres,
                                  params::accs, params::smin, params::smax);
        noteScratchAccumulator(host, *currentHough, &notedScratch);
        currentHough->accumulate(*modelTables[i]);
        log("Performing NMS on GHT for model %d...", i);
        pump();
        currentHough->findMaxima(&detections, modelPaths[i], modelTables[i], 8, run.working,
                                 params::intens, params::len);
        delete currentHough;
        currentHough = nullptr;
    }
    const time_t end = time(nullptr);
    releaseRunBuffers(&run);

    log("Done. Computation took %ld seconds.", long(end - start));
    QApplication::restoreOverrideCursor();

    detectionMatrices.clear();
    detections.erase(std::remove_if(detections.begin(), detections.end(),
                                    [](const GHXform& d) { return !(d.score > 0); }),
                     detections.end());
    for (size_t j = 0; j < detections.size(); ++j) {
        const GHXform& d = detections[j];
        detectionMatrices.push_back(
            placement(d.x, d.y, d.scale, matchDegrees(d.angle), d.model->cx, d.model->cy));
        log("%d: %s (%f,%f)@%f/%f: %f,%f", int(j), d.model->name ? d.model->name : "", double(d.x),
            double(d.y), double(d.scale), double(d.angle), double(d.score), double(d.intensity));
    }

    setButton(interactive->viewGroup, 0);
    interactive->show();
    imageView->setPaths(&detectionMatrices, &detections);
}

void WMainWindow::close()
{
    if (RunGuard::active() || !originalImage)
        return;
    imageView->hide();
    imageView->setPaths(nullptr, nullptr);
    interactive->hide();
    deleteImages();
    delete edgeRaster;
    edgeRaster = nullptr;
    updateActions();
}

void WMainWindow::saveImage()
{
    saveViewImage(this, [] { return imageView->image(); });
}

void WMainWindow::about()
{
    workbench::about(this);
}

void WMainWindow::aboutQt()
{
    workbench::aboutQt(this);
}
