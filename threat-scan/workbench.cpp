/*
 * Shared GUI helpers for loading an image, segmenting it and finding its edges, and for the views,
 * dialogs and log that show this work. The helpers cover locale-independent number parsing, log
 * lines, the building blocks of the parameter dialogs, file dialogs that can be replaced, painting
 * and sizing of the image view, a guard for pipeline runs, and the front of opening an image. The
 * open path starts in openFront: it reads the file into originalImage, checks the accumulator
 * size, segments and recolours a working raster, then runs Canny. This fills segmentedImage,
 * edgeImage and an OpenRun whose buffers the caller then owns. Any failure goes through
 * abandonOpen, which frees the run and all three images and restores the wait cursor that
 * openFront set. The image globals, numberText and the run-depth counter are state that many of
 * these functions share.
 */
#include "workbench.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <unistd.h>

#include "ghtengine.h"
#include "imgtransform.h"
#include "params.h"
#include "path.h"
#include "refcnt.h"
#include "regularfile.h"

namespace workbench {

const char* const mainCaption = "Threat detection";

// ---------------------------------------------------------------- numbers

float toFloat(const QString& text, bool* ok)
{
    // strtod in the "C" locale: the application object sets the user's
    // locale, which would otherwise change the decimal point.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // Characters that Latin-1 cannot hold do not survive this conversion, so they never count as
    // part of a number.
    const QByteArray bytes = text.toLatin1();
    const char* start = bytes.constData();
    char* end = nullptr;
    double value = strtod_l(start, &end, cLocale);
    // Success means strtod_l consumed at least one character; trailing text is ignored, so "3x"
    // gives 3 and ok true, while "x3" gives 0 and ok false.
    bool converted = end != start;
    if (ok)
        *ok = converted;
    return converted ? float(value) : 0.0f;
}

int toInt(const QString& text, bool* ok)
{
    int i = 0;
    const int n = text.size();
    auto fail = [ok]() {
        if (ok)
            *ok = false;
        return 0;
    };
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // A negative number may reach one more than a positive one: "-2147483648" gives value
    // 2147483648, which equals the limit, so it passes and negates to INT_MIN, while "2147483648"
    // exceeds 2147483647 and fails.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long value = 0;
    int digits = 0;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        value = value * 10 + (text[i].unicode() - '0');
        // The check runs after each digit, so value stays below ten times the limit plus 9 and can
        // never overflow a long long, however many digits follow.
        if (value > limit)
            return fail();
        ++digits;
        ++i;
    }
    // Text that is blank or holds only a sign, such as "" or " - ", has no digits and fails here.
    if (digits == 0)
        return fail();
    while (i < n && text[i].isSpace())
        ++i;
    // Anything after the trailing blanks, such as the "a" in "12a" or the ".5" in "1.5", makes the
    // whole text fail.
    if (i != n)
        return fail();
    if (ok)
        *ok = true;
    return int(negative ? -value : value);
}

const QString& formatNumber(float value)
{
    // The returned reference points at the shared numberText, so the next formatNumber call
    // overwrites it; a caller must copy the text before formatting another number.
    numberText.setNum(double(value), 'g', 6);
    return numberText;
}

const QString& formatNumber(int value)
{
    numberText.setNum(value, 10);
    return numberText;
}

// -------------------------------------------------------------- log line

void vlogLine(QPlainTextEdit* view, char* buffer, const char* format, va_list args)
{
    // vsnprintf never writes past the buffer; a longer line is cut.
    vsnprintf(buffer, LogBufferSize, format, args);
    view->appendPlainText(QString::fromLatin1(buffer));
}

void logLine(QPlainTextEdit* view, char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogLine(view, buffer, format, args);
    va_end(args);
}

QPlainTextEdit* createLogView(QWidget* parent)
{
    QPlainTextEdit* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    return view;
}

void pump()
{
    // Events are handled for up to 125 ms, so a long pipeline step repaints its log and windows
    // between stages without giving control to the loop for long.
    QApplication::processEvents(QEventLoop::AllEvents, 125);
}

