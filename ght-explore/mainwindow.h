#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QTransform>

#include "workbench.h"

class Interactive;
class QAction;
class QMenu;
class QPlainTextEdit;
class Raster;

// ght-explore's main window: the menus, the log view, the open pipeline for
// the one model, and the image view, HT view and chooser it creates.
class WMainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum { MaxMatches = 8 };

    WMainWindow(QWidget* parent = nullptr, const char* name = nullptr);
    ~WMainWindow() override;

    // printf-style; one line appended to the log view.
    void log(const char* format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    QMenu* fileMenu;
    QPlainTextEdit* logView;
    // The match transforms of the last open; the image view points at them.
    QTransform matchMatrices[MaxMatches];
    Interactive* interactive;
    // The Canny result of the open image; the engine owns it.
    Raster* edgeRaster;
    char logBuffer[workbench::LogBufferSize];

    QMenu* optionsMenu;
    QMenu* helpMenu;
    QAction* openAction;
    QAction* saveImageAction;  // identifier 1
    QAction* saveHTAction;     // identifier 2
    QAction* closeAction;
    QAction* exitAction;
    QAction* nworkAction;
    QAction* cannyAction;
    QAction* ghtAction;
    QAction* aboutAction;
    QAction* aboutQtAction;

protected:
    // Closing the main window ends the program, whatever the other windows say.
    void closeEvent(QCloseEvent* event) override;

private:
    // The one place the menu items are enabled: during a run only "E&xit";
    // otherwise all, "Save &image" and "Save &HT" while an image is open.
    void updateActions();

private slots:
    void docanny();
    void donwork();
    // The GHT dialog, then the spin box ranges from the current sres and pres.
    void doght();

public slots:
    void open();
    // Closes the open image (not the window); ignored while a run goes on.
    void close();
    void saveImage();
    // The plane the spin boxes select, as a grey PNG; a plane the engine does
    // not have is refused with a message.
    void saveHT();
    void about();
    void aboutQt();
};

#endif
