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
    QVBoxLayout* layout = dialogLayout(this, name, modal);

    const GhtEdits edits = addGhtRows(this, layout);
    pres = edits.pres;
    smin = edits.smin;
    smax = edits.smax;
    sres = edits.sres;
    accs = edits.accs;

    QHBoxLayout* row = addRow(layout);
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
