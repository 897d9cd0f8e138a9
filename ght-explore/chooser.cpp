#include "chooser.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "explorer.h"
#include "imagewindow.h"
#include "params.h"
#include "whtwindow.h"
#include "workbench.h"

namespace {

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
    : QDialog(parent)
{
    setAttribute(Qt::WA_QuitOnClose, false);
    QVBoxLayout* layout = workbench::dialogLayout(this, name, modal);
    viewGroup = workbench::createImageViewGroup(this, layout);
    connect(viewGroup, &QButtonGroup::idClicked, this, &Interactive::imgclick);

    scaleSpin = addSpinRow(this, layout, "Scaling factor", params::sres - 1);
    connect(scaleSpin, &QSpinBox::valueChanged, this, &Interactive::spinclick);
    rotationSpin = addSpinRow(this, layout, "Rotation", params::pres - 1);
    connect(rotationSpin, &QSpinBox::valueChanged, this, &Interactive::spinclick);

    setWindowTitle(QStringLiteral("Interactive GHT"));
}

Interactive::~Interactive() = default;

void Interactive::reject()
{
}

void Interactive::closeEvent(QCloseEvent* event)
{
    workbench::refuseClose(event);
}

void Interactive::imgclick(int id)
{
    if (const QImage* image = workbench::chooseImage(id))
        imageView->setImage(*image);
}

void Interactive::spinclick(int)
{
    const int sidx = scaleSpin->value();
    const int pidx = rotationSpin->value();
    if (htView)
        htView->setPlane(pidx, sidx);
}
