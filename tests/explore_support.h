#ifndef EXPLORE_SUPPORT_H
#define EXPLORE_SUPPORT_H

// Helpers of the ght-explore GUI tests: the program's start-up state (an
// empty model), parameter defaults, model files, a small synthetic scene and
// the pieces of a finished open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <vector>

#include "explorer.h"
#include "params.h"
#include "path.h"
#include "rtable.h"
#include "gui_support.h"
#include "threatscan_support.h"
#include "filedialogs.h"
#include "numbers.h"
#include "openfront.h"
#include "openimages.h"
#include "paramdialogs.h"
#include "placement.h"
#include "runguard.h"

// What main() sets up before the main window: an empty model.
class ExploreTest : public ::testing::Test {
protected:
    ExploreTest() { testApp(); }
    void SetUp() override
    {
        resetCoreParams();
        modelFileName.clear();
        modelTable = new RTable;
        modelPath = new Path;
    }
    void TearDown() override
    {
        workbench::setFileNameAsker(nullptr);
        resetCoreParams();
        modelFileName.clear();
        delete modelTable;
        modelTable = nullptr;
        delete modelPath;
        modelPath = nullptr;
    }
};

// Contour text of a w x h rectangle outline with its top-left corner at
// (x0, y0), one point per pixel step, clockwise on screen.
inline QByteArray rectangleContour(int x0, int y0, int w, int h)
{
    QByteArray text;
    auto point = [&text](int x, int y) { text += QByteArray::number(x) + ' ' + QByteArray::number(y) + '\n'; };
    for (int x = 0; x < w; ++x)
        point(x0 + x, y0);
    for (int y = 0; y < h; ++y)
        point(x0 + w, y0 + y);
    for (int x = w; x > 0; --x)
        point(x0 + x, y0 + h);
    for (int y = h; y > 0; --y)
        point(x0, y0 + y);
    return text;
}

inline void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Reads a contour file into the model as the GHT dialog does.
inline void loadModel(const QString& name)
{
    std::ifstream stream(QFile::encodeName(name).constData());
    stream >> *modelPath;
    modelTable->entries.clear();
    buildRTable(*modelPath, *modelTable);
}

// A light scene with one black rectangle, w x h, its top-left corner at
// (x0, y0); with the network of WorkTree::writeNetwork the rectangle is the
// one dangerous segment.
inline QImage rectangleScene(int width, int height, int x0, int y0, int w, int h)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(qRgb(240, 225, 210));
    QPainter p(&img);
    p.fillRect(x0, y0, w + 1, h + 1, Qt::black);
    return img;
}

// Answers every open dialog for a file with name, and counts the questions.
struct FileAnswers {
    QStringList filters;
    QStringList defaults;
    QString next;
    void install()
    {
        workbench::setFileNameAsker([this](QWidget*, bool, const QString& name, const QString& filter) {
            filters << filter;
            defaults << name;
            return next;
        });
    }
};

#endif