void endProgram()
{
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------- About boxes

void about(QWidget* parent)
{
    QMessageBox::about(parent, QString::fromLatin1(mainCaption),
                       QStringLiteral("This is only a RESEARCH PROJECT!"));
}

void aboutQt(QWidget* parent)
{
    QMessageBox::aboutQt(parent, QString::fromLatin1(mainCaption));
}

// ------------------------------------------------------- parameter dialogs

void runCannyDialog(QWidget* parent)
{
    // The dialog lives on the stack and is destroyed when exec returns, so every call builds it
    // afresh from the current globals.
    DLG_canny dialog(parent, nullptr, true);
    dialog.exec();
}

void runNworkDialog(QWidget* parent)
{
    DLG_nwork16 dialog(parent, nullptr, true);
    dialog.exec();
}

QVBoxLayout* dialogLayout(QDialog* dialog, const char* name, bool modal)
{
    if (name)
        dialog->setObjectName(QString::fromLatin1(name));
    dialog->setModal(modal);
    QVBoxLayout* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(5, 5, 5, 5);
    return layout;
}

QHBoxLayout* addRow(QVBoxLayout* layout)
{
    QHBoxLayout* row = new QHBoxLayout();
    row->setSpacing(5);
    layout->addLayout(row);
    return row;
}

QLabel* addLabel(QDialog* dialog, QHBoxLayout* row, const char* text, const char* name)
{
    QLabel* label = new QLabel(QString::fromLatin1(text), dialog);
    label->setObjectName(QString::fromLatin1(name));
    row->addWidget(label);
    return label;
}

QLineEdit* addEdit(QDialog* dialog, QHBoxLayout* row, const char* name, const QString& text)
{
    QLineEdit* edit = new QLineEdit(dialog);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setText(text);
    row->addWidget(edit);
    return edit;
}

void addOkCancel(QDialog* dialog, QHBoxLayout* row, const char* okName, const char* cancelName,
                 QPushButton** okOut, QPushButton** cancelOut)
{
    QPushButton* ok = new QPushButton(QStringLiteral("Ok"), dialog);
    ok->setObjectName(QString::fromLatin1(okName));
    row->addWidget(ok);
    QPushButton* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QString::fromLatin1(cancelName));
    row->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // With Ok as the default button, Enter in any edit triggers accept(), so a dialog's override
    // of accept sees the same checks as a click on Ok.
    ok->setDefault(true);
    if (okOut)
        *okOut = ok;
    if (cancelOut)
        *cancelOut = cancel;
}

void refuseValue(QWidget* dialog, const char* caption, const QString& problem)
{
    QMessageBox::warning(dialog, QString::fromLatin1(caption), problem);
}

GhtEdits addGhtRows(QDialog* dialog, QVBoxLayout* layout)
{
    GhtEdits e;
    QHBoxLayout* row = addRow(layout);
    addLabel(dialog, row, "Angle quantization", "DLG_ght::");
    // Each edit's setText copies numberText before the next formatNumber call replaces it, which
    // is why the calls can follow one another here.
    e.pres = addEdit(dialog, row, "DLG_ght::pres", formatNumber(params::pres));

    row = addRow(layout);
    addLabel(dialog, row, "Scaling:", "DLG_ght::");
    addLabel(dialog, row, "Min", "DLG_ght::");
    e.smin = addEdit(dialog, row, "DLG_ght::smin", formatNumber(params::smin));
    addLabel(dialog, row, "Max", "DLG_ght::");
    e.smax = addEdit(dialog, row, "DLG_ght::smax", formatNumber(params::smax));
    addLabel(dialog, row, "Quantization", "DLG_ght::");
    e.sres = addEdit(dialog, row, "DLG_ght::sres", formatNumber(params::sres));

    row = addRow(layout);
    addLabel(dialog, row, "Pixel quantization", "DLG_ght::");
    e.accs = addEdit(dialog, row, "DLG_ght::accs", formatNumber(params::accs));
    return e;
}

