#ifndef WMAINWINDOW_H
#define WMAINWINDOW_H

// threat-scan's main window.

#include "mainwindowbase.h"

class Interactive;
class Raster;

// The shared menus and log, with the open pipeline over every model of the
// library.
class WMainWindow : public MainWindowBase {
    Q_OBJECT
public:
    WMainWindow(QWidget* parent = nullptr, const char* name = nullptr);
    ~WMainWindow() override;

    Interactive* interactive() const { return chooser; }
    // The Canny result of the open image; null while none is open.
    Raster* edgeRaster() const { return edges; }

public slots:
    void open() override;
    void close() override;

protected:
    ImageViewBase* view() const override;

private slots:
    void doght() override;

private:
    Interactive* chooser;
    Raster* edges = nullptr;
};

#endif
