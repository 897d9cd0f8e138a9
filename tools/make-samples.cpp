// Writes the shipped sample images and their ground truth.
//
// Each scene is 640 x 480: a light background in tones that the shipped
// network puts into harmless classes, some clutter in harmless tones, and
// model objects filled in dark tones (dangerous classes), each placed with its
// contour centroid at a given point and turned and scaled as the programs'
// overlays place a detection: translate, scale, rotate, translate by minus the
// centroid.  Angles are multiples of the engine's default rotation step (22.5
// degrees) below 180 degrees and scales lie on its default scale steps
// 0.5 + k/9, where a planted object collects the most votes.  A little pixel
// noise keeps the images from being flat.
//
// What keeps every planted object among threat-scan's 8 detections:
// - scales up to 1.17 only: the score divides the votes by the scale, so a
//   large object loses against small placements of other models on its edges;
// - centroids at 4k + 2, two pixels into a default accumulator cell, so the
//   votes of an object fall into one cell and the placed contour sits well
//   inside it for the shade test;
// - at most two objects per scene: the maximum search compares neighbours
//   only within one plane, so a strong object also fills slots with its
//   neighbouring scales and turns.
//
// Usage: make-samples MODELDIR OUTDIR
// Writes OUTDIR/<scene>.png or .ppm and OUTDIR/truth.txt.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "path.h"