bool readGhtValues(const QString& pres, const QString& sres, const QString& accs,
                   const QString& smin, const QString& smax, GhtValues* values,
                   QString* problem)
{
    struct IntField {
        const QString* text;
        const char* label;
        int max;
        int* out;
    };
    GhtValues v{};
    // The fields are checked in this order, and the first one that fails supplies the problem
    // text; for example, pres "0" stops here with "Angle quantization must be a whole number from
    // 1 to ..." and the later fields are not read.
    const IntField ints[] = {
        {&pres, "Angle quantization", params::limits::maxPres, &v.pres},
        {&sres, "Scaling quantization", params::limits::maxSres, &v.sres},
        {&accs, "Pixel quantization", params::limits::maxAccs, &v.accs},
    };
    for (const IntField& f : ints) {
        bool ok = false;
        int value = toInt(*f.text, &ok);
        // A failed toInt gives 0, which the range test would refuse anyway; checking ok as well
        // keeps an out-of-range number such as "99999999999" from getting past.
        if (!ok || value < 1 || value > f.max) {
            *problem = QStringLiteral("%1 must be a whole number from 1 to %2.")
                           .arg(QLatin1String(f.label))
                           .arg(f.max);
            return false;
        }
        *f.out = value;
    }
    bool okMin = false;
    bool okMax = false;
    v.smin = toFloat(smin, &okMin);
    v.smax = toFloat(smax, &okMax);
    // The test !(smin > 0) refuses 0, negative values and NaN; "0.5" passes, "0" and "-1" do not.
    if (!okMin || !std::isfinite(v.smin) || !(v.smin > 0.0f)) {
        *problem = QStringLiteral("The minimum scale must be a number above 0.");
        return false;
    }
    // Because smin is already above 0, smax must be positive too; smax equal to smin is accepted,
    // which gives a single scale.
    if (!okMax || !std::isfinite(v.smax) || v.smax < v.smin) {
        *problem = QStringLiteral("The maximum scale must be a number not below the minimum scale.");
        return false;
    }
    *values = v;
    // *values is written only on this path, so on failure the caller's values stay as they were.
    return true;
}

void storeGhtValues(const GhtValues& values)
{
    params::pres = values.pres;
    params::sres = values.sres;
    params::accs = values.accs;
    params::smin = values.smin;
    params::smax = values.smax;
}

void reopenNote(QWidget* dialog)
{
    if (!originalImage)
        return;
    QMessageBox::information(dialog, QStringLiteral("GHT"),
                             QStringLiteral("You need to reopen the image\nfor changes to take effect."));
}

// --------------------------------------------------------- file dialogs

namespace {
FileNameAsker& asker()
{
    // A function-local static exists before its first use; while it is empty, the two ask
    // functions fall back to QFileDialog.
    static FileNameAsker a;
    return a;
}
}  // namespace

void setFileNameAsker(FileNameAsker a)
{
    asker() = std::move(a);
}

QString askOpenFileName(QWidget* parent, const QString& filter)
{
    if (asker())
        return asker()(parent, false, QString(), filter);
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString askSaveFileName(QWidget* parent, const QString& name, const QString& filter)
{
    if (asker())
        return asker()(parent, true, name, filter);
    return QFileDialog::getSaveFileName(parent, QString(), name, filter);
}

QString askImageToOpen(QWidget* parent)
{
    return askOpenFileName(parent, QStringLiteral("Images (*.png *.ppm)"));
}

QString askImageToSave(QWidget* parent)
{
    return askSaveFileName(parent, QStringLiteral("image.png"), QStringLiteral("Images (*.png)"));
}

bool savePng(QWidget* parent, const QString& name, const QImage& image)
{
    QFile file(name);
    QString reason;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reason = file.errorString();
    } else {
        // The format is given explicitly, so the file is written as PNG whatever suffix the chosen
        // name has.
        QImageWriter writer(&file, "PNG");
        const bool written = writer.write(image);
        // The file buffers what the writer gives it: a full disk shows here.
        const bool flushed = file.flush();
        // A device error takes precedence over the writer's message, because that is where a
        // failed open, write or flush shows up; only when the device reports none is the writer's
        // own reason used.
        if (file.error() != QFileDevice::NoError)
            reason = file.errorString();
        else if (!written || !flushed)
            reason = writer.errorString();
        file.close();
    }
    if (reason.isEmpty())
        return true;
    QMessageBox::warning(parent, QString::fromLatin1(mainCaption),
                         QStringLiteral("The image could not be saved as %1:\n%2")
                             .arg(QDir::toNativeSeparators(name), reason));
    return false;
}

