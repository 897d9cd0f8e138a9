#include "interactive.h"

#include <QButtonGroup>
#include <QVBoxLayout>

#include "threatscan.h"
#include "wimgwindow.h"
#include "workbench.h"

Interactive::Interactive(QWidget* parent, const char* name, bool modal)
    : QDialog(parent)
{
    setAttribute(Qt::WA_QuitOnClose, false);
    QVBoxLayout* layout = workbench::dialogLayout(this, name, modal);
    viewGroup = workbench::createImageViewGroup(this, layout);
    connect(viewGroup, &QButtonGroup::idClicked, this, &Interactive::imgclick);

    setWindowTitle(QStringLiteral("Displayed image"));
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
