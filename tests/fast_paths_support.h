#ifndef FAST_PATHS_SUPPORT_H
#define FAST_PATHS_SUPPORT_H

// Inputs of the bit-identity tests: random and realistic rasters, the edge
// scenes and R-tables the GHT engines vote with, and the parameter sets they
// run under.  Shared by the tests of both engines.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "imgtransform.h"
#include "params.h"
#include "path.h"
#include "reference_pipeline.h"
#include "refcnt.h"
#include "rtable.h"

namespace fastpaths {

inline QString source(const QString& relative) { return QStringLiteral(TD_SOURCE_DIR "/") + relative; }

// Keep the rasters' trace lines out of the test output.
inline void quietRasters() { qputenv("QT_LOGGING_RULES", "*.debug=false"); }

inline std::unique_ptr<Raster> loadImage(const QString& name)
{
    QImage image(source("data/images/" + name));
    if (image.isNull())
        return nullptr;
    return std::unique_ptr<Raster>(new Raster(image.convertToFormat(QImage::Format_RGB32)));
}

// A colour raster of random bytes.
inline std::unique_ptr<Raster> randomColour(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::unique_ptr<Raster> r(new Raster(COLOR, w, h));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < w * h; ++i)
            r->planes[c][i] = (uchar)(rng() & 0xff);
    return r;
}

