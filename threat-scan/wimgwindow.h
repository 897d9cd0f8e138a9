#ifndef WIMGWINDOW_H
#define WIMGWINDOW_H

#include <QTransform>

#include <vector>

#include "imageviewbase.h"
#include "match-ght.h"

class Path;

// threat-scan's "Image view": after an open, every detection's contour in red
// with its index at the placed centroid.
class WImageWindow : public ImageViewBase {
    Q_OBJECT
public:
    WImageWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags f = {});

    // What setPaths gave.
    const std::vector<QTransform>* placements() const { return wm; }
    const std::vector<GHXform>* shownDetections() const { return gh; }

public slots:
    // Both vectors, or two nulls.  The owner detaches the view before it
    // changes them.
    void setPaths(std::vector<QTransform>* wm, std::vector<GHXform>* gh);

protected:
    void drawOverlays(QPainter* painter) override;

private:
    void drawPaths(QPainter* painter);
    void drawPath(QPainter* painter, const QTransform& matrix, const Path& path);

    std::vector<QTransform>* wm = nullptr;  // placement of every detection; not owned
    std::vector<GHXform>* gh = nullptr;     // the detections; not owned
};

#endif
