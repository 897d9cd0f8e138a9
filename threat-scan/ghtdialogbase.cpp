// The shared part of the "GHT parameters" dialogs.

#include "ghtdialogbase.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include <cmath>

#include "dialogrows.h"
#include "numbers.h"
#include "openimages.h"
#include "params.h"

namespace workbench {

// Checks the three quantizations, then the scales, stopping at the first bad field so problem
// names only that one. Example: pres "0" fails with "Angle quantization must be a whole number
// from 1 to" its limit.
bool readGhtValues(const QString& pres, const QString& sres, const QString& accs,
                   const QString& smin, const QString& smax, GhtValues* values,
                   QString* problem)
{
    struct IntField {
        const QString* text;
        const char* label;
        int max;
        int* out;
    };
    // Results gather in v so that *values is written only once every field passes.
    GhtValues v{};
    const IntField ints[] = {
        {&pres, "Angle quantization", params::limits::maxPres, &v.pres},
        {&sres, "Scaling quantization", params::limits::maxSres, &v.sres},
        {&accs, "Pixel quantization", params::limits::maxAccs, &v.accs},
    };
    for (const IntField& f : ints) {
        bool ok = false;
        int value = toInt(*f.text, &ok);
        if (!ok || value < 1 || value > f.max) {
            *problem = QStringLiteral("%1 must be a whole number from 1 to %2.")
                           .arg(QLatin1String(f.label))
                           .arg(f.max);
            return false;
        }
        *f.out = value;
    }
    bool okMin = false;
    bool okMax = false;
    v.smin = toFloat(smin, &okMin);
    v.smax = toFloat(smax, &okMax);
    // The negated comparison rejects zero and negatives: "0" or "-1" fail here.
    if (!okMin || !std::isfinite(v.smin) || !(v.smin > 0.0f)) {
        *problem = QStringLiteral("The minimum scale must be a number above 0.");
        return false;
    }
    // Equal scales pass (min 1, max 1); max 0.5 with min 1 fails.
    if (!okMax || !std::isfinite(v.smax) || v.smax < v.smin) {
        *problem = QStringLiteral("The maximum scale must be a number not below the minimum scale.");
        return false;
    }
    *values = v;
    return true;
}

void storeGhtValues(const GhtValues& values)
{
    params::pres = values.pres;
    params::sres = values.sres;
    params::accs = values.accs;
    params::smin = values.smin;
    params::smax = values.smax;
}

}  // namespace workbench

using namespace workbench;

// rows comes from dialogLayout, so name, modality and layout exist before a subclass adds
// anything; it must call addEngineRows first and addButtonRow last, since rows stack in call
// order.
GhtDialogBase::GhtDialogBase(QWidget* parent, const char* name, bool modal)
    : QDialog(parent), rows(dialogLayout(this, name, modal))
{
}

void GhtDialogBase::addEngineRows()
{
    QHBoxLayout* row = addRow(rows);
    addLabel(this, row, "Angle quantization", "DLG_ght::");
    pres = addEdit(this, row, "DLG_ght::pres", formatNumber(params::pres));

    row = addRow(rows);
    addLabel(this, row, "Scaling:", "DLG_ght::");
    addLabel(this, row, "Min", "DLG_ght::");
    smin = addEdit(this, row, "DLG_ght::smin", formatNumber(params::smin));
    addLabel(this, row, "Max", "DLG_ght::");
    smax = addEdit(this, row, "DLG_ght::smax", formatNumber(params::smax));
    addLabel(this, row, "Quantization", "DLG_ght::");
    sres = addEdit(this, row, "DLG_ght::sres", formatNumber(params::sres));

    row = addRow(rows);
    addLabel(this, row, "Pixel quantization", "DLG_ght::");
    accs = addEdit(this, row, "DLG_ght::accs", formatNumber(params::accs));
}

void GhtDialogBase::addButtonRow()
{
    addOkCancel(this, addRow(rows), "DLG_ght::ok", "DLG_ght::cancel");
    setWindowTitle(QStringLiteral("GHT parameters"));
}

// The engine fields are checked before the subclass's, and params change only after both pass, so
// a rejected entry leaves every parameter as it was and keeps the dialog open.
void GhtDialogBase::accept()
{
    GhtValues values;
    QString problem;
    if (!readGhtValues(pres->text(), sres->text(), accs->text(), smin->text(), smax->text(),
                       &values, &problem)) {
        QMessageBox::warning(this, QStringLiteral("GHT"), problem);
        return;
    }
    if (!readOwnValues())
        return;
    // An engine keeps the parameters it was built with.
    if (originalImage)
        QMessageBox::information(this, QStringLiteral("GHT"),
                                 QStringLiteral("You need to reopen the image\nfor changes to take effect."));
    // The engine values go in before the subclass's own, and both only after the reopen note has
    // been shown.
    storeGhtValues(values);
    storeOwnValues();
    QDialog::accept();
}