void saveViewImage(QWidget* parent, const std::function<QImage()>& render)
{
    const QString name = askImageToSave(parent);
    if (name.isEmpty())
        return;
    // render runs only after a name was chosen, so cancelling builds no image.
    savePng(parent, name, render());
}

// ---------------------------------------------------------- image chooser

QButtonGroup* createImageViewGroup(QDialog* chooser, QVBoxLayout* layout)
{
    QGroupBox* box = new QGroupBox(QStringLiteral("Image view"), chooser);
    QHBoxLayout* strip = new QHBoxLayout(box);
    // The group is a child of the box and is destroyed with it; its ids 0, 1 and 2 are the same
    // ids that chooseImage switches on.
    QButtonGroup* group = new QButtonGroup(box);
    group->setExclusive(true);
    const char* const texts[] = {"Original", "Segmented", "Edges"};
    for (int id = 0; id < 3; ++id) {
        QRadioButton* button = new QRadioButton(QString::fromLatin1(texts[id]), box);
        strip->addWidget(button);
        group->addButton(button, id);
    }
    layout->addWidget(box);
    return group;
}

void setButton(QButtonGroup* group, int id)
{
    if (QAbstractButton* b = group->button(id))
        b->setChecked(true);  // setChecked reports toggled, never clicked
}

const QImage* chooseImage(int id)
{
    switch (id) {
    case 0:
        return originalImage;
    case 1:
        return segmentedImage;
    case 2:
        return edgeImage;
    default:
        return nullptr;
    }
}

// ------------------------------------------------------------ image view

namespace {
const QSize placeholderSize(320, 200);

bool isEmptyPicture(const QPixmap& pixmap)
{
    return pixmap.width() == 0 && pixmap.height() == 0;
}
}  // namespace

// The scroll area is a child of the view, and the canvas becomes its widget, so the canvas is
// owned by the area.
ViewCanvas::ViewCanvas(QWidget* view, const QPixmap* pixmap, std::function<void(QPainter*)> overlays)
    : view(view), pixmap(pixmap), overlays(std::move(overlays)), area(new QScrollArea(view))
{
    area->setFrameShape(QFrame::NoFrame);
    // Because the area does not resize its widget, the canvas keeps the picture's size and the
    // area scrolls it, which keeps canvas coordinates equal to picture pixels.
    area->setWidgetResizable(false);
    area->setWidget(this);
    area->setGeometry(view->rect());
    resize(naturalSize());
    // The filter follows the view's resizes so that the area always covers the whole view.
    view->installEventFilter(this);
}

QSize ViewCanvas::naturalSize() const
{
    return isEmptyPicture(*pixmap) ? placeholderSize : pixmap->size();
}

QSize ViewCanvas::fittedSize() const
{
    QSize room = placeholderSize;
    // Without a screen the room is 320 x 200; before a window manager has framed the window, the
    // frame difference is zero and the room is the whole available area.
    if (const QScreen* screen = view->screen()) {
        // The frame is known once a window manager has framed the window.
        const QSize frame = view->frameGeometry().size() - view->geometry().size();
        room = screen->availableGeometry().size() - frame;
    }
    return fittedViewSize(naturalSize(), room, area->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

bool ViewCanvas::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view && event->type() == QEvent::Resize)
        area->setGeometry(view->rect());
    // Returning false lets the view handle its own resize as well.
    return false;
}

void ViewCanvas::paintEvent(QPaintEvent* event)
{
    // As a view without scroll area takes its picture's size at the next
    // paint, this one takes the fitted size.
    const QSize fitted = fittedSize();
    if (view->size() != fitted)
        view->resize(fitted);
    QPainter painter(this);
    if (drawViewPicture(this, &painter, *pixmap, event->rect()) && overlays)
        overlays(&painter);
}

