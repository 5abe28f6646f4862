/*
 * Runs the time and date validators over tables of inputs and checks the returned state and the
 * text left in the string. The rows share one type, so the time rows carry a date format that
 * their loop ignores. The date loop sets the process-wide format before each call, which is why a
 * guard puts day-month-year back when that test ends.
 */
#include "AppContext.h"
#include "DateValidator.h"
#include "TimeValidator.h"

#include <gtest/gtest.h>

using Vt::Korvex::UI::AppContext;
using Vt::Korvex::UI::DateValidator;
using Vt::Korvex::UI::LumoraEnum;
using Vt::Korvex::UI::TimeValidator;

namespace {

struct ValidatorCase {
    LumoraEnum::DateFormat format;
    const char* input;
    QValidator::State state;
    const char* after;  // the input as the validator leaves it
};

class FormatGuard
{
public:
    ~FormatGuard() { AppContext::setDateFormat(LumoraEnum::DATE_FORMAT_DD_MM_YYYY); }
};

TEST(TimeValidator, AcceptsReadableTimesOnly)
{
    TimeValidator validator;
    const ValidatorCase cases[] = {
        {LumoraEnum::DATE_FORMAT_DD_MM_YYYY, "", QValidator::Acceptable, ""},
        {LumoraEnum::DATE_FORMAT_DD_MM_YYYY, "12:34:56.7", QValidator::Acceptable, "12:34:56.7"},
        {LumoraEnum::DATE_FORMAT_DD_MM_YYYY, "__:__:__.____", QValidator::Invalid, "__:__:__.____"},
        {LumoraEnum::DATE_FORMAT_DD_MM_YYYY, "12:60:00", QValidator::Invalid, "12:60:00"},
        {LumoraEnum::DATE_FORMAT_DD_MM_YYYY, "12:3", QValidator::Invalid, "12:3"},
    };
    for (const auto& c : cases) {
        QString input = QString::fromLatin1(c.input);
        int pos = 0;
        EXPECT_EQ(validator.validate(input, pos), c.state) << c.input;
        EXPECT_EQ(input.toStdString(), c.after);
    }
}

TEST(DateValidator, ReadsInAppFormatAndOffersCorrection)
{
    FormatGuard guard;
    DateValidator validator;
    const auto DMY = LumoraEnum::DATE_FORMAT_DD_MM_YYYY;
    const auto MDY = LumoraEnum::DATE_FORMAT_MM_DD_YYYY;
    // A refused input may still be rewritten: 29/02/2021 is Invalid yet comes back as 28/02/2021,
    // and month 13 comes back as 12. 01/01/1969 is refused with its text unchanged.
    const ValidatorCase cases[] = {
        {DMY, "", QValidator::Acceptable, ""},
        {MDY, "", QValidator::Acceptable, ""},
        {DMY, "04/03/2021", QValidator::Acceptable, "04/03/2021"},
        {DMY, "29/02/2021", QValidator::Invalid, "28/02/2021"},
        {DMY, "01/01/1969", QValidator::Invalid, "01/01/1969"},
        {MDY, "02/29/2024", QValidator::Acceptable, "02/29/2024"},
        {MDY, "02/30/2021", QValidator::Invalid, "02/28/2021"},
        {MDY, "13/01/2021", QValidator::Invalid, "12/01/2021"},
    };
    for (const auto& c : cases) {
        AppContext::setDateFormat(c.format);
        QString input = QString::fromLatin1(c.input);
        // Starts away from 0 so that a validator that reset the cursor would be caught, also when
        // it rewrites the text.
        int pos = 3;
        EXPECT_EQ(validator.validate(input, pos), c.state) << c.input;
        EXPECT_EQ(input.toStdString(), c.after);
        EXPECT_EQ(pos, 3);
    }
}

}  // namespace
