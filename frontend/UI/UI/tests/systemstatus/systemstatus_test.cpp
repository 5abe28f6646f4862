// The diagnostic item against the voltd stand-in and a minimal chronod.
#include "SystemStatus.h"
#include "RepDouble.h"
#include "ReturnsWhileHeld.h"
#include "chronod_double.h"
#include "voltdsim.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <zmq.hpp>

using Vt::Korvex::UI::SystemStatus;

namespace {

struct Row {
    const char* property;
    const char* valueName;
    int32_t value;
    const char* text;
};

const Row ROWS[] = {
    {"battVoltage", "battVoltage_mV", 4012, "4012"},
    {"battCurrent", "battCurrent_mA", -250, "-250"},
    {"battChargeCurrent", "battChargeCurrent_mA", 800, "800"},
    {"battChargeCount", "battChargeCnt", 17, "17"},
    {"battCalibration", "qcountCalibrated", 1, "1"},
    {"pwrSupplyVoltage", "extSupplyVoltage_mV", 12000, "12000"},
    {"pwrSupplyCurrent", "extSupplyCurrent_mA", 350, "350"},
    // Tenths of a degree, truncated toward zero.
    {"tempCPU", "cpuDieTemp_0C1", 457, "45"},
    {"tempBattIC", "battDieTemp_0C1", -15, "-1"},
    {"tempBatt", "battTemp_0C1", 9, "0"},
};

// A read gives the last values and asks again; the answers come with
// valuesChanged.
TEST(SystemStatus, PropertiesAsText)
{
    voltdsim::VoltdSim voltd("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
    kv8test::ChronodDouble chronod(kv8test::ChronodDoubleOptions::anyPorts(4000000000u, -12));
    for (const Row& row : ROWS)
        voltd.setValue(row.valueName, row.value);

    SystemStatus status({voltd.rpcEndpoint(), voltd.pubEndpoint()}, {chronod.endpoint(), "tcp://127.0.0.1:1"});
    QSignalSpy changed(&status, &SystemStatus::valuesChanged);
    EXPECT_EQ(status.property("battVoltage").toString(), QString());
    ASSERT_TRUE(status.waitForReads(20000));
    EXPECT_EQ(changed.count(), 1);
    for (const Row& row : ROWS)
        EXPECT_EQ(status.property(row.property).toString(), QString::fromLatin1(row.text)) << row.property;
    EXPECT_EQ(status.property("calibDAC").toString(), QStringLiteral("4000000000"));
    EXPECT_EQ(status.property("calibRTC").toString(), QStringLiteral("-12"));
    // Read again at once: nothing is asked, nothing changes.
    status.waitForReads(20000);
    EXPECT_EQ(changed.count(), 1);
}

TEST(SystemStatus, SilentDaemonsReadAsEmptyText)
{
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", 200);
    // Nothing listens here: every read fails, none throws.
    SystemStatus status({"tcp://127.0.0.1:9", "tcp://127.0.0.1:9"}, {"tcp://127.0.0.1:9", "tcp://127.0.0.1:9"});
    EXPECT_EQ(status.getBattVoltage(), QString());
    ASSERT_TRUE(status.waitForReads(20000));
    EXPECT_EQ(status.getBattVoltage(), QString());
    EXPECT_EQ(status.getTempCPU(), QString());
    EXPECT_EQ(status.getCalibDAC(), QString());
    EXPECT_EQ(status.getCalibRTC(), QString());
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", QVariant());
}

// A port nothing listens on yet.
std::string freeEndpoint()
{
    zmq::context_t ctx;
    zmq::socket_t s(ctx, zmq::socket_type::rep);
    s.bind("tcp://127.0.0.1:*");
    return s.get(zmq::sockopt::last_endpoint);
}

// Made and read while voltd holds its answers and chronod is silent:
// neither the making nor a read waits; once the daemons answer, a later
// read has their values.
TEST(SystemStatus, ReadsNeverWaitForASilentDaemon)
{
    // Far beyond the bound of returnsWhileHeld.
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", 60000);
    rt::RepDouble voltd([](const rt::RepRequest& r) -> std::pair<std::string, std::string> {
        PowerMessages::GetBatteryValue req;
        req.ParseFromString(r.payload);
        PowerMessages::RespBatteryValue v;
        v.set_name(req.name());
        v.set_value_int(req.name() == "battVoltage_mV" ? 3999 : 1);
        return {"RespBatteryValue", v.SerializeAsString()};
    });
    voltd.hold();
    const std::string timing = freeEndpoint();
    std::unique_ptr<SystemStatus> status;
    EXPECT_TRUE(rt::returnsWhileHeld(
        [&] {
            status = std::make_unique<SystemStatus>(kv8zmq::Address{voltd.endpoint(), "tcp://127.0.0.1:1"},
                                                    kv8zmq::Address{timing, "tcp://127.0.0.1:1"});
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(status->getBattVoltage(), QString());
                EXPECT_EQ(status->getCalibDAC(), QString());
            }
        },
        [&] { voltd.release(); }));
    // chronod comes: the read asked meanwhile reaches it.
    kv8test::ChronodDouble chronod(timing, 41000, 3);
    voltd.release();
    ASSERT_TRUE(status->waitForReads(60000));
    EXPECT_EQ(status->getBattVoltage(), QStringLiteral("3999"));
    EXPECT_EQ(status->getCalibDAC(), QStringLiteral("41000"));
    status.reset();
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", QVariant());
}

// Going while a read waits for a silent daemon: the read ends at once.
TEST(SystemStatus, GoesWithoutWaitingForASilentDaemon)
{
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", 60000);
    rt::RepDouble voltd([](const rt::RepRequest&) -> std::pair<std::string, std::string> {
        return {"RespBatteryValue", PowerMessages::RespBatteryValue().SerializeAsString()};
    });
    voltd.hold();
    auto status = std::make_unique<SystemStatus>(kv8zmq::Address{voltd.endpoint(), "tcp://127.0.0.1:1"},
                                                 kv8zmq::Address{freeEndpoint(), "tcp://127.0.0.1:1"});
    status->getTempBatt();
    ASSERT_TRUE(rt::waitFor([&] { return voltd.waiting() == 1; }));
    EXPECT_TRUE(rt::returnsWhileHeld([&] { status.reset(); }, [&] { voltd.release(); }));
    voltd.release();
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", QVariant());
}

}  // namespace
