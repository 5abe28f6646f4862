// A status asked for from outside is answered whatever the panel shows,
// also while a run is active and nothing of it is drawn yet (a run armed
// for later, the panel just cleared); the step's own status then still
// waits for the first drawing.
#include "SemaRecorder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace semats;
using E = SemaEnum;

namespace {

struct NothingDrawn {
    const char* name;
    qint64 start;
    std::function<void(Bench&)> arm;
};

std::ostream& operator<<(std::ostream& out, const NothingDrawn& row)
{
    return out << row.name;
}

void steps(Bench& b, qint64 until)
{
    for (qint64 t = b.now() - b.now() % 5000 + 5000; t <= until; t += 5000) {
        b.set(t);
        b.sema.sequenceCyclic(0);
    }
}

// Alpine ski started from outside for 12:00:00 today, stepped until `until`.
void startAlpine(Bench& b, E::SemaSequenceMode mode, qint64 until)
{
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.initSema();
    const Sema::Ticks repetition = mode == E::SEQUENCE_MODE_AUTO ? Sema::Ticks(60 * SEC) : Sema::Ticks();
    b.sema.startSequence(mode, timeOfDay(12, 0, 0), day(), repetition, QVariant());
    b.rec->runTasks();
    steps(b, until);
}

const std::vector<NothingDrawn>& nothingDrawn()
{
    static const std::vector<NothingDrawn> rows = {
        // A computer's start three hours ahead: the step shows the time of
        // day until then.
        {"AutomaticRunArmedForLater", at(9, 0, 0),
         [](Bench& b) { startAlpine(b, E::SEQUENCE_MODE_AUTO, at(9, 0, 5)); }},
        {"ManualRunArmedForLater", at(9, 0, 0),
         [](Bench& b) { startAlpine(b, E::SEQUENCE_MODE_MANUAL, at(9, 0, 5)); }},
        // A running series resumed: the panel is cleared until the step
        // draws the run again.
        {"RunResumed", at(11, 59, 45),
         [](Bench& b) {
             startAlpine(b, E::SEQUENCE_MODE_AUTO, at(12, 0, 2));
             b.sema.setIsOff(true);
             b.sema.setIsOff(false);
         }},
    };
    return rows;
}

class StatusRequest : public ::testing::TestWithParam<NothingDrawn>
{
protected:
    QTemporaryDir dir;

    static QJsonObject status(const QString& text)
    {
        QString type, section, id;
        QJsonArray data;
        if (!Vt::Korvex::UI::Utils::parseJsonData(QString(text).remove(QChar(9)).remove(QChar(2)), type, section,
                                                  id, data) ||
            type != QLatin1String("Sema") || section != QLatin1String("Status"))
            return {};
        return data.at(0).toObject();
    }
};

TEST_P(StatusRequest, IsAnsweredWhileNothingIsDrawn)
{
    Bench b(GetParam().start, dir.path() + QStringLiteral("/Cadrix.ini"));
    GetParam().arm(b);
    ASSERT_TRUE(b.sema.getSequenceStatus());
    b.sema.isOutputStatusEnabled = true;
    b.rec->texts.clear();

    // The step's own status waits for the first drawing.
    b.sema.sendStatus(false);
    EXPECT_TRUE(b.rec->texts.isEmpty()) << b.rec->texts.join('\n').toStdString();

    b.sema.sendStatus(true);
    ASSERT_EQ(b.rec->texts.size(), 1);
    const QJsonObject o = status(b.rec->texts.last());
    for (const char* key : {"IsActive", "IsRunning", "BibNumber", "YellowPixelCount", "Color", "Time", "TimeOfDay",
                            "BatteryPerc"})
        EXPECT_TRUE(o.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(o.value(QStringLiteral("IsActive")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("Color")).toString().toStdString(), "OFF");

    // Asked again: answered again, in full.
    b.sema.sendStatus(true);
    ASSERT_EQ(b.rec->texts.size(), 2);
    EXPECT_EQ(status(b.rec->texts.last()), o);
}

INSTANTIATE_TEST_SUITE_P(States, StatusRequest, ::testing::ValuesIn(nothingDrawn()),
                         [](const ::testing::TestParamInfo<NothingDrawn>& info) { return std::string(info.param.name); });

}  // namespace
