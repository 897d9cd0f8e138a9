#ifndef SHIPPED_DATA_H
#define SHIPPED_DATA_H

// The shipped data under data/ as the tests see it: the ground truth of the
// sample images, and a temporary copy of the working directory with the
// models beside it, so that "nwork-16" and "../models" resolve as they do for
// the programs.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace shipped {

inline QString sourceDir() { return QStringLiteral(TD_SOURCE_DIR); }
inline QString dataDir() { return sourceDir() + "/data"; }
inline QString imageDir() { return dataDir() + "/images"; }
inline QString modelDir() { return dataDir() + "/models"; }
inline QString runDir() { return dataDir() + "/run"; }

// One planted object of a sample image.
struct Planted {
    QString model;  // file name in data/models
    float x;        // contour centroid, pixels
    float y;
    float scale;
    float degrees;  // turning the x axis towards the y axis
};

struct SampleImage {
    QString file;  // name in data/images
    std::vector<Planted> objects;  // empty: an image without any object
};

// data/images/truth.txt: "image model x y scale angle" per object, model "-"
// for an image without objects; '#' starts a comment line.  Images keep the
// order of their first line.  An unreadable or malformed file gives an empty
// list, which the tests report.
inline std::vector<SampleImage> readTruth(QString* problem = nullptr)
{
    std::vector<SampleImage> images;
    QFile file(imageDir() + "/truth.txt");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (problem)
            *problem = "cannot read " + file.fileName();
        return {};
    }
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        bool ok[4] = {false, false, false, false};
        Planted p;
        if (f.size() == 6) {
            p.model = f[1];
            p.x = f[2].toFloat(&ok[0]);
            p.y = f[3].toFloat(&ok[1]);
            p.scale = f[4].toFloat(&ok[2]);
            p.degrees = f[5].toFloat(&ok[3]);
        }
        if (f.size() != 6 || !(ok[0] && ok[1] && ok[2] && ok[3])) {
            if (problem)
                *problem = QString("truth.txt line %1 is malformed: %2").arg(lineNo).arg(line);
            return {};
        }
        SampleImage* image = nullptr;
        for (SampleImage& s : images)
            if (s.file == f[0])
                image = &s;
        if (!image) {
            images.push_back({f[0], {}});
            image = &images.back();
        }
        if (p.model != "-")
            image->objects.push_back(p);
    }
    return images;
}

inline bool copyTree(const QString& from, const QString& to)
{
    QDir src(from);
    if (!src.exists() || !QDir().mkpath(to))
        return false;
    for (const QFileInfo& e : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + e.fileName();
        if (e.isDir() ? !copyTree(e.filePath(), target) : !QFile::copy(e.filePath(), target))
            return false;
    }
    return true;
}

// A temporary copy of data/run (as run/) and data/models (as models/); the
// constructor makes run/ the working directory and the destructor returns
// to the previous one.
class WorkingCopy {
public:
    WorkingCopy()
    {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) {
            previous = cwd;
            free(cwd);
        }
        ok = dir.isValid() && copyTree(runDir(), dir.path() + "/run") &&
             copyTree(modelDir(), dir.path() + "/models") &&
             chdir(QFile::encodeName(dir.path() + "/run").constData()) == 0;
    }
    ~WorkingCopy()
    {
        if (!previous.empty() && chdir(previous.c_str()) != 0)
            perror("chdir");
    }
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;

    bool ok = false;
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    std::string previous;
};

// Angle difference in degrees, folded into [0, 180].
inline float angleApart(float a, float b)
{
    float d = std::fmod(std::fabs(a - b), 360.0f);
    return d > 180 ? 360 - d : d;
}

}  // namespace shipped

#endif