namespace {

// Tones of the shipped network's classes (tools/make-nwork16.cpp): the
// objects take dangerous ones, backgrounds and clutter harmless ones.
const QColor black(0, 0, 0);
const QColor darkGrey(45, 45, 45);
const QColor gunmetal(40, 50, 60);
const QColor skyBlue(135, 190, 235);
const QColor skin(225, 180, 150);
const QColor lightGrey(190, 190, 190);
const QColor white(250, 250, 250);
const QColor grass(90, 170, 80);
const QColor sand(230, 210, 140);
const QColor brick(200, 60, 50);
const QColor orange(240, 150, 50);
const QColor paleCyan(170, 220, 230);
const QColor beige(240, 225, 210);

struct Object {
    const char* model;
    int x;      // where the contour centroid goes
    int y;
    int step;   // scale step k: scale 0.5 + k / 9
    int turn;   // rotation in steps of 22.5 degrees
    QColor tone;
};

enum Kind { RECT, ELLIPSE, LINE };

struct Clutter {
    Kind kind;
    QColor tone;
    double x, y, w, h;  // RECT/ELLIPSE: box; LINE: from (x, y) to (w, h)
    double angle;       // RECT: turn about the box centre, degrees; LINE: pen width
};

struct Scene {
    const char* file;
    QColor background;
    std::vector<Clutter> clutter;
    std::vector<Object> objects;
};

std::vector<Scene> scenes()
{
    return {
        {"1-desk.png", beige,
         {{RECT, lightGrey, 360, 40, 250, 170, 0},
          {ELLIPSE, orange, 430, 290, 110, 110, 0},
          {RECT, grass, 60, 330, 160, 90, 10},
          {LINE, skyBlue, 300, 460, 620, 300, 6}},
         {{"1-pistol.path", 190, 170, 3, 0, black},
          {"2-knife.path", 470, 122, 2, 1, gunmetal}}},
        {"2-bag.ppm", sand,
         {{RECT, skin, 20, 20, 180, 120, 0},
          {ELLIPSE, skyBlue, 470, 330, 130, 100, 0},
          {RECT, brick, 260, 380, 200, 60, -15},
          {LINE, white, 20, 200, 300, 470, 8}},
         {{"3-grenade.path", 362, 170, 4, 6, darkGrey}}},
        {"3-shelf.png", paleCyan,
         {{RECT, white, 0, 0, 640, 60, 0},
          {RECT, lightGrey, 0, 420, 640, 60, 0},
          {ELLIPSE, orange, 80, 300, 90, 90, 0},
          {RECT, skin, 470, 90, 120, 80, 30}},
         {{"1-pistol.path", 450, 302, 1, 5, gunmetal},
          {"3-grenade.path", 242, 202, 2, 0, black}}},
        {"4-table.ppm", white,
         {{RECT, brick, 30, 30, 200, 140, 0},
          {ELLIPSE, grass, 480, 60, 120, 90, 0},
          {RECT, skyBlue, 420, 330, 180, 110, -20},
          {LINE, orange, 40, 440, 380, 380, 5}},
         {{"2-knife.path", 302, 250, 5, 7, darkGrey}}},
        {"5-locker.ppm", skyBlue,
         {{RECT, white, 380, 0, 260, 480, 0},
          {ELLIPSE, sand, 60, 40, 140, 100, 0},
          {RECT, orange, 440, 330, 150, 100, 15},
          {LINE, lightGrey, 20, 440, 360, 400, 7}},
         {{"2-knife.path", 210, 250, 1, 4, gunmetal},
          {"1-pistol.path", 510, 182, 4, 6, darkGrey}}},
        {"6-empty.png", beige,
         {{RECT, lightGrey, 80, 60, 200, 150, 0},
          {ELLIPSE, skyBlue, 380, 200, 160, 120, 0},
          {RECT, skin, 150, 300, 180, 110, 25},
          {LINE, brick, 20, 460, 620, 40, 6},
          {ELLIPSE, orange, 500, 40, 80, 80, 0}},
         {}},
    };
}

// A small fixed generator, so the images come out the same everywhere.
struct Noise {
    unsigned long long state = 0x2545F4914F6CDD1DULL;
    int next(int range)  // uniform in [-range, range]
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (int)((state >> 33) % (unsigned long long)(2 * range + 1)) - range;
    }
};

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void drawClutter(QPainter& p, const Clutter& c)
{
    p.save();
    if (c.kind == LINE) {
        p.setPen(QPen(c.tone, c.angle));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(c.x, c.y), QPointF(c.w, c.h));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(c.tone);
        const QRectF box(c.x, c.y, c.w, c.h);
        p.translate(box.center());
        p.rotate(c.angle);
        p.translate(-box.center());
        if (c.kind == RECT)
            p.drawRect(box);
        else
            p.drawEllipse(box);
    }
    p.restore();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODELDIR OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string modelDir = argv[1];
    const std::string outDir = argv[2];

    std::map<std::string, Path> models;
    const std::string truthName = outDir + "/truth.txt";
    std::ofstream truth(truthName);
    truth << "# image model x y scale angle\n"
             "# x y: the contour centroid in pixels; angle in degrees, turning the\n"
             "# x axis towards the y axis (clockwise on screen); model \"-\": no object\n";

    Noise noise;
    for (const Scene& scene : scenes()) {
        QImage img(640, 480, QImage::Format_RGB32);
        img.fill(scene.background);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        for (const Clutter& c : scene.clutter)
            drawClutter(p, c);
        for (const Object& o : scene.objects) {
            Path& path = models[o.model];
            if (path.empty()) {
                std::ifstream in(modelDir + "/" + o.model);
                in >> path;
                if (path.empty()) {
                    std::fprintf(stderr, "%s: no contour in %s/%s\n", argv[0], modelDir.c_str(), o.model);
                    return 1;
                }
            }
            double cx = 0, cy = 0;
            QPolygonF poly;
            for (const PathPoint& q : path) {
                cx += q.x;
                cy += q.y;
                poly << QPointF(q.x, q.y);
            }
            cx /= path.size();
            cy /= path.size();
            const float scale = 0.5f + o.step * (1.5f - 0.5f) / 9;
            const double degrees = o.turn * 22.5;
            QTransform m;
            m.translate(o.x, o.y);
            m.scale(scale, scale);
            m.rotate(degrees);
            m.translate(-cx, -cy);
            p.save();
            p.setTransform(m);
            p.setPen(Qt::NoPen);
            p.setBrush(o.tone);
            p.drawPolygon(poly);
            p.restore();
            char line[256];
            std::snprintf(line, sizeof line, "%s %s %d %d %.4f %.1f\n", scene.file, o.model, o.x, o.y,
                          scale, degrees);
            truth << line;
        }
        p.end();
        if (scene.objects.empty())
            truth << scene.file << " - 0 0 0 0\n";

        for (int y = 0; y < img.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                row[x] = qRgb(clamp255(qRed(row[x]) + noise.next(3)), clamp255(qGreen(row[x]) + noise.next(3)),
                              clamp255(qBlue(row[x]) + noise.next(3)));
        }
        const std::string name = outDir + "/" + scene.file;
        if (!img.save(QString::fromStdString(name))) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], name.c_str());
            return 1;
        }
        std::printf("%s\n", name.c_str());
    }
    truth.close();
    if (!truth) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], truthName.c_str());
        return 1;
    }
    return 0;
}
