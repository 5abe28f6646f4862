/*
 * Turns checkTime()'s yes or no into a validator state, never Intermediate, so half-typed text can
 * be refused.
 */
#include "TimeValidator.h"

#include "DateTime.h"

namespace Vt {
namespace Korvex {
namespace UI {

QValidator::State TimeValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    if (input.isEmpty())
        return Acceptable;
    return DateTime::checkTime(input) ? Acceptable : Invalid;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
