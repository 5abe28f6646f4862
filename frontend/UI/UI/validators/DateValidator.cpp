/*
 * Checks date text through DateTime's reader, which may also offer a corrected text.
 */
#include "DateValidator.h"

#include "AppContext.h"
#include "DateTime.h"

namespace Vt {
namespace Korvex {
namespace UI {

QValidator::State DateValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    if (input.isEmpty())
        return Acceptable;
    qint64 date = 0;
    QString corrected;
    if (DateTime::stringToDateWithPoint(input, date, '/', AppContext::dateFormat(), &corrected))
        return Acceptable;
    // The verdict stays Invalid; the caller gets the correction through the reference.
    if (!corrected.isEmpty())
        input = corrected;
    return Invalid;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
