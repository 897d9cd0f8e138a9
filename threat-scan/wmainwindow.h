#ifndef WMAINWINDOW_H
#define WMAINWINDOW_H

#include <QMainWindow>

#include "workbench.h"

class Interactive;
class QAction;
class QMenu;
class QPlainTextEdit;
class Raster;

// threat-scan's main window: the menus, the log view and the open pipeline
// over every model of the library.
class WMainWindow : public QMainWindow {
    Q_OBJECT
public:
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
    Interactive* interactive;
    Raster* edgeRaster;
    char logBuffer[workbench::LogBufferSize];

    QMenu* optionsMenu;
    QMenu* helpMenu;
    QAction* openAction;
    QAction* saveImageAction;  // identifier 1: enabled exactly while an image is open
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
    // otherwise all, "Save &image" while an image is open.
    void updateActions();

private slots:
    void docanny();
    void donwork();
    void doght();

public slots:
    void open();
    // Closes the open image (not the window); ignored while a run goes on.
    void close();
    void saveImage();
    void about();
    void aboutQt();
};

#endif
