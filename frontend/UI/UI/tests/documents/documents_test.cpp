// Sequence and starting-list documents into plain data, as tables.
#include "DateTime.h"
#include "DocumentParsers.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

using namespace Vt::Korvex::UI;

namespace {

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A mistyped table
// row is reported here with its text, and not mistaken for a refusal by the parser.
QJsonDocument json(const char* text)
{
    QJsonParseError error;
    QJsonDocument d = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return d;
}

// Midnight of the date, counted from 1 January 1970 in DateTime's units: day(1970, 1, 2) is one
// DateTime::DAY.
qint64 day(int y, int m, int d)
{
    return QDate(1970, 1, 1).daysTo(QDate(y, m, d)) * DateTime::DAY;
}

// The time of day as an offset to add to day(): at(9, 5, 30) is 32730 seconds times QSEC1.
qint64 at(int h, int m, int s = 0)
{
    return (h * 3600LL + m * 60 + s) * DateTime::QSEC1;
}

// Entries without a date fall on this day. Being fixed and handed to the parser, it keeps the
// expected values independent of the clock.
const qint64 today = day(2026, 12, 14);

struct ListCase {
    const char* what;
    const char* document;
    StartingListError error;
    std::vector<StartingListEntry> entries; // when loaded
    // Counted from 1, so bib 0 in the third entry gives 3. It stays 0 when the document loads, and
    // when the name, the id or the list as a whole is at fault.
    int row = 0;                            // the entry named when refused
};

// Each document is parsed over a prefilled result, which shows both that a refusal changes nothing
// and that a success replaces the old content.
TEST(StartingListDocument, Table)
{
    // An absent bib reads as 0, yet a written 0 is refused. Dates put the day before the month:
    // 05/03/25 is 5 March 2025. The name is judged first, so an array, which lacks name, id and
    // list alike, is refused for its name. A bib of 3e9 is a whole number but exceeds the largest
    // int, 2147483647. Rows that load must be called N with the id I, as the loop compares against
    // these.
    const std::vector<ListCase> cases = {
        {"loads in list order", R"({"StartingListName":"N","StartingListId":"I","StartingList":[
            {"BibNumber":1,"Time":"10:00:00"},{"BibNumber":2,"Time":"09:00:00"},{"BibNumber":3,"Time":"10:30:00.5"}]})",
         StartingListError::None,
         {{1, today + at(10, 0)}, {2, today + at(9, 0)}, {3, today + at(10, 30) + DateTime::QSEC1 / 2}}},
        {"no bib is 0, no time is midnight, a date is its day",
         R"({"StartingListName":"N","StartingListId":"I","StartingList":[
            {"Time":"08:00:00"},{"BibNumber":5,"Date":"05/03/25"},{"BibNumber":6,"Time":"07:15:00","Date":"06/03/2025"}]})",
         StartingListError::None, {{0, today + at(8, 0)}, {5, day(2025, 3, 5)}, {6, day(2025, 3, 6) + at(7, 15)}}},
        {"empty list", R"({"StartingListName":"N","StartingListId":"I","StartingList":[]})", StartingListError::None, {}},
        {"no name", R"({"StartingListId":"I","StartingList":[]})", StartingListError::Name, {}},
        {"empty name", R"({"StartingListName":"","StartingListId":"I","StartingList":[]})", StartingListError::Name, {}},
        {"null name", R"({"StartingListName":null,"StartingListId":"I","StartingList":[]})", StartingListError::Name, {}},
        {"name not text", R"({"StartingListName":7,"StartingListId":"I","StartingList":[]})", StartingListError::Name, {}},
        {"no id", R"({"StartingListName":"N","StartingList":[]})", StartingListError::Id, {}},
        {"empty id", R"({"StartingListName":"N","StartingListId":"","StartingList":[]})", StartingListError::Id, {}},
        {"no list", R"({"StartingListName":"N","StartingListId":"I"})", StartingListError::List, {}},
        {"null list", R"({"StartingListName":"N","StartingListId":"I","StartingList":null})", StartingListError::List, {}},
        {"bib 0 in the third entry", R"({"StartingListName":"N","StartingListId":"I","StartingList":[
            {"BibNumber":1},{"BibNumber":2},{"BibNumber":0},{"BibNumber":4}]})",
         StartingListError::BibNumber, {}, 3},
        {"bib as text", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":"7"}]})",
         StartingListError::BibNumber, {}, 1},
        {"bad time", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":1,"Time":"noon"}]})",
         StartingListError::Time, {}, 1},
        {"time as number", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"Time":36000}]})",
         StartingListError::Time, {}, 1},
        {"bad date", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":1,"Date":"2025-03-05"}]})",
         StartingListError::Date, {}, 1},
        // Read whole, as every value from outside.
        {"signed bib", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":1},{"BibNumber":-2}]})",
         StartingListError::BibNumber, {}, 2},
        {"bib with a fraction", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":2.5}]})",
         StartingListError::BibNumber, {}, 1},
        {"bib past the int range", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":3e9}]})",
         StartingListError::BibNumber, {}, 1},
        {"time with characters in front", R"({"StartingListName":"N","StartingListId":"I","StartingList":[
            {"BibNumber":1,"Time":"10:00:00"},{"BibNumber":2,"Time":"zz12:00:00"}]})",
         StartingListError::Time, {}, 2},
        {"signed time", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"Time":"-1:00:00"}]})",
         StartingListError::Time, {}, 1},
        {"time of minutes and seconds", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"Time":"12:34"}]})",
         StartingListError::Time, {}, 1},
        {"date with characters behind", R"({"StartingListName":"N","StartingListId":"I","StartingList":[
            {"BibNumber":1,"Date":"05/03/25x"}]})", StartingListError::Date, {}, 1},
        {"entry that is no object", R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":1},"x"]})",
         StartingListError::List, {}, 2},
        {"one-digit hours and decimals",
         R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":8,"Time":"9:05:30.25","Date":"5/3/25"}]})",
         StartingListError::None, {{8, day(2025, 3, 5) + at(9, 5, 30) + DateTime::QSEC1 / 4}}},
        {"not an object", "[1,2,3]", StartingListError::Name, {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        StartingListDocument out;
        out.name = "previous";
        // A leftover entry: after a refusal it must still be there, and after a success it must be
        // gone, since the sizes are compared.
        out.entries.append({99, 1});
        // Starts at a value no row expects, so the parser has to write the row number even when it
        // returns None.
        int row = -1;
        const StartingListError error = parseStartingListDocument(json(c.document), today, &out, &row);
        // Compared as ints so that a failure prints readable numbers.
        EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error));
        EXPECT_EQ(row, c.row);
        if (c.error != StartingListError::None) {
            // A refused document leaves what was there.
            EXPECT_EQ(out.name, "previous");
            ASSERT_EQ(out.entries.size(), 1);
            // The remaining checks concern loaded documents; a refused one has no new entries to
            // compare.
            continue;
        }
        EXPECT_EQ(out.name, "N");
        EXPECT_EQ(out.id, "I");
        // Must be an ASSERT: the loop runs over the parsed entries and indexes the expected ones,
        // so a longer result would read past their end.
        ASSERT_EQ(out.entries.size(), static_cast<int>(c.entries.size()));
        for (int i = 0; i < out.entries.size(); ++i) {
            EXPECT_EQ(out.entries[i].bibNumber, c.entries[i].bibNumber) << i;
            EXPECT_EQ(out.entries[i].startTime, c.entries[i].startTime) << i;
        }
    }
}