QSize fittedViewSize(const QSize& natural, const QSize& room, int scrollBarExtent)
{
    // Example with a scroll bar extent of 16: a natural size of 2000 x 800 in a room of 1900 x
    // 1000 does not fit. The width becomes min(2016, 1900) = 1900 and the height min(816, 1000) =
    // 816, which leaves space for the horizontal bar.
    if (natural.width() <= room.width() && natural.height() <= room.height())
        return natural;
    return QSize(std::min(natural.width() + scrollBarExtent, room.width()),
                 std::min(natural.height() + scrollBarExtent, room.height()));
}

void setViewImage(ViewCanvas* canvas, QPixmap* pixmap, const QImage& image)
{
    *pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    // The canvas must take the new natural size so that the scroll area's range matches the
    // picture; the next paint then refits the view.
    canvas->resize(canvas->naturalSize());
    canvas->update();
}

bool drawViewPicture(QWidget* widget, QPainter* painter, const QPixmap& pixmap, const QRect& exposed)
{
    painter->setClipRect(exposed);
    if (isEmptyPicture(pixmap)) {
        // The background fill and the two diagonal lines form the crossed placeholder; the
        // function returns false so that no overlays are drawn over it.
        painter->fillRect(0, 0, 319, 199, QBrush(widget->palette().color(widget->backgroundRole())));
        painter->setPen(QPen(widget->palette().color(widget->foregroundRole()), 0));
        painter->drawLine(0, 0, 319, 199);
        painter->drawLine(0, 199, 319, 0);
        return false;
    }
    painter->drawPixmap(0, 0, pixmap);
    return true;
}

bool paintViewPicture(QWidget* view, QPainter* painter, const QPixmap& pixmap, const QRect& exposed)
{
    const QSize natural = isEmptyPicture(pixmap) ? placeholderSize : pixmap.size();
    // The resize happens while painting, so the view follows the pixmap without the caller having
    // to resize it whenever the picture changes.
    if (view->size() != natural)
        view->resize(natural);
    return drawViewPicture(view, painter, pixmap, exposed);
}

QImage viewImageWithOverlays(const QPixmap& pixmap, const std::function<void(QPainter*)>& drawOverlays)
{
    if (pixmap.isNull())
        return QImage();
    // QPixmap copies are implicitly shared, so painting on the copy detaches it and leaves the
    // view's own pixmap untouched.
    QPixmap copy = pixmap;
    {
        QPainter painter(&copy);
        if (drawOverlays)
            drawOverlays(&painter);
    }
    return copy.toImage();
}

void refuseClose(QCloseEvent* event)
{
    event->ignore();
}

void repaintOnDoubleClick(QWidget* picture)
{
    picture->update();
}

namespace {
// Coordinates beyond the int range (a contour file may hold them, a large
// scale may make them) go to the nearest int; NaN to 0.
int saturatingInt(double v)
{
    // Only NaN compares unequal to itself, so NaN gives 0.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int(v);
}

int roundHalfAway(double v)
{
    // The half is added away from zero before truncation: 2.5 becomes 3.0 and gives 3, -2.5
    // becomes -3.0 and gives -3, and 2.4 becomes 2.9 and gives 2.
    return saturatingInt(v >= 0 ? v + 0.5 : v - 0.5);
}
}  // namespace

QPoint mapToPixel(const QTransform& m, const QPoint& p)
{
    double x = p.x();
    double y = p.y();
    double mx = m.m11() * x + m.m21() * y + m.dx();
    double my = m.m12() * x + m.m22() * y + m.dy();
    // The projective divide is applied only for a non-affine matrix with w not zero; when w is
    // zero, the unscaled coordinates are used.
    if (m.isAffine() == false) {
        double w = m.m13() * x + m.m23() * y + m.m33();
        if (w != 0) {
            mx /= w;
            my /= w;
        }
    }
    return QPoint(roundHalfAway(mx), roundHalfAway(my));
}

void drawContour(QPainter* painter, const QTransform& matrix, const Path& path)
{
    if (path.empty())
        return;
    QPolygon polyline;
    polyline.reserve(int(path.size()));
    for (const PathPoint& pt : path)
        polyline.append(mapToPixel(matrix, QPoint(saturatingInt(pt.x), saturatingInt(pt.y))));
    // A single-point contour is drawn as a point rather than as a polyline.
    if (polyline.size() == 1)
        painter->drawPoint(polyline[0]);
    else
        painter->drawPolyline(polyline);
}

