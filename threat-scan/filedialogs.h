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

// Writes image as PNG under exactly name (nothing added to it) into the file
// that opening the name reaches, links followed: a link stays and its target
// is replaced, a dangling link gets its target.  The image goes into a new
// file beside that one, renamed over it once complete, so a file there is
// replaced whole (keeping its permission bits) or not at all.  A name that is
// a directory, a FIFO, a device or any other file that is no regular file is
// refused, and nothing blocks.  When the image cannot be saved, a warning box
// captioned "Threat detection" names the file and the reason, and the result
// is false.
bool savePng(QWidget* parent, const QString& name, const QImage& image);

}  // namespace workbench

#endif
