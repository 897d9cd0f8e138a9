#ifndef GHTDIALOGBASE_H
#define GHTDIALOGBASE_H

// What both programs' "GHT parameters" dialogs share: the rows of the five
// engine parameters, their checking and storing, and the Ok/Cancel row.

#include <QDialog>

class QLineEdit;
class QVBoxLayout;

namespace workbench {

// The five engine parameters of the GHT dialogs.
struct GhtValues {
    int pres;
    int sres;
    int accs;
    float smin;
    float smax;
};

// Converts the five texts (toInt for pres, sres, accs; toFloat for smin,
// smax) and checks them against what the engine can use: pres, sres, accs
// from 1 to the maxima of params::limits, smin finite and above 0, smax
// finite and not below smin.  On failure returns false and says why.
bool readGhtValues(const QString& pres, const QString& sres, const QString& accs,
                   const QString& smin, const QString& smax, GhtValues* values,
                   QString* problem);
// Stores them in params:: (pres, sres, accs, smin, smax, in this order).
void storeGhtValues(const GhtValues& values);

}  // namespace workbench

// A program's dialog builds its rows in its constructor: its own, the engine
// rows (addEngineRows) where it wants them, and last addButtonRow.  Ok checks
// the five values, then the program's own (readOwnValues); a refusal leaves
// the dialog open.  Otherwise, while an image is open, a note says the
// values take effect at the next open, and the values are stored.
class GhtDialogBase : public QDialog {
    Q_OBJECT
protected:
    GhtDialogBase(QWidget* parent, const char* name, bool modal);

    // "Angle quantization"; "Scaling:" "Min" "Max" "Quantization"; "Pixel
    // quantization", each edit named "DLG_ght::<field>" with the current value.
    void addEngineRows();
    // Ok and Cancel, then the caption "GHT parameters".
    void addButtonRow();

    // Checks the program's own fields after the five; on a refusal shows its
    // box and returns false.
    virtual bool readOwnValues() { return true; }
    virtual void storeOwnValues() {}

    QVBoxLayout* const rows;

protected slots:
    void accept() override;

private:
    QLineEdit* pres = nullptr;
    QLineEdit* smin = nullptr;
    QLineEdit* smax = nullptr;
    QLineEdit* sres = nullptr;
    QLineEdit* accs = nullptr;
};

#endif
