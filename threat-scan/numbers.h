#ifndef NUMBERS_H
#define NUMBERS_H

// Number conversion of the parameter dialogs: what an edit's text means and
// how a current value is shown in one.

#include <QString>

// Scratch string the parameter dialogs format numbers into before handing
// them to an edit; after a dialog was built it holds the last number.
extern QString numberText;

namespace workbench {

// The C library's strtod on the text (in the "C" locale): leading white space
// skipped, the longest leading decimal number taken, the rest ignored.  No
// number gives 0 and *ok false.  "2.5px" gives 2.5, "12e-1" 1.2.
float toFloat(const QString& text, bool* ok = nullptr);

// Base-10 integer: blanks, an optional sign, one or more digits, blanks and
// nothing else.  Any other text, and a value outside the int range, gives 0
// and *ok false.
int toInt(const QString& text, bool* ok = nullptr);

// Format into numberText ('g', six significant digits for floats; base 10
// for ints) and return it.
const QString& formatNumber(float value);
const QString& formatNumber(int value);

}  // namespace workbench

#endif
