// The diagnostic item against the voltd stand-in and a minimal chronod.
#include "SystemStatus.h"
#include "chronod_double.h"
#include "voltdsim.h"

#include <QCoreApplication>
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

TEST(SystemStatus, PropertiesAsText)
{
    voltdsim::VoltdSim voltd("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
    kv8test::ChronodDouble chronod(kv8test::ChronodDoubleOptions::anyPorts(4000000000u, -12));
    const Row rows[] = {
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
    for (const Row& row : rows)
        voltd.setValue(row.valueName, row.value);

    SystemStatus status({voltd.rpcEndpoint(), voltd.pubEndpoint()}, {chronod.endpoint(), "tcp://127.0.0.1:1"});
    for (const Row& row : rows)
        EXPECT_EQ(status.property(row.property).toString(), QString::fromLatin1(row.text)) << row.property;
    EXPECT_EQ(status.property("calibDAC").toString(), QStringLiteral("4000000000"));
    EXPECT_EQ(status.property("calibRTC").toString(), QStringLiteral("-12"));
}

TEST(SystemStatus, SilentDaemonsReadAsEmptyText)
{
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", 200);
    // Nothing listens here: every read fails, none throws.
    SystemStatus status({"tcp://127.0.0.1:9", "tcp://127.0.0.1:9"}, {"tcp://127.0.0.1:9", "tcp://127.0.0.1:9"});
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

TEST(SystemStatus, ReadsNeverWaitForASilentTimingDaemon)
{
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", 2000);
    voltdsim::VoltdSim voltd("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
    const std::string timing = freeEndpoint();
    SystemStatus status({voltd.rpcEndpoint(), voltd.pubEndpoint()}, {timing, "tcp://127.0.0.1:1"});
    // Each read while chronod is silent: no client is made on this thread.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status.getCalibDAC(), QString());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Once chronod answers, a later read has its value.
    kv8test::ChronodDouble chronod(timing, 41000, 3);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QString dac;
    while (dac.isEmpty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dac = status.getCalibDAC();
    }
    EXPECT_EQ(dac, QStringLiteral("41000"));
    QCoreApplication::instance()->setProperty("MQ_TIMEOUT", QVariant());
}

}  // namespace
