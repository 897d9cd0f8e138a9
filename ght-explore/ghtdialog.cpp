#include "ghtdialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>

#include "dialogrows.h"
#include "explorer.h"
#include "filedialogs.h"
#include "params.h"
#include "path.h"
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
    // A directory opens as a stream on this system but reads nothing.
    std::ifstream stream;
    if (!QFileInfo(name).isDir())
        stream.open(QFile::encodeName(name).constData(), std::ios::in);
    if (!stream.is_open() || !stream.good()) {
        QMessageBox::warning(this, QStringLiteral("GHT"),
                             QStringLiteral("File can't be opened, select another."));
        return;
    }
    modelFileName = name;
    model->setText(modelFileName);
    stream >> *modelPath;
    buildRTable();
    stream.close();
}

void DLG_ght::buildRTable()
{
    modelTable->entries.clear();
    ::buildRTable(*modelPath, *modelTable);
}
