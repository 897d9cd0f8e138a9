#ifndef IMAGECHOOSERBASE_H
#define IMAGECHOOSERBASE_H

// The image chooser both programs share: the "Image view" group of radio
// buttons that switches the image view between the three images.  Visible
// from the end of an open to the next close; the user cannot close it.

#include <QDialog>

class ImageViewBase;
class QButtonGroup;
class QImage;
class QVBoxLayout;

namespace workbench {
// The image switch: 0 originalImage, 1 segmentedImage, 2 edgeImage; null for
// any other id and for an image that does not exist.
const QImage* chooseImage(int id);
}

class ImageChooserBase : public QDialog {
    Q_OBJECT
public:
    ~ImageChooserBase() override;

    // Escape asks a dialog to close; this one stays.
    void reject() override;

    // Checks button id without reporting a click, as an open does for
    // "Original" (setChecked reports toggled, never clicked).
    void checkImageButton(int id);

protected:
    // The layout, then the group box "Image view" with "Original",
    // "Segmented", "Edges" (ids 0, 1, 2); the program adds its rows below.
    ImageChooserBase(QWidget* parent, const char* name, bool modal);

    // The view the switch shows the chosen image in.
    virtual ImageViewBase* view() const = 0;

    void closeEvent(QCloseEvent* event) override;

    QVBoxLayout* const rows;

private slots:
    void imgclick(int id);

private:
    QButtonGroup* group;
};

#endif
