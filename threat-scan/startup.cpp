/*
 * Builds threat-scan's model library from ../models, relative to the working directory, and starts
 * the program. Each accepted entry's contour is read into a Path, limited to the model point
 * count, and turned into an RTable at the same index of modelPaths and modelTables. modelCount
 * counts the filled slots. threatScanMain loads the library before the main window exists.
 */
#include <QApplication>
#include <QDir>
#include <QFile>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heaptuning.h"
#include "params.h"
#include "path.h"
#include "regularfile.h"
#include "rtable.h"
#include "threatscan.h"
#include "wmainwindow.h"

void loadModelLibrary()
{
    // Only regular files are read: a FIFO or a device among the models would
    // block start-up; such an entry is a model that cannot be read.
    RegularFileStream stream;

    DIR* dir = opendir("../models");
    if (!dir) {
        perror("opendir");
        // A program started from elsewhere looks elsewhere: say where.
        const QByteArray searched =
            QFile::encodeName(QDir::cleanPath(QDir::currentPath() + QStringLiteral("/../models")));
        fprintf(stderr, "threat-scan: the models were looked for in %s\n", searched.constData());
        exit(1);
    }
    modelCount = 0;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Keeps only names that start with a digit: the difference wraps as unsigned char, so '7'
        // gives 7 and passes, while '.' gives 254 and is skipped, which also drops . and ..
        if (static_cast<unsigned char>(name[0] - '0') > 9)
            continue;
        char path[256];
        int length = snprintf(path, sizeof path, "../models/%s", name);
        // snprintf returns the length it would have written, so 256 or more means the path was cut
        // short.
        if (length < 0 || length >= int(sizeof path)) {
            fprintf(stderr, "threat-scan: model name too long, skipped: %s\n", name);
            continue;
        }
        if (modelCount == MaxModels) {
            fprintf(stderr, "threat-scan: more than %d models, not loaded: %s\n", int(MaxModels),
                    name);
            continue;
        }
        // modelCount is raised only after both slots are filled, so a skipped entry leaves no gap
        // in the arrays.
        const int n = modelCount;
        stream.open(path);
        Path* contour = new Path;
        const bool fits = readPathUpTo(stream, *contour, params::limits::maxModelPoints);
        stream.close();
        stream.clear();
        if (!fits) {
            fprintf(stderr, "threat-scan: model with more than %d points, not loaded: %s\n",
                    params::limits::maxModelPoints, name);
            delete contour;
            continue;
        }
        modelPaths[n] = contour;
        modelTables[n] = new RTable;
        // The name is strdup'd, so freeModelLibrary releases it with free before deleting the
        // table.
        modelTables[n]->name = strdup(name);
        buildRTable(*modelPaths[n], *modelTables[n]);
        ++modelCount;
    }
    closedir(dir);
}

void freeModelLibrary()
{
    // This walks every slot, not just modelCount of them; unused slots hold null, and deleting
    // null does nothing.
    for (int i = 0; i < MaxModels; ++i) {
        delete modelPaths[i];
        modelPaths[i] = nullptr;
        if (modelTables[i])
            free(modelTables[i]->name);
        delete modelTables[i];
        modelTables[i] = nullptr;
    }
    modelCount = 0;
}

int threatScanMain(int argc, char** argv)
{
    keepFreedMemory();
    QApplication app(argc, argv);
    loadModelLibrary();
    WMainWindow window;
    window.show();
    return app.exec();
}