double matchDegrees(float angle)
{
    // This converts radians to degrees; the multiplication by 180 happens in float before the
    // double constant takes part.
    return angle * 180 * 0.3183098861837907;
}

QTransform placement(float x, float y, float scale, double degrees, float cx, float cy)
{
    QTransform m;
    // Operations compose so that the last one applies first. The model point (cx, cy) goes to the
    // origin, is rotated and scaled there, and lands at (x, y).
    m.translate(x, y);
    m.scale(scale, scale);
    m.rotate(degrees);
    m.translate(-cx, -cy);
    return m;
}

// ------------------------------------------------------------- run guard

namespace {
// This counts the live RunGuard objects, so nested guards keep active() true until the outermost
// guard ends.
int runDepth = 0;
}

RunGuard::RunGuard(QWidget* mainWindow, std::function<void()> refresh)
    : mainWindow(mainWindow), refresh(std::move(refresh))
{
    // The counter is raised before refresh runs, so refresh already sees active() true and can
    // disable the commands.
    ++runDepth;
    if (this->refresh)
        this->refresh();
}

RunGuard::~RunGuard()
{
    // The counter is lowered before refresh runs, so for the outermost guard refresh sees active()
    // false and re-enables the commands.
    --runDepth;
    if (refresh)
        refresh();
    if (mainWindow)
        returnFocus(mainWindow);
}

bool RunGuard::active()
{
    return runDepth > 0;
}

void enableCommands(QMainWindow* window, bool enabled, QAction* except)
{
    for (QAction* menu : window->menuBar()->actions()) {
        // Only the menus in the menu bar are walked, and only their direct items; an item that
        // opens a submenu is switched as a whole.
        if (!menu->menu())
            continue;
        for (QAction* item : menu->menu()->actions())
            if (item != except)
                item->setEnabled(enabled);
    }
}

void returnFocus(QWidget* window)
{
    // A hidden window is not activated, so closing the main window during a run does not bring it
    // back.
    if (window->isVisible())
        window->activateWindow();
}

void alreadyEditing(QWidget* parent)
{
    QMessageBox::information(parent, QString::fromLatin1(mainCaption),
                             QStringLiteral("An image is already being edited.\n"
                                            "Close this one before opening another."));
}

// -------------------------------------------------- open pipeline front

void deleteImages()
{
    // Deleting a null pointer is a no-op, so this can run whether or not any of the images exist.
    delete originalImage;
    originalImage = nullptr;
    delete segmentedImage;
    segmentedImage = nullptr;
    delete edgeImage;
    edgeImage = nullptr;
}

namespace {

void freeRun(OpenRun* run)
{
    // Unlike releaseRunBuffers, this also frees edgeRaster, which leaves the run fully empty on a
    // failure.
    releaseRunBuffers(run);
    delete run->edgeRaster;
    run->edgeRaster = nullptr;
}

}  // namespace

void releaseRunBuffers(OpenRun* run)
{
    // The gradients are arrays and are freed with delete[]; the rasters are single objects.
    delete run->working;
    run->working = nullptr;
    delete[] run->dx;
    run->dx = nullptr;
    delete[] run->dy;
    run->dy = nullptr;
}

void abandonOpen(const OpenHost& host, OpenRun* run, const QString& message)
{
    freeRun(run);
    deleteImages();
    // This pops the wait cursor that openFront pushed, so a failure does not leave the busy cursor
    // on.
    QApplication::restoreOverrideCursor();
    if (host.abandoned)
        host.abandoned();
    QMessageBox::warning(host.parent, QString::fromLatin1(mainCaption), message);
}

void noteScratchAccumulator(const OpenHost& host, const GHTState& engine, bool* noted)
{
    // Nothing is logged for an engine that uses the shared file, or when a note was already given
    // for this run of engines.
    if (!engine.scratch || (noted && *noted))
        return;
    if (noted)
        *noted = true;
    logLine(host.logView, host.logBuffer,
            "Another program is using /tmp/ACCU.ght: this GHT votes into a private scratch file.");
    pump();
}

