#ifndef FILEDIALOGS_H
#define FILEDIALOGS_H

// The file dialogs of both programs, which tests can answer, and saving an
// image as PNG with a box when that fails.

#include <QString>

#include <functional>

class QImage;
class QWidget;

namespace workbench {

// Defaults: QFileDialog::getOpenFileName / getSaveFileName.
QString askOpenFileName(QWidget* parent, const QString& filter);  // no start dir
QString askSaveFileName(QWidget* parent, const QString& name, const QString& filter);

// Replaces the dialogs; save is true for a save dialog.  An empty function
// restores the real dialogs.
using FileNameAsker = std::function<QString(QWidget* parent, bool save, const QString& name,
                                            const QString& filter)>;
void setFileNameAsker(FileNameAsker asker);

// "Images (*.png *.ppm)" for open; "image.png" / "Images (*.png)" for save.
QString askImageToOpen(QWidget* parent);
QString askImageToSave(QWidget* parent);

// Writes image as PNG under exactly name (nothing added to it).  When the
// file cannot be opened or written, a warning box captioned "Threat
// detection" names the file and the system's reason, and the result is false.
bool savePng(QWidget* parent, const QString& name, const QImage& image);

}  // namespace workbench

#endif
