/*
 * Builds the desk scene once per process and runs threat-scan's GHT steps over it. deskScene
 * segments and edge-finds the desk image, runs Canny to keep the gradients, and reads three
 * shipped paths into R-tables. threatScanRun votes each model through its own GHough engine,
 * collects all detections in one shared list, and prints that list as text lines.
 */
#include <QByteArray>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "imgtransform.h"
#include "match-ght.h"
#include "params.h"
#include "sharing_support.h"
#include "shipped_data.h"

namespace sharing {

const Scene& deskScene()
{
    // Set on the first call and kept for the whole process; later calls return the same scene.
    static Scene* scene = nullptr;
    if (scene)
        return *scene;
    scene = new Scene;
    static shipped::WorkingCopy copy;  // "nwork-16" and "../models"
    const QImage image(shipped::imageDir() + "/1-desk.png");
    if (!copy.ok || image.isNull()) {
        fprintf(stderr, "cannot prepare the desk scene\n");
        abort();
    }
    scene->working = new Raster(image);
    NetworkSegmentation(CLASSIFY).apply(*scene->working);
    EdgeFind(false).apply(*scene->working);
    // Canny hands its gradients out through scene->dx and scene->dy.
    Canny canny(params::sigma, params::tlow, params::thigh, &scene->dx, &scene->dy);
    Raster edges(scene->working->c, scene->working->w, scene->working->h);
    canny.apply(edges, *scene->working);
    scene->edges = new Raster(edges);
    for (const char* name : {"1-pistol.path", "2-knife.path", "3-grenade.path"}) {
        std::ifstream in((shipped::modelDir() + "/" + name).toStdString());
        scene->paths.emplace_back();
        in >> scene->paths.back();
    }
    scene->tables.resize(scene->paths.size());
    for (size_t i = 0; i < scene->paths.size(); ++i)
        buildRTable(scene->paths[i], scene->tables[i]);
    return *scene;
}

std::string threatScanRun(const Scene& s, bool* scratch)
{
    // One list shared by all models, so detections of different models compete for the same eight
    // slots, matching the maxcount of 8 below.
    std::vector<GHXform> detections(8);
    for (size_t i = 0; i < s.tables.size(); ++i) {
        GHough g(s.edges, s.dx, s.dy, params::pres, params::sres, params::accs, params::smin,
                 params::smax);
        *scratch = *scratch || g.scratch;
        g.accumulate(s.tables[i]);
        g.findMaxima(&detections, const_cast<Path*>(&s.paths[i]), const_cast<RTable*>(&s.tables[i]),
                     8, s.working, params::defaults::intens, params::defaults::len);
    }
    std::string lines;
    char line[256];
    for (const GHXform& d : detections) {
        // Six fixed-format fields per detection, one detection per line.
        snprintf(line, sizeof line, "%f %f %f %f %f %f\n", d.x, d.y, d.scale, d.angle, d.score,
                 d.intensity);
        lines += line;
    }
    return lines;
}

}  // namespace sharing
