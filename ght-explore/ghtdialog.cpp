#include "ghtdialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "explorer.h"
#include "params.h"
#include "path.h"
#include "regularfile.h"
#include "rtable.h"
#include "workbench.h"

using namespace workbench;

DLG_ght::DLG_ght(QWidget* parent, const char* name, bool modal)
    : QDialog(parent)
{
    QVBoxLayout* layout = dialogLayout(this, name, modal);

    QHBoxLayout* row = addRow(layout);
    addLabel(this, row, "Model file", "DLG_ght::");
    model = addEdit(this, row, "DLG_ght::model", modelFileName);
    model->setReadOnly(true);
    sel = new QPushButton(QStringLiteral("..."), this);
    sel->setObjectName(QStringLiteral("DLG_ght::sel"));
    // Otherwise it takes the default while it has the focus, and Return after
    // choosing a model would ask for a file again instead of Ok.
    sel->setAutoDefault(false);
    row->addWidget(sel);

    const GhtEdits edits = addGhtRows(this, layout);
    pres = edits.pres;
    smin = edits.smin;
    smax = edits.smax;
    sres = edits.sres;
    accs = edits.accs;

    addRow(layout);

    row = addRow(layout);
    addOkCancel(this, row, "DLG_ght::ok", "DLG_ght::cancel");
    connect(sel, &QPushButton::clicked, this, &DLG_ght::modelSelected);

    setWindowTitle(QStringLiteral("GHT parameters"));
}

DLG_ght::~DLG_ght() = default;

void DLG_ght::modelSelected()
{
    const QString name = askOpenFileName(this, QStringLiteral("Paths (*.path)"));
    if (name.isEmpty())
        return;
    // Only a regular file: a directory reads nothing, and a FIFO or a device
    // could block for ever.
    RegularFileStream stream(QFile::encodeName(name).constData());
    if (!stream.is_open() || !stream.good()) {
        QMessageBox::warning(this, QStringLiteral("GHT"),
                             QStringLiteral("File can't be opened, select another."));
        return;
    }
    Path contour;
    if (!readPathUpTo(stream, contour, params::limits::maxModelPoints)) {
        QMessageBox::warning(this, QStringLiteral("GHT"),
                             QStringLiteral("The model file %1 holds more than %2 points, "
                                            "select another.")
                                 .arg(name)
                                 .arg(params::limits::maxModelPoints));
        return;
    }
    modelFileName = name;
    model->setText(modelFileName);
    modelPath->swap(contour);
    buildRTable();
}

void DLG_ght::buildRTable()
{
    modelTable->entries.clear();
    ::buildRTable(*modelPath, *modelTable);
}

void DLG_ght::accept()
{
    GhtValues values;
    QString problem;
    if (!readGhtValues(pres->text(), sres->text(), accs->text(), smin->text(), smax->text(),
                       &values, &problem)) {
        refuseValue(this, "GHT", problem);
        return;
    }
    reopenNote(this);
    storeGhtValues(values);
    QDialog::accept();
}
