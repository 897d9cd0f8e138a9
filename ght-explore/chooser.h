#ifndef CHOOSER_H
#define CHOOSER_H

#include <QDialog>

class QButtonGroup;
class QSpinBox;

// "Interactive GHT": chooses which of the three images the image view shows,
// and with "Scaling factor" and "Rotation" which accumulator plane the HT
// view shows.  Visible from the end of an open to the next close; the user
// cannot close it.
class Interactive : public QDialog {
    Q_OBJECT
public:
    Interactive(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~Interactive() override;

    // Escape asks a dialog to close; this one stays.
    void reject() override;

    QButtonGroup* viewGroup;
    QSpinBox* scaleSpin;     // scale index, 0 to sres - 1
    QSpinBox* rotationSpin;  // rotation index, 0 to pres - 1

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void imgclick(int id);
    // Any value change: the HT view shows (rotation, scale).
    void spinclick(int);
};

#endif