// Refusals carry no reason here, only loads as false. For those rows the name and steps are not
// looked at.
struct SequenceCase {
    const char* what;
    const char* document;
    bool loads;
    const char* name;
    // The values stand in the order time, colour, sound, false-start window.
    std::vector<SequenceDocumentStep> steps;
};

TEST(SequenceDocument, Table)
{
    // This format is more lenient than the starting list: missing keys take defaults, and a
    // document with no keys loads. What is present must lie in range: time from -1000000 to
    // 1000000, colour 0 to 7, sound 0 to 4, ends included. One step out of range refuses the whole
    // document, even after a good one. JSON numbers are doubles, so the bound has to be applied
    // before any conversion to an integer; -1e300 fits no integer type.
    const std::vector<SequenceCase> cases = {
        {"steps in index order", R"({"SequenceName":"Mine","SequenceId":"m1","Sequence":[
            {"Time":-5,"Color":2,"Sound":1,"IsFalseStartWindow":false},{"Time":0,"Color":4,"Sound":3,"IsFalseStartWindow":true}]})",
         true, "Mine", {{-5, 2, 1, false}, {0, 4, 3, true}}},
        {"absent values read as 0", R"({"SequenceName":"A","SequenceId":"a","Sequence":[{},{"Color":3}]})", true, "A",
         {{0, 0, 0, false}, {0, 3, 0, false}}},
        {"empty sequence", R"({"SequenceName":"E","SequenceId":"e","Sequence":[]})", true, "E", {}},
        {"no keys at all", "{}", true, "", {}},
        {"the time bound is inclusive", R"({"SequenceName":"B","Sequence":[{"Time":1000000},{"Time":-1000000}]})", true,
         "B", {{1000000, 0, 0, false}, {-1000000, 0, 0, false}}},
        {"a time beyond the bound", R"({"SequenceName":"X","Sequence":[{"Time":0},{"Time":1000001}]})", false, "", {}},
        {"a remote 10^15 s", R"({"SequenceName":"X","Sequence":[{"Time":1e15}]})", false, "", {}},
        {"far negative", R"({"SequenceName":"X","Sequence":[{"Time":-1e300}]})", false, "", {}},
        {"the last colour and sound", R"({"SequenceName":"C","Sequence":[{"Color":7,"Sound":4}]})", true, "C",
         {{0, 7, 4, false}}},
        {"a colour past the last", R"({"SequenceName":"X","Sequence":[{"Color":8}]})", false, "", {}},
        {"a colour far out", R"({"SequenceName":"X","Sequence":[{"Color":99}]})", false, "", {}},
        {"a negative colour", R"({"SequenceName":"X","Sequence":[{"Color":-1}]})", false, "", {}},
        {"a sound past the last", R"({"SequenceName":"X","Sequence":[{"Sound":5}]})", false, "", {}},
        {"a negative sound", R"({"SequenceName":"X","Sequence":[{"Time":0},{"Sound":-2}]})", false, "", {}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        SequenceDocument out;
        out.name = "previous";
        // A leftover step, to tell a result that was replaced from one that was appended to or
        // left alone.
        out.steps.append({1, 1, 1, true});
        // A wrong verdict ends the whole table, because the checks below depend on which way it
        // went.
        ASSERT_EQ(parseSequenceDocument(json(c.document), &out), c.loads);
        if (!c.loads) {
            EXPECT_EQ(out.name, "previous");
            EXPECT_EQ(out.steps.size(), 1);
            continue;
        }
        EXPECT_EQ(out.name, c.name);
        // Comparing the vectors whole covers the number of steps, their order and each value.
        EXPECT_EQ(out.steps, QVector<SequenceDocumentStep>(c.steps.begin(), c.steps.end()));
    }
}

