#ifndef INTERACTIVE_H
#define INTERACTIVE_H

#include "imagechooserbase.h"

// threat-scan's chooser, "Displayed image": only the image switch.
class Interactive : public ImageChooserBase {
    Q_OBJECT
public:
    Interactive(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);

protected:
    ImageViewBase* view() const override;
};

#endif
