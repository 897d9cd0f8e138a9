// The main window both programs share.

#include "mainwindowbase.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "caption.h"
#include "filedialogs.h"
#include "imageviewbase.h"
#include "openimages.h"
#include "paramdialogs.h"

using namespace workbench;

namespace {
// QCoreApplication::quit() would first ask every window to close, and the
// image views and choosers refuse that.
void endProgram()
{
    // Leaves the event loop with exit code 0 without sending close events, so windows that refuse
    // to close cannot hold the program.
    QCoreApplication::exit(0);
}
}  // namespace

MainWindowBase::MainWindowBase(QWidget* parent, const char* name)
    : QMainWindow(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Empty until the first log line is formatted into it.
    logBuffer[0] = '\0';
    logText = new QPlainTextEdit(this);
    logText->setReadOnly(true);
    setCentralWidget(logText);
    setWindowTitle(QString::fromLatin1(mainCaption));
}

MainWindowBase::~MainWindowBase() = default;

void MainWindowBase::createActions()
{
    menus.file = new QMenu(QStringLiteral("&File"), this);
    actions.open = menus.file->addAction(QStringLiteral("&Open"), this, &MainWindowBase::open);
    actions.saveImage = menus.file->addAction(QStringLiteral("Save &image"), this, &MainWindowBase::saveImage);
    actions.saveImage->setData(1);
    // Listed in imageCommands, so updateActions enables it only while originalImage exists.
    needsImage(actions.saveImage);
    // The program's own items go between "Save &image" and "&Close".
    addSaveItems(menus.file);
    actions.close = menus.file->addAction(QStringLiteral("&Close"), this, &MainWindowBase::close);
    // Connected with qApp as the context object, so the connection lasts as long as the
    // application.
    actions.exit = menus.file->addAction(QStringLiteral("E&xit"), qApp, &endProgram);
    menuBar()->addMenu(menus.file);

    menus.options = new QMenu(QStringLiteral("&Options"), this);
    actions.nwork = menus.options->addAction(QStringLiteral("Kohonen neural network"), this, &MainWindowBase::donwork);
    actions.canny = menus.options->addAction(QStringLiteral("Canny edge detector"), this, &MainWindowBase::docanny);
    actions.ght = menus.options->addAction(QStringLiteral("Generalized HT"), this, &MainWindowBase::doght);
    menuBar()->addMenu(menus.options);

    menus.help = new QMenu(QStringLiteral("&Help"), this);
    actions.about = menus.help->addAction(QStringLiteral("&About"), this, &MainWindowBase::about);
    actions.aboutQt = menus.help->addAction(QStringLiteral("About &Qt"), this, &MainWindowBase::aboutQt);
    menuBar()->addMenu(menus.help);
}

void MainWindowBase::needsImage(QAction* action)
{
    imageCommands.append(action);
}

void MainWindowBase::updateActions()
{
    // During a run every command but "E&xit" could open a window inside the
    // run's pumps or change the image.
    const bool idle = !RunGuard::active();
    // Top-level menu bar entries without a menu are skipped; each menu's items are then switched
    // together.
    for (QAction* menu : menuBar()->actions()) {
        if (!menu->menu())
            continue;
        // "E&xit" stays enabled even during a run, so the program can always be ended.
        for (QAction* item : menu->menu()->actions())
            if (item != actions.exit)
                item->setEnabled(idle);
    }
    // This second pass overrides the first for image commands: idle with no image open, "Save
    // &image" ends disabled although the first loop enabled it.
    for (QAction* item : imageCommands)
        item->setEnabled(idle && originalImage);
}

void MainWindowBase::log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // All lines share logBuffer; a line longer than LogBufferSize - 1 characters is cut.
    vlogLine(logText, logBuffer, format, args);
    va_end(args);
}

QString MainWindowBase::askImage()
{
    // Checks the run as well as originalImage, so an open that is still running and has not yet
    // made its image is also refused.
    if (RunGuard::active() || originalImage) {
        QMessageBox::information(this, QString::fromLatin1(mainCaption),
                                 QStringLiteral("An image is already being edited.\n"
                                                "Close this one before opening another."));
        return QString();
    }
    return askImageToOpen(this);
}

RunGuard MainWindowBase::holdCommands()
{
    // The guard is handed updateActions to call, so the menus follow the run's state.
    return RunGuard(this, [this] { updateActions(); });
}

OpenHost MainWindowBase::openHost()
{
    // loaded and abandoned stay empty and searches stays true; a program sets them on the returned
    // copy.
    OpenHost host;
    host.parent = this;
    host.logView = logText;
    host.logBuffer = logBuffer;
    return host;
}

void MainWindowBase::closeEvent(QCloseEvent* event)
{
    // The base handler accepts the event; the program ends only if it is still accepted.
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        endProgram();
}

void MainWindowBase::docanny()
{
    // Modal and on the stack: exec blocks until the dialog is closed, and the dialog is destroyed
    // on return.
    DLG_canny dialog(this, nullptr, true);
    dialog.exec();
}

void MainWindowBase::donwork()
{
    DLG_nwork16 dialog(this, nullptr, true);
    dialog.exec();
}

void MainWindowBase::saveImage()
{
    // An empty name means the file dialog was cancelled.
    const QString name = askImageToSave(this);
    if (name.isEmpty())
        return;
    // image() includes the saved overlays but leaves the view's pixmap as it is.
    savePng(this, name, view()->image());
}

void MainWindowBase::about()
{
    QMessageBox::about(this, QString::fromLatin1(mainCaption),
                       QStringLiteral("This is only a RESEARCH PROJECT!"));
}

void MainWindowBase::aboutQt()
{
    QMessageBox::aboutQt(this, QString::fromLatin1(mainCaption));
}