// Checks the exact text as well as the way back. If writer and reader both renamed a key, the
// round trip alone would still succeed.
TEST(SequenceDocument, RoundTrip)
{
    SequenceDocument s{"Name", "Id", {{-10, 2, 1, false}, {0, 4, 3, true}}};
    const QJsonDocument d = sequenceToDocument(s);
    // QJsonObject keeps its keys sorted, so Color comes ahead of Time whatever order the writer
    // used. A new key has to be put at its alphabetical place in this text.
    EXPECT_EQ(d.toJson(QJsonDocument::Compact),
              QByteArray(R"({"Sequence":[{"Color":2,"IsFalseStartWindow":false,"Sound":1,"Time":-10},)"
                         R"({"Color":4,"IsFalseStartWindow":true,"Sound":3,"Time":0}],"SequenceId":"Id","SequenceName":"Name"})"));
    SequenceDocument back;
    ASSERT_TRUE(parseSequenceDocument(d, &back));
    EXPECT_EQ(back.name, s.name);
    EXPECT_EQ(back.id, s.id);
    EXPECT_EQ(back.steps, s.steps);
}

// The screen's view takes the values as they are.
TEST(StartingListDocument, ForTheScreen)
{
    // A null document gives an empty map, without the three keys.
    EXPECT_TRUE(startingListForScreen(QJsonDocument()).isEmpty());
    // Bib 0 and the time "late" would both make parseStartingListDocument refuse the list; here
    // they must come through unchanged.
    const QVariantMap m = startingListForScreen(json(
        R"({"StartingListName":"N","StartingListId":"I","StartingList":[{"BibNumber":0,"Time":"late","Date":"05/03/25"},{}]})"));
    EXPECT_EQ(m.value("startingListName").toString(), "N");
    EXPECT_EQ(m.value("startingListId").toString(), "I");
    const QVariantList entries = m.value("startingList").toList();
    // Guards the two index accesses below.
    ASSERT_EQ(entries.size(), 2);
    // Map equality also fails on an additional key, not only on a wrong value.
    EXPECT_EQ(entries[0].toMap(), (QVariantMap{{"bibNumber", 0}, {"time", "late"}, {"date", "05/03/25"}}));
    // An empty object still yields all three keys, filled with defaults.
    EXPECT_EQ(entries[1].toMap(), (QVariantMap{{"bibNumber", 0}, {"time", ""}, {"date", ""}}));
}

}  // namespace
