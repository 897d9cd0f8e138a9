#include "ghtdialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>

#include "explorer.h"
#include "params.h"
#include "path.h"
#include "rtable.h"
#include "workbench.h"

using namespace workbench;

DLG_ght::DLG_ght(QWidget* parent, const char* name, bool modal)
    : QDialog(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setModal(modal);

    QVBoxLayout* layout = dialogLayout(this);

    QHBoxLayout* row = addRow(layout);
    addLabel(this, row, "Model file", "DLG_ght::");
    model = addEdit(this, row, "DLG_ght::model", modelFileName);
    model->setReadOnly(true);
    sel = new QPushButton(QStringLiteral("..."), this);
    sel->setObjectName(QStringLiteral("DLG_ght::sel"));
    row->addWidget(sel);

    row = addRow(layout);
    addLabel(this, row, "Angle quantization", "DLG_ght::");
    pres = addEdit(this, row, "DLG_ght::pres", formatNumber(params::pres));

    row = addRow(layout);
    addLabel(this, row, "Scaling:", "DLG_ght::");
    addLabel(this, row, "Min", "DLG_ght::");
    smin = addEdit(this, row, "DLG_ght::smin", formatNumber(params::smin));
    addLabel(this, row, "Max", "DLG_ght::");
    smax = addEdit(this, row, "DLG_ght::smax", formatNumber(params::smax));
    addLabel(this, row, "Quantization", "DLG_ght::");
    sres = addEdit(this, row, "DLG_ght::sres", formatNumber(params::sres));

    row = addRow(layout);
    addLabel(this, row, "Pixel quantization", "DLG_ght::");
    accs = addEdit(this, row, "DLG_ght::accs", formatNumber(params::accs));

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
