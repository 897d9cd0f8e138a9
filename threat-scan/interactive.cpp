/*
 * threat-scan's "Displayed image" chooser: the shared image switch, shown in imageView.
 */
#include "interactive.h"

#include "threatscan.h"
#include "wimgwindow.h"

Interactive::Interactive(QWidget* parent, const char* name, bool modal)
    : ImageChooserBase(parent, name, modal)
{
    setWindowTitle(QStringLiteral("Displayed image"));
}

ImageViewBase* Interactive::view() const
{
    return imageView;
}
