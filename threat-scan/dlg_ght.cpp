#include "dlg_ght.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "params.h"
#include "threatscan.h"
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

    row = addRow(layout);
    addLabel(this, row, "Min len", "DLG_ght::");
    len = addEdit(this, row, "DLG_ght::len", formatNumber(params::len));
    addLabel(this, row, "Max intens", "DLG_ght::");
    intens = addEdit(this, row, "", formatNumber(params::intens));

    row = addRow(layout);
    addOkCancel(this, row, "DLG_ght::ok", "DLG_ght::cancel");

    setWindowTitle(QStringLiteral("GHT parameters"));
}

DLG_ght::~DLG_ght() = default;

void DLG_ght::accept()
{
    GhtValues values;
    QString problem;
    if (!readGhtValues(pres->text(), sres->text(), accs->text(), smin->text(), smax->text(),
                       &values, &problem)) {
        refuseValue(this, "GHT", problem);
        return;
    }
    bool okLen = false;
    bool okIntens = false;
    const float l = toFloat(len->text(), &okLen);
    const float i = toFloat(intens->text(), &okIntens);
    if (!okLen || !okIntens) {
        refuseValue(this, "GHT", QStringLiteral("Min len and Max intens must be numbers."));
        return;
    }
    reopenNote(this);
    storeGhtValues(values);
    params::len = l;
    params::intens = i;
    QDialog::accept();
}
