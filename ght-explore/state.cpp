/*
 * Defines ght-explore's globals and runs the program. The empty model is created before the main
 * window and freed only after the window is gone, so every window that reads it finds it in place.
 */
#include <QApplication>
#include <QImage>

#include "explorer.h"
#include "heaptuning.h"
#include "mainwindow.h"
#include "path.h"
#include "rtable.h"

QString modelFileName;

GHough* currentHough = nullptr;
WImageWindow* imageView = nullptr;
WHTWindow* htView = nullptr;
Path* modelPath = nullptr;
RTable* modelTable = nullptr;

int exploreMain(int argc, char** argv)
{
    keepFreedMemory();
    QApplication app(argc, argv);
    modelTable = new RTable;
    modelPath = new Path;
    int result;
    {
        WMainWindow window;
        window.show();
        result = app.exec();
    }
    delete modelTable;
    modelTable = nullptr;
    delete modelPath;
    modelPath = nullptr;
    return result;
}
