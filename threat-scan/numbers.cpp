// Number conversion of the parameter dialogs.

#include "numbers.h"

#include <QByteArray>

#include <clocale>
#include <cstdlib>
#include <locale.h>

// Shared by every formatNumber call: the reference returned is only valid until the next call.
QString numberText;

namespace workbench {

float toFloat(const QString& text, bool* ok)
{
    // strtod in the "C" locale: the application object sets the user's
    // locale, which would otherwise change the decimal point.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // toLatin1 turns characters outside Latin-1 into '?', where strtod stops reading.
    const QByteArray bytes = text.toLatin1();
    const char* start = bytes.constData();
    char* end = nullptr;
    double value = strtod_l(start, &end, cLocale);
    // end still at start means no number was read, for example with "" or "abc".
    bool converted = end != start;
    if (ok)
        *ok = converted;
    // The double is narrowed to float only after a successful conversion.
    return converted ? float(value) : 0.0f;
}

int toInt(const QString& text, bool* ok)
{
    int i = 0;
    const int n = text.size();
    auto fail = [ok]() {
        if (ok)
            *ok = false;
        return 0;
    };
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // One higher for negatives, so "-2147483648" is accepted and "2147483648" is refused.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long value = 0;
    int digits = 0;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        value = value * 10 + (text[i].unicode() - '0');
        // Checked after each digit, so value never grows past limit * 10 + 9 and stays well inside
        // long long.
        if (value > limit)
            return fail();
        ++digits;
        ++i;
    }
    // A sign alone, blanks alone and the empty text are all refused here.
    if (digits == 0)
        return fail();
    while (i < n && text[i].isSpace())
        ++i;
    // Trailing text is refused, so "12px" fails here though toFloat would take 12 from it.
    if (i != n)
        return fail();
    if (ok)
        *ok = true;
    return int(negative ? -value : value);
}

const QString& formatNumber(float value)
{
    // For example, 0.1f gives "0.1" and 1234567.0f gives "1.23457e+06".
    numberText.setNum(double(value), 'g', 6);
    return numberText;
}

const QString& formatNumber(int value)
{
    numberText.setNum(value, 10);
    return numberText;
}

}  // namespace workbench
