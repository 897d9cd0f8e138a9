// The Canny and Kohonen parameter dialogs.

#include "paramdialogs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include <cmath>

#include "dialogrows.h"
#include "numbers.h"
#include "params.h"

using namespace workbench;

// The edits start from the current params values, so reopening the dialog shows what was last
// accepted.
DLG_canny::DLG_canny(QWidget* parent, const char* name, bool modal)
    : QDialog(parent)
{
    QVBoxLayout* layout = dialogLayout(this, name, modal);

    QHBoxLayout* row = addRow(layout);
    addLabel(this, row, "sigma", "DLG_canny::");
    sigma = addEdit(this, row, "DLG_canny::sigma", formatNumber(params::sigma));

    row = addRow(layout);
    addLabel(this, row, "tlow", "DLG_canny::");
    tlow = addEdit(this, row, "DLG_canny::tlow", formatNumber(params::tlow));
    addLabel(this, row, "thigh", "DLG_canny::");
    thigh = addEdit(this, row, "DLG_canny::thigh", formatNumber(params::thigh));

    // A row left empty between the values and the buttons.
    addRow(layout);

    row = addRow(layout);
    addOkCancel(this, row, "DLG_canny::ok", "DLG_canny::cancel");

    setWindowTitle(QStringLiteral("Canny parameters"));
}

DLG_canny::~DLG_canny() = default;

void DLG_canny::accept()
{
    bool okSigma = false;
    bool okLow = false;
    bool okHigh = false;
    const float s = toFloat(sigma->text(), &okSigma);
    const float lo = toFloat(tlow->text(), &okLow);
    const float hi = toFloat(thigh->text(), &okHigh);
    // Sigma is checked first and on its own. It must convert, be finite and lie in (0, maxSigma]:
    // 0, -1, inf and 150 are refused, while 100 is taken. Returning without QDialog::accept keeps
    // the dialog open with the typed text.
    if (!okSigma || !std::isfinite(s) || !(s > 0.0f) || s > maxSigma) {
        QMessageBox::warning(this, QStringLiteral("Canny"),
                             QStringLiteral("sigma must be a number above 0 and at most %1.")
                                 .arg(double(maxSigma)));
        return;
    }
    // tlow and thigh need only convert to float.
    if (!okLow || !okHigh) {
        QMessageBox::warning(this, QStringLiteral("Canny"),
                             QStringLiteral("tlow and thigh must be numbers."));
        return;
    }
    // The three values are stored together and only after every check passes, so a refused Ok
    // leaves params unchanged.
    params::sigma = s;
    params::tlow = lo;
    params::thigh = hi;
    QDialog::accept();
}

// Both edits show fixed text and are disabled. The class does not override accept, so Ok and
// Cancel close the dialog without storing anything.
DLG_nwork16::DLG_nwork16(QWidget* parent, const char* name, bool modal)
    : QDialog(parent)
{
    QVBoxLayout* layout = dialogLayout(this, name, modal);

    QHBoxLayout* row = addRow(layout);
    addLabel(this, row, "Network file", "DLG_nwork16::");
    QLineEdit* file = addEdit(this, row, "DLG_nwork16::", QStringLiteral("nwork-16"));
    file->setEnabled(false);

    row = addRow(layout);
    addLabel(this, row, "Dangerous colors", "DLG_nwork16::");
    QLineEdit* colors = addEdit(this, row, "DLG_nwork16::colors", QStringLiteral("0,1,2,3,5,7"));
    colors->setEnabled(false);

    addRow(layout);

    row = addRow(layout);
    addOkCancel(this, row, "DLG_nwork16::ok", "DLG_nwork16::cancel");

    setWindowTitle(QStringLiteral("Kohonen parameters (read-only)"));
}

DLG_nwork16::~DLG_nwork16() = default;
