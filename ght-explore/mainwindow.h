#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QTransform>

#include "mainwindowbase.h"

class Interactive;
class Raster;

// ght-explore's main window: the shared menus and log with "Save &HT", the
// open pipeline for the one model, and the image view, HT view and chooser
// it creates.
class WMainWindow : public MainWindowBase {
    Q_OBJECT
public:
    enum { MaxMatches = 8 };

    WMainWindow(QWidget* parent = nullptr, const char* name = nullptr);
    ~WMainWindow() override;

    Interactive* interactive() const { return chooser; }
    QAction* saveHTAction() const { return saveHTItem; }  // identifier 2
    // The Canny result of the open image; the engine owns it.
    Raster* edgeRaster() const { return edges; }

    // The match transforms of the last open; the image view points at them.
    QTransform matchMatrices[MaxMatches];

public slots:
    void open() override;
    void close() override;
    // The plane the spin boxes select, as a grey PNG; a plane the engine does
    // not have is refused with a message.
    void saveHT();

private slots:
    // The GHT dialog, then the spin box ranges from the current sres and pres.
    void doght() override;

protected:
    void addSaveItems(QMenu* file) override;
    ImageViewBase* view() const override;

private:
    QAction* saveHTItem = nullptr;
    Interactive* chooser;
    Raster* edges = nullptr;
};

#endif
