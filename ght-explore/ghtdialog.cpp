#include "ghtdialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "dialogrows.h"
#include "explorer.h"
#include "filedialogs.h"
#include "params.h"
#include "path.h"
#include "regularfile.h"
#include "rtable.h"

using namespace workbench;

DLG_ght::DLG_ght(QWidget* parent, const char* name, bool modal)
    : GhtDialogBase(parent, name, modal)
{
    QHBoxLayout* row = addRow(rows);
    addLabel(this, row, "Model file", "DLG_ght::");
    model = addEdit(this, row, "DLG_ght::model", modelFileName);
    model->setReadOnly(true);
    QPushButton* sel = new QPushButton(QStringLiteral("..."), this);
    sel->setObjectName(QStringLiteral("DLG_ght::sel"));
    // Otherwise it takes the default while it has the focus, and Return after
    // choosing a model would ask for a file again instead of Ok.
    sel->setAutoDefault(false);
    row->addWidget(sel);

    addEngineRows();

    addRow(rows);

    addButtonRow();
    connect(sel, &QPushButton::clicked, this, &DLG_ght::modelSelected);
}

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
