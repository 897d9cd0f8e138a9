#ifndef OPENFRONT_H
#define OPENFRONT_H

// The front of both programs' open: the image read and checked, segmented
// and its edges found, ready for the program's GHT step; and how an open
// that fails is given up.

#include <QString>

#include <functional>

class QPlainTextEdit;
class QWidget;
class Raster;
struct GHTState;

namespace workbench {

// What the front leaves to the program's GHT step.
struct OpenRun {
    Raster* working = nullptr;    // MONO shade raster (0, 128, 255); the caller deletes it
    Raster* edgeRaster = nullptr; // copy of the Canny output; owned by the caller afterwards
    short* dx = nullptr;          // gradients, w * h each; the caller frees them (delete[])
    short* dy = nullptr;
};

struct OpenHost {
    QWidget* parent = nullptr;          // parent of the message boxes
    QPlainTextEdit* logView = nullptr;  // cleared, then given the progress lines
    char* logBuffer = nullptr;          // LogBufferSize bytes
    // Runs right after originalImage and the working raster exist (threat-scan
    // shows the loaded image there).
    std::function<void()> loaded;
    // Runs when the front stops on a failure, after everything was freed and
    // before the warning box (threat-scan hides the image view there).
    std::function<void()> abandoned;
    // Whether a GHT engine will be built for the image; only then are its
    // accumulator's limits a reason to refuse it.
    bool searches = true;
};

// Steps of both opens after the file was chosen, the caller holding a
// RunGuard:
//   clear the log, wait cursor on;
//   "Reading image %s...", pump; load the image into originalImage; refuse it
//   when unreadable (anything but a regular file counts as unreadable and is
//   never read) or smaller than 2 x 2 and, when host.searches, when it is
//   smaller than one accumulator cell or its accumulator would exceed
//   params::limits::maxAccumulatorBytes (current pres, sres, accs); build the
//   working raster; host.loaded();
//   "Segmenting image...", pump; NetworkSegmentation (CLASSIFY) on "nwork-16"
//   (refused when missing or unusable: no regular file, weights not finite),
//   EdgeFind; segmentedImage;
//   "Detecting edges...", pump; Canny with the current sigma, tlow, thigh;
//   edgeRaster and edgeImage.
// Returns true with *run filled and the wait cursor still on.  On a failure
// it frees everything of the run, deletes the three images (all null again),
// restores the cursor, calls host.abandoned, shows a warning box captioned
// "Threat detection" that names the file, and returns false.
bool openFront(const QString& fileName, const OpenHost& host, OpenRun* run);

// Why an accumulator for a w x h edge raster cannot be built with these
// parameters (pres, sres or accs below 1, an image narrower or lower than one
// cell, or more than maxAccumulatorBytes); empty when it can.  fileName goes
// into the text.  An engine holds the parameters it was built with, so check
// right before building one: a dialog may change them during the pumps.
QString accumulatorProblem(const QString& fileName, int w, int h, int pres, int sres, int accs);
// accumulatorProblem for the run's edge raster with the current parameters.
QString engineProblem(const QString& fileName, const OpenRun& run);

// For a failure after the front (for example accumulatorProblem before an
// engine): frees what *run holds and the three images (null again),
// restores the wait cursor, calls host.abandoned and shows the warning box
// (caption "Threat detection") with the text.
void abandonOpen(const OpenHost& host, OpenRun* run, const QString& message);

// When the engine votes into a private scratch file, because another program
// holds "/tmp/ACCU.ght" or the name holds what this user may not use, says
// so and why in one log line and pumps; with noted, only while *noted is
// false, which it then sets (one line for a run of engines).
void noteScratchAccumulator(const OpenHost& host, const GHTState& engine, bool* noted = nullptr);

// Frees the working raster and the gradients of *run (edgeRaster stays).
void releaseRunBuffers(OpenRun* run);

}  // namespace workbench

#endif
