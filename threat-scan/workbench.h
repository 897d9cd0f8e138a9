#ifndef WORKBENCH_H
#define WORKBENCH_H

// The pieces that threat-scan and ght-explore share: the Canny and Kohonen
// dialogs, number conversion, the log line, the About boxes, the image
// chooser's switch, the image view's picture handling, the run guard and the
// front of the open pipeline (image, segmentation, edges).
//
// Everything here runs on the GUI thread.  The code refers to the three image
// globals below, which each program defines once.

#include <QDialog>
#include <QString>
#include <QTransform>

#include <cstdarg>
#include <functional>

class QAction;
class QButtonGroup;
class QCloseEvent;
class QHBoxLayout;
class QImage;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPainter;
class QPixmap;
class QPlainTextEdit;
class QPushButton;
class QRect;
class QScrollArea;
class QVBoxLayout;
class QWidget;
class Path;
class Raster;
struct GHTState;

// The images of the open image, defined by each program.  originalImage is
// non-null exactly while an image is open.
extern QImage* originalImage;
extern QImage* segmentedImage;
extern QImage* edgeImage;

// Scratch string the parameter dialogs format numbers into before handing
// them to an edit; after a dialog was built it holds the last number.
extern QString numberText;
// The model file chosen in ght-explore's GHT dialog; threat-scan leaves it.
extern QString modelFileName;

