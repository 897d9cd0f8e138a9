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
#include "threatscan_support.h"
#include "workbench.h"

inline void resetExploreParams()
{
    params::sigma = params::defaults::sigma;
    params::tlow = params::defaults::tlow;
    params::thigh = params::defaults::thigh;
    params::pres = params::defaults::pres;
    params::sres = params::defaults::sres;
    params::accs = params::defaults::accs;
    params::smin = params::defaults::smin;
    params::smax = params::defaults::smax;
}

// What main() sets up before the main window: an empty model.
class ExploreTest : public ::testing::Test {
protected:
    ExploreTest() { testApp(); }
    void SetUp() override
    {
        resetExploreParams();
        modelFileName.clear();
        modelTable = new RTable;
        modelPath = new Path;
    }
    void TearDown() override
    {
        workbench::setFileNameAsker(nullptr);
        resetExploreParams();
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

// Text of every widget in a dialog's rows, row by row.
inline std::vector<QStringList> dialogRows(QDialog* d)
{
    std::vector<QStringList> rows;
    QVBoxLayout* v = qobject_cast<QVBoxLayout*>(d->layout());
    if (!v)
        return rows;
    for (int i = 0; i < v->count(); ++i) {
        QStringList row;
        QHBoxLayout* h = qobject_cast<QHBoxLayout*>(v->itemAt(i)->layout());
        if (!h) {
            rows.push_back({QStringLiteral("<not a row>")});
            continue;
        }
        EXPECT_EQ(h->spacing(), 5);
        for (int j = 0; j < h->count(); ++j) {
            QWidget* w = h->itemAt(j)->widget();
            if (auto* l = qobject_cast<QLabel*>(w))
                row << l->text() + QStringLiteral("@") + l->objectName();
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                row << QStringLiteral("[") + e->text() + QStringLiteral("]@") + e->objectName();
            else if (auto* b = qobject_cast<QPushButton*>(w))
                row << QStringLiteral("<") + b->text() + QStringLiteral(">@") + b->objectName();
        }
        rows.push_back(row);
    }
    return rows;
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
