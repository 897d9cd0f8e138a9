/*
 * Builds threat-scan's GHT dialog as the base's engine rows, then one row for Min len and Max
 * intens, then the button row, so the extra row sits between them; the base's accept() calls
 * readOwnValues and storeOwnValues.
 */
#include "dlg_ght.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>

#include "dialogrows.h"
#include "numbers.h"
#include "threatscan.h"

using namespace workbench;

DLG_ght::DLG_ght(QWidget* parent, const char* name, bool modal)
    : GhtDialogBase(parent, name, modal)
{
    addEngineRows();

    QHBoxLayout* row = addRow(rows);
    addLabel(this, row, "Min len", "DLG_ght::");
    len = addEdit(this, row, "DLG_ght::len", formatNumber(params::len));
    addLabel(this, row, "Max intens", "DLG_ght::");
    intens = addEdit(this, row, "", formatNumber(params::intens));

    addButtonRow();
}

// Parses both edits into fields rather than params, since storing waits until the base has also
// checked its own fields; a non-number keeps the dialog open.
bool DLG_ght::readOwnValues()
{
    bool okLen = false;
    bool okIntens = false;
    lenValue = toFloat(len->text(), &okLen);
    intensValue = toFloat(intens->text(), &okIntens);
    if (!okLen || !okIntens) {
        QMessageBox::warning(this, QStringLiteral("GHT"),
                             QStringLiteral("Min len and Max intens must be numbers."));
        return false;
    }
    return true;
}

void DLG_ght::storeOwnValues()
{
    params::len = lenValue;
    params::intens = intensValue;
}
