#ifndef CHOOSER_H
#define CHOOSER_H

#include "imagechooserbase.h"

class QSpinBox;

// ght-explore's chooser, "Interactive GHT": the image switch, and with
// "Scaling factor" and "Rotation" which accumulator plane the HT view shows.
class Interactive : public ImageChooserBase {
    Q_OBJECT
public:
    Interactive(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);

    QSpinBox* scaleSpin;     // scale index, 0 to sres - 1
    QSpinBox* rotationSpin;  // rotation index, 0 to pres - 1

protected:
    ImageViewBase* view() const override;

private slots:
    // Any value change: the HT view shows (rotation, scale).
    void spinclick(int);
};

#endif