// "Canny parameters": sigma, tlow, thigh.  Ok stores the three values after
// checking them; a value that does not convert, or a sigma the detector cannot
// use, is refused with a note and the dialog stays open.
class DLG_canny : public QDialog {
    Q_OBJECT
public:
    DLG_canny(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~DLG_canny() override;

    QLineEdit* sigma;
    QLineEdit* tlow;
    QLineEdit* thigh;

protected slots:
    void accept() override;
};

// "Kohonen parameters (read-only)": the network file and the dangerous
// classes, both fixed and disabled.
class DLG_nwork16 : public QDialog {
    Q_OBJECT
public:
    DLG_nwork16(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~DLG_nwork16() override;

    QLineEdit* colors;
};

namespace workbench {

// Caption of the main windows and of their message boxes.
extern const char* const mainCaption;  // "Threat detection"

// ---------------------------------------------------------------- numbers

// The C library's strtod on the text (in the "C" locale): leading white space
// skipped, the longest leading decimal number taken, the rest ignored.  No
// number gives 0 and *ok false.  "2.5px" gives 2.5, "12e-1" 1.2.
float toFloat(const QString& text, bool* ok = nullptr);

// Base-10 integer: blanks, an optional sign, one or more digits, blanks and
// nothing else.  Any other text, and a value outside the int range, gives 0
// and *ok false.
int toInt(const QString& text, bool* ok = nullptr);

// Format into numberText ('g', six significant digits for floats; base 10
// for ints) and return it.
const QString& formatNumber(float value);
const QString& formatNumber(int value);

// -------------------------------------------------------------- log line

enum { LogBufferSize = 512 };

// Formats like printf into buffer (LogBufferSize bytes; a longer line is cut
// at 511 characters), reads the bytes as Latin-1 and appends them as the last
// line of the read-only view.  Does not process events.
void vlogLine(QPlainTextEdit* view, char* buffer, const char* format, va_list args);
void logLine(QPlainTextEdit* view, char* buffer, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The main window's central log view: a read-only QPlainTextEdit.
QPlainTextEdit* createLogView(QWidget* parent);

// Lets the toolkit handle pending events for at most 125 ms.
void pump();

// Ends the event loop with status 0 ("E&xit", and the main window being
// closed).  QCoreApplication::quit() would first ask every window to close,
// and the image views and choosers refuse that.
void endProgram();

// ---------------------------------------------------------- About boxes

void about(QWidget* parent);    // "Threat detection" / "This is only a RESEARCH PROJECT!"
void aboutQt(QWidget* parent);  // the toolkit's box, caption "Threat detection"

// ------------------------------------------------------- parameter dialogs

// The bodies of the main windows' docanny() and donwork(): build the dialog
// afresh from the current globals, run it modally, ignore the result.
void runCannyDialog(QWidget* parent);
void runNworkDialog(QWidget* parent);

// Building blocks of the dialogs' layout: a vertical layout with border 5,
// rows of spacing 5, labels and edits with their object names, and the
// Ok/Cancel row ("Ok" the default button, connected to accept(), "Cancel" to
// reject()).  okName/cancelName are the full object names ("DLG_ght::ok").
// Gives the dialog its object name (when name is set) and modality, then its
// vertical layout with border 5 and default spacing.
QVBoxLayout* dialogLayout(QDialog* dialog, const char* name, bool modal);
QHBoxLayout* addRow(QVBoxLayout* layout);
QLabel* addLabel(QDialog* dialog, QHBoxLayout* row, const char* text, const char* name);
QLineEdit* addEdit(QDialog* dialog, QHBoxLayout* row, const char* name, const QString& text);
void addOkCancel(QDialog* dialog, QHBoxLayout* row, const char* okName, const char* cancelName,
                 QPushButton** ok = nullptr, QPushButton** cancel = nullptr);

// Warning box with the dialog as parent, for a value the dialog refuses.
void refuseValue(QWidget* dialog, const char* caption, const QString& problem);

// The rows of the five engine parameters that both GHT dialogs show:
// "Angle quantization"; "Scaling:" "Min" "Max" "Quantization"; "Pixel
// quantization", each edit named "DLG_ght::<field>" and showing the current
// value.
struct GhtEdits {
    QLineEdit* pres;
    QLineEdit* smin;
    QLineEdit* smax;
    QLineEdit* sres;
    QLineEdit* accs;
};
GhtEdits addGhtRows(QDialog* dialog, QVBoxLayout* layout);

// The five engine parameters of the GHT dialogs.
struct GhtValues {
    int pres;
    int sres;
    int accs;
    float smin;
    float smax;
};

// Converts the five texts (toInt for pres, sres, accs; toFloat for smin,
// smax) and checks them against what the engine can use: pres, sres, accs
// from 1 to the maxima of params::limits, smin finite and above 0, smax
// finite and not below smin.  On failure returns false and says why.
bool readGhtValues(const QString& pres, const QString& sres, const QString& accs,
                   const QString& smin, const QString& smax, GhtValues* values,
                   QString* problem);
// Stores them in params:: (pres, sres, accs, smin, smax, in this order).
void storeGhtValues(const GhtValues& values);

// The GHT dialogs' note while an image is open: information box, caption
// "GHT", "You need to reopen the image\nfor changes to take effect.".
// Does nothing while no image is open.
void reopenNote(QWidget* dialog);

// --------------------------------------------------------- file dialogs

// The programs ask for file names through these, so tests can answer them.
// Defaults: QFileDialog::getOpenFileName / getSaveFileName.
QString askOpenFileName(QWidget* parent, const QString& filter);           // no start dir
QString askSaveFileName(QWidget* parent, const QString& name, const QString& filter);

// Replaces the dialogs; save is true for a save dialog.  An empty function
// restores the real dialogs.
using FileNameAsker = std::function<QString(QWidget* parent, bool save, const QString& name,
                                            const QString& filter)>;
void setFileNameAsker(FileNameAsker asker);

// "Images (*.png *.ppm)" for open; "image.png" / "Images (*.png)" for save.
QString askImageToOpen(QWidget* parent);
QString askImageToSave(QWidget* parent);

// Writes image as PNG under exactly name (nothing added to it).  When the
// file cannot be opened or written, a warning box captioned "Threat
// detection" names the file and the system's reason, and the result is false.
bool savePng(QWidget* parent, const QString& name, const QImage& image);

// Asks for the name ("image.png", "Images (*.png)") and saves what render
// gives with savePng.  Cancel renders and writes nothing.
void saveViewImage(QWidget* parent, const std::function<QImage()>& render);

// ---------------------------------------------------------- image chooser

// The "Image view" group of the chooser: a QGroupBox titled "Image view"
// added to layout, holding radio buttons "Original", "Segmented", "Edges"
// with the ids 0, 1, 2 of the returned (exclusive) group.  Connect its
// idClicked(int) to the chooser's imgclick(int).
QButtonGroup* createImageViewGroup(QDialog* chooser, QVBoxLayout* layout);

// Checks button id without reporting a click (QButtonGroup::setButton).
void setButton(QButtonGroup* group, int id);

// The image switch: 0 originalImage, 1 segmentedImage, 2 edgeImage; null for
// any other id and for an image that does not exist.
const QImage* chooseImage(int id);

// ------------------------------------------------------------ image view

// The picture of an image view at its natural size, in a frameless scroll
// area that fills the view (a top-level window).  While the picture fits on
// the view's screen the window takes exactly its size and nothing scrolls;
// a larger one gets the screen's room and scroll bars.  The canvas's
// coordinates are the picture's pixels whatever is scrolled.
class ViewCanvas : public QWidget {
public:
    // pixmap is the view's picture; overlays draws over it after each paint.
    ViewCanvas(QWidget* view, const QPixmap* pixmap, std::function<void(QPainter*)> overlays);

    QScrollArea* scrollArea() const { return area; }

    // The canvas's size: the picture's, or 320 x 200 for the placeholder.
    QSize naturalSize() const;
    // The view's size for that picture on its screen.
    QSize fittedSize() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* view;
    const QPixmap* pixmap;
    std::function<void(QPainter*)> overlays;
    QScrollArea* area;
};

// The window size for a picture of natural size in a room (the screen's
// available area less the window frame): the natural size when it fits,
// else each side bounded by the room, with space for the scroll bar that the
// other side then needs.
QSize fittedViewSize(const QSize& natural, const QSize& room, int scrollBarExtent);

// setImage: the image into the pixmap (a null image gives an empty pixmap),
// then the canvas takes its size and repaints.
void setViewImage(ViewCanvas* canvas, QPixmap* pixmap, const QImage& image);

// The crossed placeholder while the pixmap is empty (320 x 200), else the
// pixmap at (0, 0), clipped to the exposed rectangle.  True when the pixmap
// was drawn and the overlays may follow.
bool drawViewPicture(QWidget* widget, QPainter* painter, const QPixmap& pixmap, const QRect& exposed);

// paintEvent of a view without scroll area: resizes it to the pixmap (or to
// 320 x 200 while the pixmap is empty), then drawViewPicture.
bool paintViewPicture(QWidget* view, QPainter* painter, const QPixmap& pixmap, const QRect& exposed);

// The view's image(): a copy of the pixmap with drawOverlays run on it; the
// view's own pixmap is unchanged.  An empty pixmap gives an empty image.
QImage viewImageWithOverlays(const QPixmap& pixmap, const std::function<void(QPainter*)>& drawOverlays);

// The views' close refusal: the window stays open.
void refuseClose(QCloseEvent* event);

// The views' double click: repaint the picture (the canvas of an image view).
void repaintOnDoubleClick(QWidget* picture);

// Integer mapping of a point: each coordinate to the nearest whole number,
// halves away from zero, as QTransform::map on a QPoint does, but saturating
// instead of overflowing for points far outside any image.
QPoint mapToPixel(const QTransform& matrix, const QPoint& point);

// The contour as an open polyline with the painter's current pen: each point
// cut toward zero to whole numbers, mapped with mapToPixel, then joined in
// order; no segment back to the first point.  The painter's own transform
// should be the identity.
void drawContour(QPainter* painter, const QTransform& matrix, const Path& path);

// A match's rotation in degrees: angle * 180 in float, then times 1/pi.
double matchDegrees(float angle);

// The placement of a match: translate to (x, y), scale by s, rotate by the
// degrees, translate by (-cx, -cy).  The transformation given last acts first
// on a point.
QTransform placement(float x, float y, float scale, double degrees, float cx, float cy);

// ------------------------------------------------------------- run guard

// Marks a run of the open pipeline.  refresh (the main window's action
// update) runs when the run starts and when it ends: while it lasts, every
// command that could open a window inside the run's pumps or change the
// image is disabled, so the pumps never stand still behind a modal box.  A
// direct call of open() meanwhile is refused with the "already being edited"
// box and of close() ignored.  At the end the main window gets the keyboard
// focus back from the windows the run showed.
class RunGuard {
public:
    RunGuard(QWidget* mainWindow, std::function<void()> refresh);
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    static bool active();

private:
    QWidget* mainWindow;
    std::function<void()> refresh;
};

// Enables or disables every item of the window's menus but except (E&xit,
// which opens nothing).
void enableCommands(QMainWindow* window, bool enabled, QAction* except);

// Activates window, so that its menu keys work again.
void returnFocus(QWidget* window);

// "An image is already being edited.\nClose this one before opening another."
// (information box, caption "Threat detection").
void alreadyEditing(QWidget* parent);

// -------------------------------------------------- open pipeline front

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

// For a failure after the front (for example accumulatorProblem before an
// engine): frees what *run holds and the three images (null again),
// restores the wait cursor, calls host.abandoned and shows the warning box
// (caption "Threat detection") with the text.
void abandonOpen(const OpenHost& host, OpenRun* run, const QString& message);

// When the engine votes into a private scratch file because another program
// holds "/tmp/ACCU.ght", says so in one log line and pumps; with noted, only
// while *noted is false, which it then sets (one line for a run of engines).
void noteScratchAccumulator(const OpenHost& host, const GHTState& engine, bool* noted = nullptr);

// Deletes the three images of the open image and sets them null.
void deleteImages();

// Frees the working raster and the gradients of *run (edgeRaster stays).
void releaseRunBuffers(OpenRun* run);

}  // namespace workbench

#endif