// A grey raster of rectangles and discs on noise: edges of every direction.
inline std::vector<uchar> shapes(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uchar> g((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = 60 + (int)(rng() % 9);
            if (x > w / 5 && x < w / 2 && y > h / 4 && y < (3 * h) / 4)
                v = 200;
            const int dx = x - (2 * w) / 3, dy = y - h / 2;
            if (dx * dx + dy * dy < (h / 4) * (h / 4))
                v = 20 + (x + y) % 7;
            g[(size_t)y * w + x] = (uchar)v;
        }
    return g;
}

inline std::vector<uchar> randomBytes(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uchar> g((size_t)w * h);
    for (uchar& v : g)
        v = (uchar)(rng() & 0xff);
    return g;
}

// An edge raster with its gradients.
struct EdgeScene {
    std::unique_ptr<Raster> edges;
    std::vector<short> dx;
    std::vector<short> dy;
    std::unique_ptr<Raster> shade;  // for the detection search; may be null
};

// Every pixel an edge pixel, every gradient 0 (so every direction 0).
inline EdgeScene allEdgesScene(int w, int h)
{
    EdgeScene s;
    s.edges.reset(new Raster(MONO, w, h));
    std::memset(s.edges->planes[0], EDGE, (size_t)w * h);
    s.dx.assign((size_t)w * h, 0);
    s.dy.assign((size_t)w * h, 0);
    return s;
}

// Canny (the reference chain) over a grey picture.
inline EdgeScene cannyScene(const std::vector<uchar>& grey, int w, int h)
{
    EdgeScene s;
    s.edges.reset(new Raster(MONO, w, h));
    reference::cannyEdges(grey.data(), h, w, params::defaults::sigma, params::defaults::tlow,
                          params::defaults::thigh, s.edges->planes[0], &s.dx, &s.dy);
    s.shade.reset(new Raster(MONO, w, h));
    std::memcpy(s.shade->planes[0], grey.data(), grey.size());
    return s;
}

// Scattered edge pixels with random gradients, a few of them 0.
inline EdgeScene randomScene(int w, int h, unsigned seed, int percent)
{
    std::mt19937 rng(seed);
    EdgeScene s;
    s.edges.reset(new Raster(MONO, w, h));
    s.dx.resize((size_t)w * h);
    s.dy.resize((size_t)w * h);
    s.shade.reset(new Raster(MONO, w, h));
    for (int i = 0; i < w * h; ++i) {
        s.edges->planes[0][i] = (int)(rng() % 100) < percent ? EDGE : NON_EDGE;
        const int kind = (int)(rng() % 10);
        s.dx[i] = kind == 0 ? 0 : (short)((int)(rng() % 4001) - 2000);
        s.dy[i] = kind <= 1 ? 0 : (short)((int)(rng() % 4001) - 2000);
        s.shade->planes[0][i] = (uchar)(rng() % 3 == 0 ? 0 : 128);
    }
    return s;
}

inline Path loadModel(const char* name)
{
    Path p;
    std::ifstream(std::string(TD_SOURCE_DIR "/data/models/") + name) >> p;
    return p;
}

// The table of a shipped model, quantised with pres.
inline RTable modelTable(const Path& path, int pres)
{
    const int saved = params::pres;
    params::pres = pres;
    RTable t;
    buildRTable(path, t);
    params::pres = saved;
    return t;
}

// Random entries, some sharing a key.
inline RTable randomTable(int entries, int pres, unsigned seed)
{
    std::mt19937 rng(seed);
    RTable t;
    const float step = (float)(M_PI / pres);
    for (int k = 0; k < entries; ++k) {
        const float key = (float)(rng() % (unsigned)(pres + 1)) * step;
        const float r = (float)(rng() % 6000) / 100.0f;
        const float alpha = (float)((double)(rng() % 62832) / 10000.0 - M_PI);
        t.entries.insert({key, RTableEntry{r, alpha}});
    }
    return t;
}

// Entries whose keys are exactly the ends of lookup windows the engine g
// opens (lo and hi of the first two rotation steps), so that the
// inclusive ends of a window are tested.
inline void addWindowEnds(RTable* t, const GHTState& g, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<float> seen;
    const int n = g.edges->w * g.edges->h;
    for (int i = 0; i < n && seen.size() < 12; ++i) {
        if (g.edges->planes[0][i] != EDGE ||
            std::find(seen.begin(), seen.end(), g.grad[i]) != seen.end())
            continue;
        seen.push_back(g.grad[i]);
        float rot = 0;
        for (int pidx = 0; pidx < 2; ++pidx, rot = rot + g.astep) {
            float c = g.grad[i] - rot;
            while (c < 0)
                c = (float)(c + M_PI);
            for (float key : {c - g.astep / 8, c + g.astep / 8}) {
                const float r = (float)(rng() % 3000) / 100.0f;
                const float alpha = (float)((double)(rng() % 62832) / 10000.0 - M_PI);
                t->entries.insert({key, RTableEntry{r, alpha}});
            }
        }
    }
}

// One run of an engine.
struct GhtCase {
    const char* what;
    int pres, sres, accs;
    float smin, smax;
};

// The parameter sets: the defaults, odd rotation steps, one scale step, the
// smallest and an odd cell size.
inline const std::vector<GhtCase>& ghtCases()
{
    static const std::vector<GhtCase> cases = {
        {"defaults", 16, 10, 4, 0.5f, 1.5f},
        {"odd pres", 7, 10, 4, 0.5f, 1.5f},
        {"one scale step", 16, 1, 4, 0.5f, 1.5f},
        {"accs 1", 16, 3, 1, 0.8f, 1.2f},
        {"accs 7, many steps", 33, 4, 7, 0.25f, 2.0f},
        {"one rotation step", 1, 3, 4, 0.5f, 1.5f},
    };
    return cases;
}

// Edge scenes of sizes that are and are not multiples of the cells.
struct SceneCase {
    const char* what;
    int w, h;
    bool canny;  // Canny over shapes, else scattered random edges
};

inline const std::vector<SceneCase>& sceneCases()
{
    static const std::vector<SceneCase> cases = {
        {"canny 160x120", 160, 120, true},
        {"canny 101x67", 101, 67, true},
        {"random 90x61", 90, 61, false},
    };
    return cases;
}

inline EdgeScene makeScene(const SceneCase& c, unsigned seed)
{
    return c.canny ? cannyScene(shapes(c.w, c.h, seed), c.w, c.h)
                   : randomScene(c.w, c.h, seed, 6);
}

}  // namespace fastpaths

#endif
