#ifndef MAINWINDOWBASE_H
#define MAINWINDOWBASE_H

// The main window both programs share: the menus, built in createActions()
// and enabled in updateActions(); the log view; the Canny and Kohonen
// dialogs, the About boxes, "Save &image", and the end of the program.  A
// program adds its open, close and GHT dialog, and its own menu items.

#include <QMainWindow>

#include "logline.h"
#include "openfront.h"
#include "runguard.h"

class ImageViewBase;
class QAction;
class QMenu;
class QPlainTextEdit;

class MainWindowBase : public QMainWindow {
    Q_OBJECT
public:
    ~MainWindowBase() override;

    // printf-style; one line appended to the log view.
    void log(const char* format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    QPlainTextEdit* logView() const { return logText; }
    QMenu* fileMenu() const { return menus.file; }
    QMenu* optionsMenu() const { return menus.options; }
    QMenu* helpMenu() const { return menus.help; }
    QAction* openAction() const { return actions.open; }
    QAction* saveImageAction() const { return actions.saveImage; }  // identifier 1
    QAction* closeAction() const { return actions.close; }
    QAction* exitAction() const { return actions.exit; }
    QAction* nworkAction() const { return actions.nwork; }
    QAction* cannyAction() const { return actions.canny; }
    QAction* ghtAction() const { return actions.ght; }
    QAction* aboutAction() const { return actions.about; }
    QAction* aboutQtAction() const { return actions.aboutQt; }

    // The program's open of an image chosen in a file dialog.
    virtual void open() = 0;
    // Closes the open image (not the window); ignored while a run goes on.
    virtual void close() = 0;

public slots:
    // The image view's picture with its overlays, as PNG under a chosen name.
    void saveImage();
    void about();
    void aboutQt();

protected:
    // The log view as the central widget and the caption.
    MainWindowBase(QWidget* parent, const char* name);

    // The menus: "&File" ("&Open", "Save &image", the program's saveItems,
    // "&Close", "E&xit"), "&Options" ("Kohonen neural network", "Canny edge
    // detector", "Generalized HT"), "&Help" ("&About", "About &Qt").
    void createActions();
    // The one place the items are enabled: during a run only "E&xit";
    // otherwise all, those needing an image while an image is open.
    void updateActions();

    // More "&File" items after "Save &image"; mark them with needsImage.
    virtual void addSaveItems(QMenu*) {}
    void needsImage(QAction* action);

    // The image view whose picture "Save &image" saves.
    virtual ImageViewBase* view() const = 0;
    virtual void doght() = 0;

    // Refuses while an image is open or a run goes on (a box says so), else
    // asks for the image; empty when there is nothing to open.
    QString askImage();
    // Holds the commands for a run (see RunGuard).
    workbench::RunGuard holdCommands();
    // The open front's host: this window, its log view and its log buffer.
    workbench::OpenHost openHost();

    // Closing the main window ends the program, whatever the other windows say.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void docanny();
    void donwork();

private:
    QPlainTextEdit* logText;
    char logBuffer[workbench::LogBufferSize];
    struct {
        QMenu* file = nullptr;
        QMenu* options = nullptr;
        QMenu* help = nullptr;
    } menus;
    struct {
        QAction* open = nullptr;
        QAction* saveImage = nullptr;
        QAction* close = nullptr;
        QAction* exit = nullptr;
        QAction* nwork = nullptr;
        QAction* canny = nullptr;
        QAction* ght = nullptr;
        QAction* about = nullptr;
        QAction* aboutQt = nullptr;
    } actions;
    QList<QAction*> imageCommands;
};

#endif
