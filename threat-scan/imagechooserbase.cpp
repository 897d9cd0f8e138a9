// The image chooser both programs share.

#include "imagechooserbase.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogrows.h"
#include "imageviewbase.h"
#include "openimages.h"

namespace workbench {

// The ids are the radio buttons' ids. The result is the current global pointer, so it is also null
// before an open has made that image or after a close has deleted it.
const QImage* chooseImage(int id)
{
    switch (id) {
    case 0:
        return originalImage;
    case 1:
        return segmentedImage;
    case 2:
        return edgeImage;
    default:
        return nullptr;
    }
}

}  // namespace workbench

namespace {
// Runs in the member initializer list, so the const rows already holds the layout when the
// constructor body adds the group box.
QVBoxLayout* layoutOf(QDialog* chooser, const char* name, bool modal)
{
    // Set before the layout exists, as the chooser never ends the program.
    chooser->setAttribute(Qt::WA_QuitOnClose, false);
    return workbench::dialogLayout(chooser, name, modal);
}
}  // namespace

ImageChooserBase::ImageChooserBase(QWidget* parent, const char* name, bool modal)
    : QDialog(parent), rows(layoutOf(this, name, modal))
{
    QGroupBox* box = new QGroupBox(QStringLiteral("Image view"), this);
    QHBoxLayout* strip = new QHBoxLayout(box);
    group = new QButtonGroup(box);
    // Exclusive, so checking one button unchecks the one checked before.
    group->setExclusive(true);
    const char* const texts[] = {"Original", "Segmented", "Edges"};
    for (int id = 0; id < 3; ++id) {
        QRadioButton* button = new QRadioButton(QString::fromLatin1(texts[id]), box);
        strip->addWidget(button);
        // The button id is what idClicked reports and chooseImage maps to an image.
        group->addButton(button, id);
    }
    rows->addWidget(box);
    connect(group, &QButtonGroup::idClicked, this, &ImageChooserBase::imgclick);
}

ImageChooserBase::~ImageChooserBase() = default;

// Left empty, so Escape neither hides nor closes the chooser.
void ImageChooserBase::reject()
{
}

void ImageChooserBase::checkImageButton(int id)
{
    if (QAbstractButton* b = group->button(id))
        b->setChecked(true);
}

void ImageChooserBase::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open; the program ends through QCoreApplication::exit,
    // which sends no close events.
    event->ignore();
}

void ImageChooserBase::imgclick(int id)
{
    // An id with no image leaves the view unchanged.
    if (const QImage* image = workbench::chooseImage(id))
        view()->setImage(*image);
}
