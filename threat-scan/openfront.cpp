// The front of both programs' open.

#include "openfront.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <unistd.h>

#include "caption.h"
#include "ghtengine.h"
#include "imgtransform.h"
#include "logline.h"
#include "openimages.h"
#include "params.h"
#include "refcnt.h"
#include "regularfile.h"
#include "runguard.h"

namespace workbench {

namespace {

// Used on failure: frees the buffers and the edge raster as well, which releaseRunBuffers leaves
// alone.
void freeRun(OpenRun* run)
{
    releaseRunBuffers(run);
    delete run->edgeRaster;
    // Nulled so that a second free of the same run deletes nothing.
    run->edgeRaster = nullptr;
}

}  // namespace

void releaseRunBuffers(OpenRun* run)
{
    delete run->working;
    run->working = nullptr;
    delete[] run->dx;
    run->dx = nullptr;
    delete[] run->dy;
    run->dy = nullptr;
}

void abandonOpen(const OpenHost& host, OpenRun* run, const QString& message)
{
    // The run is freed and the images deleted before the callback and the box. The cursor is
    // restored first, so the warning box does not show the wait cursor.
    freeRun(run);
    deleteImages();
    QApplication::restoreOverrideCursor();
    if (host.abandoned)
        host.abandoned();
    QMessageBox::warning(host.parent, QString::fromLatin1(mainCaption), message);
}

void noteScratchAccumulator(const OpenHost& host, const GHTState& engine, bool* noted)
{
    // Says nothing when the engine uses the shared file or when this run of engines has already
    // logged the line.
    if (!engine.scratch || (noted && *noted))
        return;
    if (noted)
        *noted = true;
    if (engine.refusal)
        logLine(host.logView, host.logBuffer,
                "Cannot use %s (%s): this GHT votes into a private scratch file.",
                accumulatorFilePath(), engine.refusal);
    else
        logLine(host.logView, host.logBuffer,
                "Another program is using %s: this GHT votes into a private scratch file.",
                accumulatorFilePath());
    // Pumps so that the line shows before the engine's work starts.
    pump();
}

QString accumulatorProblem(const QString& fileName, int w, int h, int pres, int sres, int accs)
{
    // Checked before accs is used as a divisor.
    if (accs < 1 || pres < 1 || sres < 1)
        return QStringLiteral("The GHT parameters cannot be used for %1.").arg(fileName);
    // Cells per row, rounded down. For example, w 640, h 480 and accs 4 give aw 160 and plane 160
    // * 480 / 4 = 19200.
    long long aw = w / accs;
    long long plane = (aw * h) / accs;
    if (w < accs || h < accs || plane < 1)
        return QStringLiteral("The image %1 (%2 x %3 pixels) is smaller than one accumulator cell "
                              "(%4 x %4 pixels).")
            .arg(fileName)
            .arg(w)
            .arg(h)
            .arg(accs);
    // Two bytes for each cell of pres * sres planes. With pres 36 and sres 10, 2 * 19200 * 360 =
    // 13824000 bytes.
    long long bytes = 2 * plane * pres * sres;
    if (bytes > params::limits::maxAccumulatorBytes)
        return QStringLiteral("The accumulator for %1 would take %2 MB, more than the limit of %3 MB.\n"
                              "Lower the angle or scale quantization, or raise the pixel quantization.")
            .arg(fileName)
            .arg((bytes + (1 << 20) - 1) >> 20)
            .arg(params::limits::maxAccumulatorBytes >> 20);
    return QString();
}

QString engineProblem(const QString& fileName, const OpenRun& run)
{
    return accumulatorProblem(fileName, run.edgeRaster->w, run.edgeRaster->h, params::pres,
                              params::sres, params::accs);
}

namespace {

// The image of a regular file, its format told by its contents; a FIFO or a
// device, on which reading could block for ever, gives a null image as an
// unreadable file does.
QImage readImageFile(const QString& fileName)
{
    // A negative descriptor means the file could not be opened or is not a regular file.
    const int fd = openRegularFile(QFile::encodeName(fileName).constData());
    if (fd < 0)
        return QImage();
    QFile file;
    // On success the QFile owns the descriptor and closes it; on failure it is closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QImage();
    }
    QImage image;
    // No format given, so the reader tells the format from the file's contents; a failed load
    // leaves the image null.
    image.load(&file, nullptr);
    return image;
}

}  // namespace

bool openFront(const QString& fileName, const OpenHost& host, OpenRun* run)
{
    *run = OpenRun();
    // The Latin-1 bytes are what the log's %s prints.
    const QByteArray latin1 = fileName.toLatin1();

    host.logView->clear();
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));

    logLine(host.logView, host.logBuffer, "Reading image %s...", latin1.constData());
    pump();

    // Allocated even when the image is null, so that abandonOpen's deleteImages frees it.
    originalImage = new QImage(readImageFile(fileName));
    if (originalImage->isNull()) {
        abandonOpen(host, run, QStringLiteral("The image %1 cannot be read.").arg(fileName));
        return false;
    }
    const int w = originalImage->width();
    const int h = originalImage->height();
    if (w < 2 || h < 2) {
        abandonOpen(host, run,
                    QStringLiteral("The image %1 (%2 x %3 pixels) is too small: edge detection "
                                   "needs at least 2 x 2 pixels.")
                        .arg(fileName)
                        .arg(w)
                        .arg(h));
        return false;
    }
    // Refused before the working raster, segmentation and edge detection are built.
    if (host.searches) {
        const QString problem =
            accumulatorProblem(fileName, w, h, params::pres, params::sres, params::accs);
        if (!problem.isEmpty()) {
            abandonOpen(host, run, problem);
            return false;
        }
    }
    // The working raster is built from the original image; the segmentation and edge steps then
    // change it in place.
    run->working = new Raster(*originalImage);
    if (host.loaded)
        host.loaded();

    logLine(host.logView, host.logBuffer, "Segmenting image...");
    pump();
    {
        // Scoped, so the network is destroyed before edge detection starts.
        NetworkSegmentation segmentation(CLASSIFY);
        if (!segmentation.usable()) {
            abandonOpen(host, run,
                        QStringLiteral("The network file nwork-16 is missing or unusable, so %1 "
                                       "cannot be segmented.\nIt was looked for in %2.")
                            .arg(fileName, QDir::toNativeSeparators(QDir::currentPath())));
            return false;
        }
        segmentation.apply(*run->working);
    }
    {
        EdgeFind recolour(false);
        recolour.apply(*run->working);
    }
    segmentedImage = new QImage(run->working->toQImage());

    logLine(host.logView, host.logBuffer, "Detecting edges...");
    pump();
    {
        // Given the addresses of run->dx and run->dy, so the gradients end up in the run for the
        // GHT step.
        Canny canny(params::sigma, params::tlow, params::thigh, &run->dx, &run->dy);
        Raster edges(run->working->c, run->working->w, run->working->h);
        // Checked before apply; edges has the working raster's channels and size.
        if (!Canny::accepts(edges, *run->working, params::sigma)) {
            abandonOpen(host, run,
                        QStringLiteral("The edges of %1 cannot be detected with sigma %2.")
                            .arg(fileName)
                            .arg(double(params::sigma)));
            return false;
        }
        canny.apply(edges, *run->working);
        // Copied out because edges is destroyed when this scope ends.
        run->edgeRaster = new Raster(edges);
    }
    edgeImage = new QImage(run->edgeRaster->toQImage());
    // The wait cursor is still on here; the caller restores it.
    return true;
}

}  // namespace workbench
