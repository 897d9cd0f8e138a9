/*
 * Builds the chooser's scale and rotation spin rows under the base's rows and sends each value
 * change of either to the HT view, which then shows the plane at that rotation and scale index.
 * Their maxima start from params::sres and params::pres; doght in the main window resets them
 * after the GHT dialog.
 */
#include "chooser.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "explorer.h"
#include "imagewindow.h"
#include "params.h"
#include "whtwindow.h"

namespace {

// Appends a labelled spin box running from 0 to maximum and starting at 0; both widgets are
// created with chooser as parent.
QSpinBox* addSpinRow(Interactive* chooser, QVBoxLayout* layout, const char* text, int maximum)
{
    QHBoxLayout* row = new QHBoxLayout();
    row->setSpacing(5);
    layout->addLayout(row);
    QLabel* label = new QLabel(QString::fromLatin1(text), chooser);
    row->addWidget(label);
    QSpinBox* spin = new QSpinBox(chooser);
    spin->setRange(0, maximum);
    spin->setSingleStep(1);
    spin->setValue(0);
    row->addWidget(spin);
    return spin;
}

}  // namespace

Interactive::Interactive(QWidget* parent, const char* name, bool modal)
    : ImageChooserBase(parent, name, modal)
{
    // With sres 10 the scale index runs 0 to 9.
    scaleSpin = addSpinRow(this, rows, "Scaling factor", params::sres - 1);
    connect(scaleSpin, &QSpinBox::valueChanged, this, &Interactive::spinclick);
    rotationSpin = addSpinRow(this, rows, "Rotation", params::pres - 1);
    connect(rotationSpin, &QSpinBox::valueChanged, this, &Interactive::spinclick);

    setWindowTitle(QStringLiteral("Interactive GHT"));
}

ImageViewBase* Interactive::view() const
{
    return imageView;
}

void Interactive::spinclick(int)
{
    // Both spins are read whichever one changed, since setPlane needs the pair; while htView is
    // null the change is only stored.
    const int sidx = scaleSpin->value();
    const int pidx = rotationSpin->value();
    if (htView)
        htView->setPlane(pidx, sidx);
}
