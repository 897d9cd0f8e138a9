/*
 * Runs ght-explore's main window. It creates the image view, HT view and chooser, and adds Save
 * HT. Open needs a model, runs the shared open front end, builds a GHough engine over the edge
 * raster and accumulates at most MaxMatches candidates. Each candidate becomes a placement
 * transform in matchMatrices, which the image view draws. Close frees the engine, which owns the
 * edge raster, and the images. saveHT writes the chosen plane and refuses indices the engine
 * lacks.
 */
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>

#include "caption.h"
#include "chooser.h"
#include "explorer.h"
#include "filedialogs.h"
#include "ghtdialog.h"
#include "imagewindow.h"
#include "params.h"
#include "placement.h"
#include "refcnt.h"
#include "rtable.h"
#include "whtwindow.h"

using namespace workbench;

WMainWindow::WMainWindow(QWidget* parent, const char* name)
    : MainWindowBase(parent, name)
{
    createActions();

    imageView = new WImageWindow();
    imageView->setMatrices(nullptr, 0);
    imageView->setWindowTitle(QStringLiteral("Image view"));

    htView = new WHTWindow();
    htView->setWindowTitle(QStringLiteral("HT view"));
    // Presses in the HT view place blue overlays in this image view.
    htView->setImageWindow(imageView);

    chooser = new Interactive();

    updateActions();
}

WMainWindow::~WMainWindow()
{
    // The program ends right after; freeing the other windows, the engine and
    // the open image here keeps leak checks meaningful.
    delete chooser;
    // Each global is nulled after deletion, because the HT view and the chooser test htView and
    // currentHough before using them.
    delete htView;
    htView = nullptr;
    delete imageView;
    imageView = nullptr;
    // The engine frees the edge raster too, so edges is not deleted on its own.
    delete currentHough;
    currentHough = nullptr;
    deleteImages();
}

void WMainWindow::addSaveItems(QMenu* file)
{
    saveHTItem = file->addAction(QStringLiteral("Save &HT"), this, &WMainWindow::saveHT);
    saveHTItem->setData(2);
    needsImage(saveHTItem);
}

ImageViewBase* WMainWindow::view() const
{
    return imageView;
}

void WMainWindow::doght()
{
    DLG_ght dialog(this, nullptr, true);
    dialog.exec();
    // A value above a lowered maximum is pulled down and reported, which
    // asks the HT view for that plane.
    chooser->scaleSpin->setMaximum(params::sres - 1);
    chooser->rotationSpin->setMaximum(params::pres - 1);
}

void WMainWindow::open()
{
    // With no model R-table, open refuses before it asks for an image.
    if (modelTable->entries.empty()) {
        QMessageBox::warning(this, QString::fromLatin1(mainCaption),
                             QStringLiteral("No GHT model selected.\n"));
        return;
    }
    const QString fileName = askImage();
    if (fileName.isEmpty())
        return;
    // close checks RunGuard::active, so it does nothing while this guard lives.
    RunGuard guard = holdCommands();

    OpenHost host = openHost();
    OpenRun run;
    if (!openFront(fileName, host, &run))
        return;
    // edges only borrows run.edgeRaster until the engine takes it.
    edges = run.edgeRaster;

    log("Performing GHT...");
    pump();
    // A dialog may have changed the parameters during the pumps.
    const QString problem = engineProblem(fileName, run);
    if (!problem.isEmpty()) {
        // The raster is still the run's here, so edges is cleared before the run is abandoned.
        edges = nullptr;
        abandonOpen(host, &run, problem);
        return;
    }
    // The engine copies its parameters now; later dialog changes affect only the next open.
    currentHough = new GHough(edges, run.dx, run.dy, params::pres, params::sres,
                              params::accs, params::smin, params::smax, accumulatorFilePath());
    run.edgeRaster = nullptr;  // the engine's now
    noteScratchAccumulator(host, *currentHough);
    // The candidates are cut to MaxMatches (8) after each edge pixel, so at most 8 reach
    // matchMatrices.
    currentHough->accumulate(*modelTable, MaxMatches);
    releaseRunBuffers(&run);

    log("Done.");
    QApplication::restoreOverrideCursor();

    const int n = int(currentHough->candidates.size());
    for (int k = 0; k < n; ++k) {
        const GHCandidate& c = currentHough->candidates[k];
        // Index to scale: with smin 0.5 and sstep 0.1, sidx 3 gives 0.8.
        const float s = c.sidx * currentHough->sstep + currentHough->smin;
        matchMatrices[k] = placement(float(c.x), float(c.y), s,
                                     matchDegrees(c.pidx * currentHough->astep), modelTable->cx,
                                     modelTable->cy);
    }

    chooser->checkImageButton(0);
    // setValue emits only on a change, so when the spins are already 0 no plane is requested from
    // here.
    chooser->scaleSpin->setValue(0);
    chooser->rotationSpin->setValue(0);
    chooser->show();

    imageView->setImage(*originalImage);
    // The view keeps a pointer into matchMatrices, which lives as long as this window.
    imageView->setMatrices(matchMatrices, n);
    imageView->show();

    // Requested explicitly, because the spin resets above may have emitted nothing.
    htView->setPlane(0, 0);
    htView->show();
}

void WMainWindow::close()
{
    // Nothing is closed during a run or while no image is open.
    if (RunGuard::active() || !originalImage)
        return;
    imageView->hide();
    htView->hide();
    chooser->hide();
    delete currentHough;  // and with it the edge raster
    currentHough = nullptr;
    // edges pointed at the engine's raster, which is now freed.
    edges = nullptr;
    deleteImages();
    updateActions();
}

void WMainWindow::saveHT()
{
    const QString name = askImageToSave(this);
    // Without an engine there is no plane to save.
    if (name.isEmpty() || !currentHough)
        return;
    const int sidx = chooser->scaleSpin->value();
    const int pidx = chooser->rotationSpin->value();
    // The spins follow the current parameters, which the dialog may have changed since the engine
    // was built.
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
    // The caller owns the returned plane and deletes it after saving.
    QImage* plane = currentHough->image(pidx, sidx, true);
    savePng(this, name, *plane);
    delete plane;
}