QString accumulatorProblem(const QString& fileName, int w, int h, int pres, int sres, int accs)
{
    if (accs < 1 || pres < 1 || sres < 1)
        return QStringLiteral("The GHT parameters cannot be used for %1.").arg(fileName);
    // Example: for a 640 x 480 image with accs 4, aw is 160 and plane is 160 * 480 / 4 = 19200
    // cells.
    long long aw = w / accs;
    long long plane = (aw * h) / accs;
    if (w < accs || h < accs || plane < 1)
        return QStringLiteral("The image %1 (%2 x %3 pixels) is smaller than one accumulator cell "
                              "(%4 x %4 pixels).")
            .arg(fileName)
            .arg(w)
            .arg(h)
            .arg(accs);
    // The byte count uses two bytes per cell. With plane 19200, pres 36 and sres 10 it is
    // 13,824,000 bytes, which the message rounds up to 14 MB.
    long long bytes = 2 * plane * pres * sres;
    if (bytes > params::limits::maxAccumulatorBytes)
        return QStringLiteral("The accumulator for %1 would take %2 MB, more than the limit of %3 MB.\n"
                              "Lower the angle or scale quantization, or raise the pixel quantization.")
            .arg(fileName)
            .arg((bytes + (1 << 20) - 1) >> 20)
            .arg(params::limits::maxAccumulatorBytes >> 20);
    return QString();
}

namespace {

// The image of a regular file, its format told by its contents; a FIFO or a
// device, on which reading could block for ever, gives a null image as an
// unreadable file does.
QImage readImageFile(const QString& fileName)
{
    // A negative descriptor means the file could not be opened as a regular file; it is treated
    // like an unreadable image.
    const int fd = openRegularFile(QFile::encodeName(fileName).constData());
    if (fd < 0)
        return QImage();
    QFile file;
    // With AutoCloseHandle the QFile closes the descriptor itself once it opens; only a failed
    // open leaves the descriptor for this code to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QImage();
    }
    QImage image;
    image.load(&file, nullptr);
    return image;
}

}  // namespace

// *run is reset at the start without freeing what it held, so the caller must have freed any
// earlier run's buffers first.
bool openFront(const QString& fileName, const OpenHost& host, OpenRun* run)
{
    *run = OpenRun();
    const QByteArray latin1 = fileName.toLatin1();

    host.logView->clear();
    // The cursor stays on after success; it is restored by abandonOpen on failure, or by the
    // caller after its own steps.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));

    logLine(host.logView, host.logBuffer, "Reading image %s...", latin1.constData());
    pump();

    // A failed read still yields a null QImage object here, so the later cleanup in deleteImages
    // always has a valid pointer to delete.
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
    // The accumulator is checked before the working raster is built or segmentation runs, so a
    // refused image costs no further work.
    if (host.searches) {
        const QString problem =
            accumulatorProblem(fileName, w, h, params::pres, params::sres, params::accs);
        if (!problem.isEmpty()) {
            abandonOpen(host, run, problem);
            return false;
        }
    }
    run->working = new Raster(*originalImage);
    if (host.loaded)
        host.loaded();

    logLine(host.logView, host.logBuffer, "Segmenting image...");
    pump();
    {
        // The segmentation and recolouring objects live in their own blocks and are destroyed
        // before the next stage begins.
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
        Canny canny(params::sigma, params::tlow, params::thigh, &run->dx, &run->dy);
        Raster edges(run->working->c, run->working->w, run->working->h);
        // Canny::accepts is checked before apply, so an unusable sigma is refused with a warning
        // instead of being run.
        if (!Canny::accepts(edges, *run->working, params::sigma)) {
            abandonOpen(host, run,
                        QStringLiteral("The edges of %1 cannot be detected with sigma %2.")
                            .arg(fileName)
                            .arg(double(params::sigma)));
            return false;
        }
        canny.apply(edges, *run->working);
        // The local edge raster is copied into the heap, so run->edgeRaster outlives this block
        // for the caller's GHT step.
        run->edgeRaster = new Raster(edges);
    }
    edgeImage = new QImage(run->edgeRaster->toQImage());
    // On success the working raster, the gradients, the edge raster and the three images all
    // exist, and the caller is responsible for them.
    return true;
}

}  // namespace workbench
