/*
 * Runs threat-scan's open pipeline. After the shared front end loads the image and its Canny
 * edges, each library model gets a fresh GHough whose maxima go into the shared detections vector.
 * Detections with a positive score then get placement matrices. The image view receives pointers
 * to both vectors, and close and the destructor detach it with setPaths(nullptr, nullptr) before
 * tearing down. A RunGuard holds the commands for the whole run.
 */
#include "wmainwindow.h"

#include <QApplication>

#include <algorithm>
#include <ctime>

#include "dlg_ght.h"
#include "interactive.h"
#include "openimages.h"
#include "params.h"
#include "path.h"
#include "placement.h"
#include "refcnt.h"
#include "rtable.h"
#include "threatscan.h"
#include "wimgwindow.h"

using namespace workbench;

WMainWindow::WMainWindow(QWidget* parent, const char* name)
    : MainWindowBase(parent, name)
{
    createActions();

    imageView = new WImageWindow();
    imageView->setWindowTitle(QStringLiteral("Image view"));

    chooser = new Interactive();

    updateActions();
}

WMainWindow::~WMainWindow()
{
    // The program ends right after; freeing the other windows and the open
    // image here keeps leak checks meaningful.
    if (imageView)
        imageView->setPaths(nullptr, nullptr);
    delete chooser;
    delete imageView;
    imageView = nullptr;
    deleteImages();
    delete edges;
}

ImageViewBase* WMainWindow::view() const
{
    return imageView;
}

void WMainWindow::doght()
{
    DLG_ght dialog(this, nullptr, true);
    dialog.exec();
}

void WMainWindow::open()
{
    const QString fileName = askImage();
    if (fileName.isEmpty())
        return;
    // The guard lives until open returns by any path, so the commands come back even after an
    // abandoned run.
    RunGuard guard = holdCommands();

    OpenHost host = openHost();
    host.loaded = [] {
        imageView->setImage(*originalImage);
        imageView->show();
    };
    host.abandoned = [] { imageView->hide(); };
    host.searches = modelCount > 0;

    OpenRun run;
    if (!openFront(fileName, host, &run))
        return;
    edges = run.edgeRaster;

    detections.clear();
    // Eight empty slots, matching the count of 8 passed to findMaxima. Slots that never get a
    // positive score are erased after the loop.
    detections.resize(8);

    const time_t start = time(nullptr);
    bool notedScratch = false;
    std::shared_ptr<const GradientDirections> directions;  // the same for every model
    for (int i = 0; i < modelCount; ++i) {
        log("Performing GHT for model %d...", i);
        pump();
        // A dialog may have changed the parameters during the pumps.
        const QString problem = engineProblem(fileName, run);
        if (!problem.isEmpty()) {
            // Partial detections are emptied before the run is abandoned.
            detections.clear();
            edges = nullptr;
            abandonOpen(host, &run, problem);
            return;
        }
        currentHough = new GHough(edges, run.dx, run.dy, params::pres, params::sres,
                                  params::accs, params::smin, params::smax, directions);
        // The first engine's directions are kept here and handed to each later engine.
        directions = currentHough->directions;
        noteScratchAccumulator(host, *currentHough, &notedScratch);
        currentHough->accumulate(*modelTables[i]);
        log("Performing NMS on GHT for model %d...", i);
        pump();
        currentHough->findMaxima(&detections, modelPaths[i], modelTables[i], 8, run.working,
                                 params::intens, params::len);
        // Each engine is deleted before the next model, so currentHough is non-null only while a
        // model is being processed.
        delete currentHough;
        currentHough = nullptr;
    }
    const time_t end = time(nullptr);
    releaseRunBuffers(&run);

    log("Done. Computation took %ld seconds.", long(end - start));
    QApplication::restoreOverrideCursor();

    detectionMatrices.clear();
    // This keeps detections scored above 0; writing the test as !(score > 0) also drops NaN
    // scores.
    detections.erase(std::remove_if(detections.begin(), detections.end(),
                                    [](const GHXform& d) { return !(d.score > 0); }),
                     detections.end());
    for (size_t j = 0; j < detections.size(); ++j) {
        const GHXform& d = detections[j];
        // For example, a detection at (100, 50) with scale 2 and angle 0 maps the model centroid
        // (cx, cy) to (100, 50).
        detectionMatrices.push_back(
            placement(d.x, d.y, d.scale, matchDegrees(d.angle), d.model->cx, d.model->cy));
        log("%d: %s (%f,%f)@%f/%f: %f,%f", int(j), d.model->name ? d.model->name : "", double(d.x),
            double(d.y), double(d.scale), double(d.angle), double(d.score), double(d.intensity));
    }

    chooser->checkImageButton(0);
    chooser->show();
    imageView->setPaths(&detectionMatrices, &detections);
}

void WMainWindow::close()
{
    if (RunGuard::active() || !originalImage)
        return;
    imageView->hide();
    imageView->setPaths(nullptr, nullptr);
    chooser->hide();
    deleteImages();
    // edges is nulled after deletion, so edgeRaster reports that no image is open.
    delete edges;
    edges = nullptr;
    updateActions();
}
