// The remote commands through the command thread's dispatch into the
// application's own targets: the real start light, application object and
// facades, their daemons being the hubd double (on hubd's fixed ports, hence
// the private network), the voltd and navd stand-ins and a chronod double.
#include "Application.h"
#include "BTDeviceList.h"
#include "BizHW.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "MemoryMatrix.h"
#include "FakeRemote.h"
#include "FileSystemProxyModel.h"
#include "GPS.h"
#include "RemoteCommandTargets.h"
#include "RepDouble.h"
#include "RemoteHooks.h"
#include "ReturnsWhileHeld.h"
#include "Sema.h"
#include "SerialPathFinder.h"
#include "SyncFrame.h"
#include "SystemHw.h"
#include "SystemHwPlatform.h"
#include "Utils.h"
#include "Wait.h"
#include "biztu.h"
#include "hubd_double.h"
#include "hubd_net.pb.h"
#include "navdsim/navd_server.h"
#include "timing_unit.pb.h"
#include "voltdsim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <iterator>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

// Readable failure output for the tables.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace Vt::Korvex::UI;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdService;
using remotetest::FakeRemote;
namespace net = protoHubd::net;

namespace {

const bool memoryMatrixInstalled = uitest::installMemoryMatrix();

QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

net::Request parseNet(const Frames& f)
{
    net::Request r;
    r.ParseFromString(f.at(0));
    return r;
}

class RemoteTargetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && memoryMatrixInstalled);
        qApp->setProperty("MQ_ADDRESS", "127.0.0.1");
        qApp->setProperty("MQ_TIMEOUT", 1000);
        QDir root(dir.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("media")));
        FileSystemProxyModel::setDefaultMediaRoot(dir.filePath(QStringLiteral("media")));

        hubd.setHandler(HubdService::Net, [this](const Frames& f) { return netReply(parseNet(f)); });
        hubd.setHandler(HubdService::Bt, [](const Frames&) {
            protoHubd::bt::Reply r;
            r.mutable_status();
            return Frames{HubdDouble::serialize(r)};
        });

        voltd = std::make_unique<voltdsim::VoltdSim>("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
        navd = std::make_unique<navdsim::NavdServer>(
            navdState, navdsim::Endpoints{"tcp://127.0.0.1:*", "tcp://127.0.0.1:*", "tcp://127.0.0.1:*"});

        savedPlatform = SystemHw::defaultPlatform();
        SystemHw::Platform& p = SystemHw::defaultPlatform();
        rt::placeIn(p, QDir(dir.path()));
        p.voltd = kv8zmq::Address{voltd->rpcEndpoint(), voltd->pubEndpoint()};
        p.chronod = chronodAddress();
        qputenv("KV8_TONES_FILE", dir.filePath(QStringLiteral("tones.raw")).toLocal8Bit());
        startApp();
    }
    void TearDown() override
    {
        stopApp();
        SystemHw::defaultPlatform() = savedPlatform;
        FileSystemProxyModel::setDefaultMediaRoot(QString());
        qunsetenv("KV8_TONES_FILE");
    }

    // The application on the folder's settings, as Lumora's start makes it.
    void startApp()
    {
        AppSettings::Clocks clocks{[] { return qint64(80000000000000); }, [] { return qint64(80000000000000); },
                                   [](qint64) {}, [](qint64) {}};
        app = std::make_unique<Application>(nullptr, nullptr, dir.path(), nullptr, nullptr,
                                            dir.filePath(QStringLiteral("Cadrix.ini")), clocks);
        app->init();
        const navdsim::Endpoints& n = navd->Bound();
        app->getGps()->setAddresses(kv8zmq::Address{n.rpc, n.status}, chronodAddress());
        // The sequence screen opens and goes when asked, with the start
        // light's set-up and restore as the run screen does them.
        QObject::connect(app.get(), &Application::showHandleSequenceMenu, app.get(), [this] {
            if (holdScreen) {
                ++screenAsked;
                return;
            }
            openScreen();
        });
        QObject::connect(app.get(), &Application::hideHandleSequenceMenu, app.get(), [this] {
            if (!app->getIsInTimingMenu())
                return;
            app->getSema()->setSequenceStatus(false);
            app->setIsInTimingMenu(false);
            app->getSema()->loadSavedData();
        });

        targets = std::make_unique<RemoteCommandTargets>(app.get());
        fake = std::make_shared<FakeRemote>();
        fake->targets = targets.get();
        fake->gui = app.get();
        worker = std::make_unique<SerialPathFinder>(fake, [] { return qint64(0); });
    }
    void stopApp()
    {
        worker.reset();
        targets.reset();
        app.reset();
    }

    void openScreen()
    {
        if (app->getIsInTimingMenu())
            return;
        app->getSema()->initSema();
        app->setIsInTimingMenu(true);
    }

    kv8zmq::Address chronodAddress() const { return kv8zmq::Address{chronod.endpoint(), "tcp://127.0.0.1:7"}; }

    Frames netReply(const net::Request& req)
    {
        net::Reply r;
        switch (req.msg_case()) {
        case net::Request::kGetNetworkInterfaces: {
            auto* phy = r.mutable_getnetworkinterfaces()->add_list();
            phy->set_name("eth0");
            auto* a = phy->add_ipaddrs();
            a->set_ip("10.1.2.3");
            a->set_netmask("255.255.0.0");
            break;
        }
        case net::Request::kGetNetworkInterfaceIPCfg:
            r.mutable_getnetworkinterfaceipcfg()->mutable_config()->set_mode(net::STATIC);
            break;
        case net::Request::kWifiStatus:
            r.mutable_wifistatus()->mutable_status()->set_connstatus(net::CONNECTED);
            break;
        default:
            r.mutable_ok();
        }
        return {HubdDouble::serialize(r)};
    }
    std::vector<net::Request> netRequests(net::Request::MsgCase which)
    {
        std::vector<net::Request> out;
        for (const auto& f : hubd.requests(HubdService::Net)) {
            net::Request r = parseNet(f);
            if (r.msg_case() == which)
                out.push_back(r);
        }
        return out;
    }
    std::vector<int> chronodSimpleRequests()
    {
        std::vector<int> out;
        for (const auto& r : chronod.requestsNamed("RPCSimpleReq")) {
            TuMessages::RPCSimpleReq m;
            m.ParseFromString(r.payload);
            out.push_back(m.reqtype());
        }
        return out;
    }

    // One command as the command thread runs it (its own thread, the GUI
    // thread serving the application meanwhile); the answers after the
    // acknowledgement as "error N" or the reply's compact JSON.
    QStringList run(const char* section, const QJsonArray& data, const char* type = "Sema")
    {
        fake->takeWritten();
        std::atomic<bool> done{false};
        std::thread command([&] {
            worker->handleData(link, QString::fromLatin1(type), QString::fromLatin1(section), data);
            done = true;
        });
        EXPECT_TRUE(rt::waitFor([&] { return done.load(); }, 20000)) << section;
        command.join();
        QCoreApplication::processEvents();
        QStringList out;
        for (const auto& w : fake->takeWritten()) {
            QString t, s, id;
            QJsonArray d;
            EXPECT_TRUE(Utils::parseJsonData(QString::fromUtf8(w.bytes.mid(1, w.bytes.size() - 2)), t, s, id, d));
            EXPECT_EQ(s, QString::fromLatin1(section));
            const QJsonObject body = d.first().toObject();
            out << (t == Utils::JSON_ERROR ? QStringLiteral("error %1").arg(body.value("ErrorIndex").toInt())
                                           : QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
        }
        return out;
    }
    QJsonObject reply(const char* section)
    {
        const QStringList out = run(section, QJsonArray());
        EXPECT_EQ(out.size(), 1) << section;
        return out.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(out.first().toUtf8()).object();
    }

    QTemporaryDir dir;
    HubdDouble hubd;
    std::unique_ptr<voltdsim::VoltdSim> voltd;
    std::shared_ptr<navdsim::State> navdState = std::make_shared<navdsim::State>();
    std::unique_ptr<navdsim::NavdServer> navd;
    rt::RepDouble chronod{[](const rt::RepRequest&) -> std::pair<std::string, std::string> {
        return {"RPCSimpleResp", TuMessages::RPCSimpleResp().SerializeAsString()};
    }};
    SystemHw::Platform savedPlatform;
    std::unique_ptr<Application> app;
    std::unique_ptr<RemoteCommandTargets> targets;
    std::shared_ptr<FakeRemote> fake;
    std::unique_ptr<SerialPathFinder> worker;
    SerialInfoType link{5, SerialEnum::SERVER_TCP};
    // The sequence screen does not open while held: it was asked for.
    bool holdScreen = false;
    int screenAsked = 0;
};

// The command thread on the application's own hooks (its own thread), the
// links fed and written through the application's link layer.
class CommandThread
{
public:
    explicit CommandThread(Serial* serial) : serial(serial)
    {
        serial->setWriter([this](SerialEnum::SerialType, quint32 linkId, const QByteArray& bytes) {
            QMutexLocker lock(&mutex);
            written.append({linkId, bytes});
        });
        thread = std::thread([this] {
            while (!stopped)
                interpreter.step(20);
        });
    }
    ~CommandThread()
    {
        stop();
        serial->setWriter({});
    }
    // As the program's stop does it.
    void stop()
    {
        interpreter.quitHandler();
        stopped = true;
        if (thread.joinable())
            thread.join();
    }

    static QByteArray json(const char* section, const char* id, const char* data = "[]")
    {
        return QByteArray("\t{\"Data\":") + data + ",\"Header\":{\"ID\":\"" + id + "\",\"Section\":\"" + section +
               "\",\"Type\":\"Sema\"}}\x02";
    }
    void send(SerialEnum::SerialType kind, quint32 link, const QByteArray& bytes)
    {
        protoHubd::intf::DataPacket packet;
        packet.set_data(bytes.toStdString());
        if (kind == SerialEnum::BLUETOOTH)
            serial->onBluetoothDataRx(link, packet);
        else
            serial->onServerTCPDataRx(link, packet);
    }
    // Each write of a link in short form: "ack <id>", "<section> <body>", or
    // the raw frame.
    QStringList on(quint32 link)
    {
        QStringList out;
        QMutexLocker lock(&mutex);
        for (const Write& w : written) {
            if (w.link != link)
                continue;
            QString type, section, id;
            QJsonArray data;
            if (!w.bytes.startsWith('\t')) {
                out << QString::fromLatin1(w.bytes);
            } else if (Utils::parseJsonData(QString::fromUtf8(w.bytes.mid(1, w.bytes.size() - 2)), type, section, id,
                                            data)) {
                out << (type == Utils::JSON_ACK ? QStringLiteral("ack ") + id
                                                : section + QLatin1Char(' ') +
                                                      QString::fromUtf8(QJsonDocument(data.first().toObject())
                                                                            .toJson(QJsonDocument::Compact)));
            }
        }
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        written.clear();
    }

    SerialPathFinder interpreter{RemoteHooks::get(), {}};

private:
    struct Write {
        quint32 link;
        QByteArray bytes;
    };
    Serial* serial;
    QMutex mutex;
    QList<Write> written;
    std::atomic<bool> stopped{false};
    std::thread thread;
};

TEST_F(RemoteTargetsTest, DocumentsAndStartReachTheStartLight)
{
    Sema* sema = app->getSema();
    EXPECT_EQ(run("SetSequence", array(R"([{"SequenceId":"mine","SequenceName":"Mine",
                                           "Sequence":[{"Time":-5,"Color":1},{"Time":0,"Color":2,"Sound":1}]}])")),
              QStringList());
    // Six built-in sequences first, then the stored one, all as texts.
    const QJsonArray all = reply("GetAllSequences").value("Sequences").toArray();
    ASSERT_EQ(all.size(), 7);
    for (const QJsonValue& v : all)
        EXPECT_TRUE(v.isString() && QJsonDocument::fromJson(v.toString().toUtf8()).isObject());
    EXPECT_EQ(QJsonDocument::fromJson(all.last().toString().toUtf8()).object().value("SequenceId").toString(),
              QStringLiteral("mine"));

    EXPECT_EQ(run("SetCurrentSequenceId", array(R"([{"SequenceId":"mine"}])")), QStringList());
    EXPECT_EQ(sema->getCurrentSequenceId(), QStringLiteral("mine"));
    EXPECT_EQ(reply("GetCurrentSequenceName").value("SequenceName").toString(), QStringLiteral("Mine"));
    EXPECT_EQ(run("SetCurrentSequenceId", array(R"([{"SequenceId":"none"}])")), QStringList{"error 13"});

    // A remote start: the sequence screen opens, then the light runs; stop.
    EXPECT_EQ(run("SetStartSequence", array(R"([{"SequenceMode":0,"BibNumber":7}])")), QStringList());
    EXPECT_TRUE(app->getIsInTimingMenu());
    EXPECT_TRUE(sema->getSequenceStatus());
    EXPECT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
    EXPECT_FALSE(sema->getSequenceStatus());

    // A custom sequence the start light refuses: the error, nothing started,
    // the selected sequence kept.
    EXPECT_EQ(run("SetStartSequence",
                  array(R"([{"SequenceMode":0,"SequenceName":"Far","Sequence":[{"Time":1e15}]}])")),
              QStringList{"error 14"});
    EXPECT_FALSE(sema->getSequenceStatus());
    EXPECT_EQ(sema->getCurrentSequenceId(), QStringLiteral("mine"));

    EXPECT_EQ(run("DeleteSequenceById", array(R"([{"SequenceId":"mine"}])")), QStringList());
    EXPECT_EQ(reply("GetAllSequences").value("Sequences").toArray().size(), 6);
}

// A race's auto-start runs from the command port, one list after the other:
// each list loaded runs at once, and a start that opens the sequence screen
// afterwards keeps the run and its entry's bib. A start that can start
// nothing says why.
TEST_F(RemoteTargetsTest, AutoStartRunsInARowKeepTheirEntrysBib)
{
    Sema* sema = app->getSema();
    const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(3600);
    auto list = [&](const QString& id, int bib, const QDateTime& at) {
        QJsonArray entries;
        for (int n = 0; n < 2; ++n) {
            const QDateTime t = at.addSecs(30 * n);
            entries.append(QJsonObject{{"BibNumber", bib + n},
                                       {"Time", t.toString(QStringLiteral("HH:mm:ss"))},
                                       {"Date", t.toString(QStringLiteral("dd/MM/yy"))}});
        }
        return QJsonArray{QJsonObject{{"StartingListId", id}, {"StartingListName", id}, {"StartingList", entries}}};
    };
    auto current = [](const char* id) { return QJsonArray{QJsonObject{{"StartingListId", id}}}; };
    const QJsonArray autoStart = array(R"([{"SequenceMode":2}])");
    auto running = [&] { return sema->getSequenceStatus() && !sema->getIsOff(); };

    // As after Lumora's restart: the mode kept, no sequence selected.
    sema->setSequenceMode(SemaEnum::SEQUENCE_MODE_AUTOSTART);
    EXPECT_EQ(run("SetStartingList", list("A", 7, soon)), QStringList());
    EXPECT_EQ(run("SetCurrentStartingListId", current("A")), QStringList());
    EXPECT_EQ(run("SetStartSequence", autoStart), QStringList{"error 13"});
    EXPECT_FALSE(running());

    EXPECT_EQ(run("SetCurrentSequenceId", array(R"([{"SequenceId":"FB5BC35B-EAF3-4E19-BB64-F5387B230522"}])")),
              QStringList());
    EXPECT_EQ(run("SetCurrentStartingListId", current("A")), QStringList());
    EXPECT_EQ(run("SetStartSequence", autoStart), QStringList());
    EXPECT_TRUE(running());
    EXPECT_EQ(sema->getBibNumber(), QStringLiteral("7"));
    EXPECT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
    EXPECT_FALSE(running());

    // The next list: the start opens the screen onto its run.
    EXPECT_EQ(run("SetStartingList", list("B", 17, soon.addSecs(120))), QStringList());
    EXPECT_EQ(run("SetCurrentStartingListId", current("B")), QStringList());
    EXPECT_EQ(run("SetStartSequence", autoStart), QStringList());
    EXPECT_TRUE(app->getIsInTimingMenu());
    EXPECT_TRUE(running());
    EXPECT_EQ(sema->getBibNumber(), QStringLiteral("17"));
    EXPECT_EQ(run("SetStopSequence", QJsonArray()), QStringList());

    // A list whose every entry is past.
    EXPECT_EQ(run("SetStartingList", list("C", 27, soon.addSecs(-7200))), QStringList());
    EXPECT_EQ(run("SetCurrentStartingListId", current("C")), QStringList());
    EXPECT_EQ(run("SetStartSequence", autoStart), QStringList{"error 16"});
    EXPECT_FALSE(running());
    EXPECT_EQ(sema->getBibNumber(), QString());
}

// The mode and repetition time of a remote start that opened the run's
// screen are the run's only: the user's come back when that screen closes,
// or when Lumora starts again with it open, and stay at every later start.
TEST_F(RemoteTargetsTest, ARemoteStartsModeAndRepetitionGoWithItsScreen)
{
    const qint64 users = 3000000, remote = 15000000;  // 60 s, 5 min
    struct Case {
        const char* name;
        bool closeScreen;
    };
    const Case cases[] = {
        {"its screen closed, then Lumora started again", true},
        {"Lumora started again with its screen open", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user's choice, as the settings pages store it.
        app->getSema()->setSequenceMode(SemaEnum::SEQUENCE_MODE_MANUAL);
        app->setRepetitionTimeIndex(0);
        app->setRepetitionTime1(users);
        ASSERT_FALSE(app->getIsInTimingMenu());

        EXPECT_EQ(run("SetCurrentSequenceId", array(R"([{"SequenceId":"FB5BC35B-EAF3-4E19-BB64-F5387B230522"}])")),
                  QStringList());
        EXPECT_EQ(run("SetStartSequence",
                      array(R"([{"SequenceMode":1,"StartTime":"12:00:00","RepetitionTime":"00:05:00"}])")),
                  QStringList());
        EXPECT_TRUE(rt::waitFor([&] { return app->getRepetitionTime1() == remote; }, 5000));
        EXPECT_EQ(app->getSema()->getSequenceMode(), SemaEnum::SEQUENCE_MODE_AUTO);
        if (c.closeScreen) {
            EXPECT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
            EXPECT_FALSE(app->getIsInTimingMenu());
            EXPECT_EQ(app->getSema()->getSequenceMode(), SemaEnum::SEQUENCE_MODE_MANUAL);
            EXPECT_EQ(app->getRepetitionTime1(), users);
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            stopApp();
            startApp();
            EXPECT_EQ(app->getSema()->getSequenceMode(), SemaEnum::SEQUENCE_MODE_MANUAL);
            EXPECT_EQ(app->getRepetitionTime1(), users);
        }
    }
}

// A refused command changes nothing, whatever runs: every value of a remote
// start is checked before anything changes, so the run in hand, the
// sequence selected, the light's picture, the output armed for the zero, the
// screen and the status stay as they were; a selection or a list that is
// not there likewise. Each refusal from each state: nothing running, a
// manual run armed, an auto-start list waiting for its entry, a list in the
// countdown of its entry.
TEST_F(RemoteTargetsTest, ARefusedCommandChangesNothingWhateverRuns)
{
    Sema* sema = app->getSema();
    const char* alpine = "FB5BC35B-EAF3-4E19-BB64-F5387B230522";
    // Ten minutes of countdown: an entry five minutes ahead is in its run.
    ASSERT_EQ(run("SetSequence", array(R"([{"SequenceId":"long","SequenceName":"Long","Sequence":[
                                              {"Time":-600,"Color":2,"Sound":2},{"Time":0,"Color":4,"Sound":3},
                                              {"Time":2,"Color":1,"Sound":0}]}])")),
              QStringList());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime hour = now.addSecs(3600);
    auto time = [](const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); };
    auto date = [](const QDateTime& t) { return t.toString(QStringLiteral("dd/MM/yy")); };
    auto list = [&](const char* id, const QList<QPair<int, QDateTime>>& entries) {
        QJsonArray items;
        for (const auto& e : entries)
            items.append(QJsonObject{{"BibNumber", e.first}, {"Time", time(e.second)}, {"Date", date(e.second)}});
        return QJsonArray{QJsonObject{{"StartingListId", id}, {"StartingListName", id}, {"StartingList", items}}};
    };
    ASSERT_EQ(run("SetStartingList", list("ahead", {{41, now.addSecs(300)}, {42, now.addSecs(900)}})), QStringList());
    ASSERT_EQ(run("SetStartingList", list("past", {{1, now.addSecs(-3600)}})), QStringList());
    auto object = [](const QJsonObject& o) { return QJsonArray{o}; };
    auto current = [&](const char* id) {
        ASSERT_EQ(run("SetCurrentStartingListId", object({{"StartingListId", id}})), QStringList());
    };
    auto start = [&](const QJsonObject& o) { ASSERT_EQ(run("SetStartSequence", object(o)), QStringList()); };

    struct State {
        const char* name;
        std::function<void()> setUp;
        bool runs;
    };
    const std::vector<State> states = {
        {"nothing running",
         [&] {
             current("past");
             ASSERT_EQ(run("SetCurrentSequenceId", object({{"SequenceId", alpine}})), QStringList());
             ASSERT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
         },
         false},
        {"a manual run",
         [&] {
             current("past");
             start({{"SequenceMode", 0}, {"SequenceId", alpine}, {"StartTime", time(hour)}, {"StartDate", date(hour)},
                    {"BibNumber", 30}});
         },
         true},
        {"an auto-start list waiting",
         [&] {
             current("ahead");
             start({{"SequenceMode", 2}, {"SequenceId", alpine}});
         },
         true},
        {"a list running",
         [&] {
             current("ahead");
             start({{"SequenceMode", 2}, {"SequenceId", "long"}});
             ASSERT_EQ(sema->currentColor, SemaEnum::SEMA_COLOR_RED) << "the entry's countdown is not on";
         },
         true},
    };

    // What the links are sent: the status message is read from there.
    QMutex sentMutex;
    QList<QByteArray> sent;
    app->getSerial()->setWriter([&](SerialEnum::SerialType, quint32, const QByteArray& bytes) {
        QMutexLocker lock(&sentMutex);
        sent.append(bytes);
    });
    auto statusOfTheRun = [&] {
        {
            QMutexLocker lock(&sentMutex);
            sent.clear();
        }
        sema->sendStatus(true);
        QMutexLocker lock(&sentMutex);
        for (const QByteArray& bytes : sent) {
            QString type, section, id;
            QJsonArray data;
            if (!Utils::parseJsonData(QString::fromUtf8(bytes.mid(1, bytes.size() - 2)), type, section, id, data) ||
                section != QLatin1String("Status"))
                continue;
            const QJsonObject all = data.first().toObject();
            QJsonObject runKeys;
            for (const char* key : {"IsActive", "IsRunning", "BibNumber", "YellowPixelCount", "Color", "Time"})
                if (all.contains(QLatin1String(key)))
                    runKeys.insert(QLatin1String(key), all.value(QLatin1String(key)));
            return QString::fromUtf8(QJsonDocument(runKeys).toJson(QJsonDocument::Compact));
        }
        return QStringLiteral("no status");
    };
    auto picture = [&] {
        const Sema* s = sema;
        const auto armed = app->getSynchroOutput()->synchroAtTime();
        return QStringList{
            QStringLiteral("run %1, off %2, next start %3, bib %4")
                .arg(s->getSequenceStatus())
                .arg(s->getIsOff())
                .arg(s->getNextStartTime(), s->getBibNumber()),
            QStringLiteral("sequence %1 %2 of %3 steps, mode %4")
                .arg(s->getCurrentSequenceId(), s->getCurrentSequenceName())
                .arg(s->intervalCount(SemaEnum::SEMA_SEQUENCE_CUSTOM))
                .arg(s->getSequenceMode()),
            QStringLiteral("times %1 %2 %3, list %4")
                .arg(s->getStartTime().toString(), s->getStartDate().toString(), s->getRepetitionTime().toString(),
                     s->getCurrentStartingListId()),
            QStringLiteral("output armed for %1").arg(armed ? QString::number(*armed) : QStringLiteral("nothing")),
            QStringLiteral("documents %1").arg([&] {
                QStringList files;
                const QDir config(FileSystemProxyModel::getInternalPath(dir.filePath(QStringLiteral("media"))));
                for (const QFileInfo& f : config.entryInfoList(QDir::Files, QDir::Name))
                    files << QStringLiteral("%1:%2").arg(f.fileName()).arg(f.size());
                return files.join(QLatin1Char(' '));
            }()),
            QStringLiteral("presets %1 %2 %3, index %4, info %5")
                .arg(app->getRepetitionTime1())
                .arg(app->getRepetitionTime2())
                .arg(app->getRepetitionTime3())
                .arg(app->getRepetitionTimeIndex())
                .arg(s->getInfo()),
            QStringLiteral("timing screen %1").arg(app->getIsInTimingMenu()),
            QStringLiteral("light %1")
                .arg(QString::fromLatin1(
                    QCryptographicHash::hash(app->getDisplayboard()->picture(), QCryptographicHash::Md5).toHex())),
            QStringLiteral("status %1").arg(statusOfTheRun()),
        };
    };

    struct Refusal {
        const char* field;
        const char* section;
        QJsonObject data;
        int error;             // the answer
        int errorWithAList;    // the answer while a list is in hand (0: taken, its run kept)
    };
    const QJsonObject custom{{"SequenceName", "C"}, {"Sequence", QJsonArray{QJsonObject{{"Time", -5}, {"Color", 2}}}}};
    auto with = [](QJsonObject o, const QJsonObject& more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    const std::vector<Refusal> refusals = {
        {"time that is no time", "SetStartSequence", {{"SequenceMode", 0}, {"StartTime", "noon"}}, 3, 3},
        {"date that is no date", "SetStartSequence",
         {{"SequenceMode", 1}, {"StartTime", time(hour)}, {"StartDate", "31/13/26"}, {"RepetitionTime", "00:01:00"}},
         3, 3},
        {"repetition of none", "SetStartSequence",
         {{"SequenceMode", 2}, {"StartTime", time(hour)}, {"StartDate", date(now)}, {"RepetitionTime", "00:00:00"}},
         4, 4},
        {"repetition below the sequence's minimum", "SetStartSequence",
         {{"SequenceMode", 1}, {"SequenceId", alpine}, {"StartTime", time(hour)}, {"StartDate", date(hour)},
          {"RepetitionTime", "00:00:05"}},
         4, 4},
        {"mode", "SetStartSequence", with(custom, {{"SequenceMode", 7}}), 2, 2},
        {"SequenceId", "SetStartSequence", {{"SequenceMode", 0}, {"SequenceId", "nope"}}, 13, 13},
        {"list without an entry ahead", "SetStartSequence", {{"SequenceMode", 2}}, 16, 0},
        {"selection of a sequence that is not there", "SetCurrentSequenceId", {{"SequenceId", "nope"}}, 13, 13},
        {"selection of a list that is not there", "SetCurrentStartingListId", {{"StartingListId", "nope"}}, 18, 18},
        // Values that do not read as their kind, or are out of range, empty
        // or of the wrong type.
        {"a sequence without steps", "SetStartSequence",
         {{"SequenceMode", 2}, {"SequenceName", "X"}, {"Sequence", QJsonArray()}}, 14, 14},
        {"a sequence that is a text", "SetStartSequence",
         {{"SequenceMode", 2}, {"SequenceName", "X"}, {"Sequence", "abc"}}, 14, 14},
        {"a step whose time is text", "SetStartSequence",
         with(custom, {{"SequenceMode", 0}, {"Sequence", QJsonArray{QJsonObject{{"Time", "x"}, {"Color", 2}}}}}), 14,
         14},
        {"a sequence id that is a number", "SetStartSequence", {{"SequenceMode", 2}, {"SequenceId", 5}}, 13, 13},
        {"a start's bib that is no number", "SetStartSequence", {{"SequenceMode", 0}, {"BibNumber", "abc"}}, 16, 16},
        {"a repetition of none in manual mode", "SetStartSequence",
         {{"SequenceMode", 0}, {"RepetitionTime", "00:00:00"}}, 4, 4},
        {"a bib that is no number", "SetBibNumber", {{"BibNumber", "abc"}}, 16, 16},
        {"a bib past the int range", "SetBibNumber", {{"BibNumber", 3e9}}, 16, 16},
        {"a repetition index that is no number", "SetRepetitionTimes", {{"RepetitionTimeIndex", "x"}}, 4, 4},
        {"a repetition index past the last", "SetRepetitionTimes", {{"RepetitionTimeIndex", 3}}, 4, 4},
        {"a preset that is no time", "SetRepetitionTimes",
         {{"RepetitionTime1", "x"}, {"RepetitionTime2", "00:00:45"}}, 4, 4},
        {"a message that is no text", "SetMessage", {{"Message", 5}}, 5, 5},
        {"a show time that is no time", "SetSema", {{"Color", 2}, {"Sound", 1}, {"ShowTime", "noon"}}, 3, 3},
        {"a selection by an id that is a number", "SetCurrentSequenceId", {{"SequenceId", 5}}, 13, 13},
        {"a list chosen by an empty name", "SetCurrentStartingListName", {{"StartingListName", ""}}, 17, 17},
        {"a stored sequence with a step of text", "SetSequence",
         {{"SequenceId", "long"}, {"SequenceName", "Long"}, {"Sequence", QJsonArray{QJsonObject{{"Time", "x"}}}}}, 14,
         14},
    };
    // The second preset in use: an index read as 0 would show.
    app->setRepetitionTimeIndex(1);
    ASSERT_EQ(app->getRepetitionTimeIndex(), 1);
    int screenChanges = 0;
    QObject::connect(app.get(), &Application::showHandleSequenceMenu, app.get(), [&] { ++screenChanges; });
    QObject::connect(app.get(), &Application::hideHandleSequenceMenu, app.get(), [&] { ++screenChanges; });
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.field);
            ASSERT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
            ASSERT_NO_FATAL_FAILURE(state.setUp());
            ASSERT_EQ(sema->getSequenceStatus(), state.runs);
            const QStringList before = picture();
            screenChanges = 0;
            const bool listInHand = sema->getCurrentStartingListId() == QLatin1String("ahead");
            const int error = listInHand ? r.errorWithAList : r.error;
            EXPECT_EQ(run(r.section, object(r.data)),
                      error ? QStringList{QStringLiteral("error %1").arg(error)} : QStringList());
            EXPECT_EQ(picture(), before);
            if (error) {
                EXPECT_EQ(screenChanges, 0) << "a refused command changed the screen";
            }
        }
    }
    app->getSerial()->setWriter({});
}

// The repetition presets are the automatic mode's: choosing another one, or
// changing the one in use, never ends a run that does not repeat (a
// starting list, a manual run armed), which goes on with its zero, its bib
// and its output. An automatic run goes on with the preset chosen.
TEST_F(RemoteTargetsTest, APresetChangeKeepsARunThatDoesNotUseIt)
{
    Sema* sema = app->getSema();
    const char* alpine = "FB5BC35B-EAF3-4E19-BB64-F5387B230522";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto time = [](const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); };
    auto date = [](const QDateTime& t) { return t.toString(QStringLiteral("dd/MM/yy")); };
    QJsonArray items;
    for (int n = 0; n < 2; ++n)
        items.append(QJsonObject{{"BibNumber", 41 + n},
                                 {"Time", time(now.addSecs(300 + 600 * n))},
                                 {"Date", date(now.addSecs(300 + 600 * n))}});
    ASSERT_EQ(run("SetStartingList", QJsonArray{QJsonObject{
                                         {"StartingListId", "ahead"}, {"StartingListName", "ahead"}, {"StartingList", items}}}),
              QStringList());
    ASSERT_EQ(run("SetCurrentSequenceId", QJsonArray{QJsonObject{{"SequenceId", alpine}}}), QStringList());
    app->setRepetitionTimeIndex(0);
    auto theRun = [&] {
        const auto armed = app->getSynchroOutput()->synchroAtTime();
        return QStringLiteral("run %1, off %2, next start %3, bib %4, output %5")
            .arg(sema->getSequenceStatus())
            .arg(sema->getIsOff())
            .arg(sema->getNextStartTime(), sema->getBibNumber(),
                 armed ? QString::number(*armed) : QStringLiteral("nothing"));
    };
    const struct {
        const char* name;
        QJsonObject start;
    } runs[] = {
        {"a starting list", {{"SequenceMode", 2}}},
        {"a manual run armed", {{"SequenceMode", 0}, {"StartTime", time(now.addSecs(3600))},
                                {"StartDate", date(now.addSecs(3600))}, {"BibNumber", 30}}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(run("SetCurrentStartingListId", QJsonArray{QJsonObject{{"StartingListId", "ahead"}}}),
                  QStringList());
        ASSERT_EQ(run("SetStartSequence", QJsonArray{r.start}), QStringList());
        ASSERT_TRUE(sema->getSequenceStatus());
        const QString before = theRun();
        for (const char* data : {R"([{"RepetitionTimeIndex":1}])", R"([{"RepetitionTime2":"00:02:00"}])",
                                 R"([{"RepetitionTimeIndex":2},{"RepetitionTime1":"00:00:45"}])"}) {
            SCOPED_TRACE(data);
            EXPECT_EQ(run("SetRepetitionTimes", array(data)), QStringList());
            EXPECT_EQ(theRun(), before);
        }
        EXPECT_EQ(app->getRepetitionTimeIndex(), 2);
        EXPECT_EQ(app->getRepetitionTime2(), 120 * 50000LL);
        app->setRepetitionTimeIndex(0);
        ASSERT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
    }
    {
        SCOPED_TRACE("an automatic run");
        const QDateTime later = now.addSecs(3600);
        ASSERT_EQ(run("SetStartSequence", QJsonArray{QJsonObject{{"SequenceMode", 1},
                                                                  {"StartTime", time(later)},
                                                                  {"StartDate", date(later)},
                                                                  {"RepetitionTime", "00:01:00"}}}),
                  QStringList());
        EXPECT_EQ(run("SetRepetitionTimes", array(R"([{"RepetitionTimeIndex":2}])")), QStringList());
        EXPECT_TRUE(sema->getSequenceStatus());
        EXPECT_FALSE(sema->getIsOff());
        EXPECT_EQ(sema->getRepetitionTime().toLongLong(), app->getRepetitionTime3());
        ASSERT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
    }
}

// A display board runs no sequence: a remote start says why it starts
// nothing (error 14), whatever it asks for, and changes nothing, neither the
// selection nor the screen. Back to the countdown, the same start runs.
TEST_F(RemoteTargetsTest, ADisplayBoardSaysWhyAStartStartsNothing)
{
    Sema* sema = app->getSema();
    const char* alpine = R"([{"SequenceMode":0,"SequenceId":"FB5BC35B-EAF3-4E19-BB64-F5387B230522"}])";
    app->setDisplayboardMode(1);
    const QString selected = sema->getCurrentSequenceId();
    int screenChanges = 0;
    QObject::connect(app.get(), &Application::showHandleSequenceMenu, app.get(), [&] { ++screenChanges; });
    for (const char* data : {alpine, R"([{"SequenceMode":2}])",
                             R"([{"SequenceMode":1,"StartTime":"12:00:00","RepetitionTime":"00:01:00"}])"}) {
        SCOPED_TRACE(data);
        EXPECT_EQ(run("SetStartSequence", array(data)), QStringList{"error 14"});
        EXPECT_FALSE(sema->getSequenceStatus());
        EXPECT_EQ(sema->getCurrentSequenceId(), selected);
        EXPECT_FALSE(app->getIsInTimingMenu());
        EXPECT_EQ(screenChanges, 0);
    }
    app->setDisplayboardMode(0);
    EXPECT_EQ(run("SetStartSequence", array(alpine)), QStringList());
    EXPECT_TRUE(sema->getSequenceStatus());
    EXPECT_TRUE(app->getIsInTimingMenu());
}

// The document commands read their files on the command thread: the GUI
// thread only puts in what was found, and never waits on a drive.
TEST_F(RemoteTargetsTest, DocumentsAreReadOffTheGuiThread)
{
    EXPECT_EQ(run("SetSequence", array(R"([{"SequenceId":"mine","SequenceName":"Mine","Sequence":[{"Time":-5}]}])")),
              QStringList());
    EXPECT_EQ(run("SetStartingList", array(R"([{"StartingListId":"l1","StartingListName":"Heats",
                                               "StartingList":[{"BibNumber":3,"Time":"10:00:00"}]}])")),
              QStringList());
    QMutex mutex;
    int reads = 0;
    QStringList onGui;
    FileSystemProxyModel::setReadObserverForTests([&](const QString& file) {
        QMutexLocker lock(&mutex);
        ++reads;
        if (QThread::currentThread() == qApp->thread())
            onGui << file;
    });
    const struct {
        const char* section;
        const char* data;
    } commands[] = {
        {"SetCurrentSequenceId", R"([{"SequenceId":"mine"}])"},
        {"SetCurrentSequenceName", R"([{"SequenceName":"Mine"}])"},
        {"SetCurrentStartingListId", R"([{"StartingListId":"l1"}])"},
        {"SetCurrentStartingListName", R"([{"StartingListName":"Heats"}])"},
        {"GetAllSequences", "[]"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.section);
        {
            QMutexLocker lock(&mutex);
            reads = 0;
            onGui.clear();
        }
        const QStringList answers = run(c.section, array(c.data));
        EXPECT_TRUE(answers.isEmpty() || !answers.first().startsWith("error")) << answers.join(' ').toStdString();
        QMutexLocker lock(&mutex);
        EXPECT_GT(reads, 0);
        EXPECT_EQ(onGui, QStringList());
    }
    FileSystemProxyModel::setReadObserverForTests(nullptr);
    EXPECT_EQ(app->getSema()->getCurrentSequenceId(), QStringLiteral("mine"));
    EXPECT_EQ(app->getSema()->getCurrentStartingListName(), QStringLiteral("Heats"));
}

TEST_F(RemoteTargetsTest, SettingsReachTheApplicationAndTheLight)
{
    EXPECT_EQ(run("SetSettings", array(R"([{"Language":5,"DateFormat":1,"OffMode":2,"DisplayboardTimeColor":4}])")),
              QStringList{"error 8"});
    EXPECT_EQ(app->getDateFormat(), 1);
    EXPECT_EQ(app->getDisplayboardTimeColor(), 4);
    const QJsonObject settings = reply("GetSettings");
    EXPECT_EQ(settings.size(), 19);
    EXPECT_EQ(settings.value("DateFormat").toInt(), 1);
    EXPECT_EQ(settings.value("OffMode").toInt(), 2);
    EXPECT_EQ(settings.value("Language").toInt(), app->getCurrentLanguage());
    EXPECT_TRUE(settings.value("IsHighContrast").isBool());
}

TEST_F(RemoteTargetsTest, NetworkCommandsReachHubd)
{
    EXPECT_EQ(run("SetEnableWifi", QJsonArray()), QStringList());
    EXPECT_TRUE(hubd.waitRequests(HubdService::Net, 1));
    EXPECT_TRUE(rt::waitFor([&] { return netRequests(net::Request::kEnableWifi).size() == 1; }, 10000));

    EXPECT_EQ(run("SetNetwork", array(R"([{"SSID":"club","Password":"s3cret-pass"}])")), QStringList());
    ASSERT_TRUE(rt::waitFor([&] { return netRequests(net::Request::kSetWifiNetwork).size() == 1; }, 10000));
    const auto set = netRequests(net::Request::kSetWifiNetwork).front().setwifinetwork();
    EXPECT_EQ(set.ssid(), "club");
    EXPECT_EQ(set.passphrase(), "s3cret-pass");
    EXPECT_EQ(run("SetNetwork", array(R"([{"Password":"x"}])")), QStringList{"error 7"});

    EXPECT_EQ(run("SetWiFiSettings", array(R"([{"Address":"192.168.001.010","NetMask":"255.255.255.0"}])")),
              QStringList());
    auto applied = netRequests(net::Request::kSetNetworkInterfaceIPCfg);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].setnetworkinterfaceipcfg().name(), "wlan0");
    EXPECT_EQ(applied[0].setnetworkinterfaceipcfg().config().ip_address(), "192.168.1.10");
    EXPECT_EQ(applied[0].setnetworkinterfaceipcfg().config().netmask(), "255.255.255.0");
    // A malformed address reaches nothing.
    EXPECT_EQ(run("SetEthernetSettings", array(R"([{"Address":"10.0.0","NetMask":"255.0.0.0"}])")),
              QStringList{"error 44"});
    EXPECT_EQ(netRequests(net::Request::kSetNetworkInterfaceIPCfg).size(), 1u);

    // The scan and the state as hubd reports them; the passphrase stored
    // for a network stays on the device.
    SystemHw* hw = app->getSystemHw();
    hw->setWifiPassword(QStringLiteral("club"), QStringLiteral("s3cret-pass"));
    net::EventWifiScanResultChanged scan;
    auto* club = scan.add_list();
    club->set_ssid("club");
    club->set_signallevel(70);
    club->set_selected(true);
    auto* cafe = scan.add_list();
    cafe->set_ssid("cafe");
    cafe->set_signallevel(45);
    hw->onEventWifiScanResults(scan);
    net::EventWifiStatusChanged state;
    state.mutable_status()->set_connstatus(net::CONNECTED);
    state.mutable_status()->mutable_network()->set_signallevel(70);
    hw->onEventWifiStatus(state);
    // The selected network's state comes from hubd on the facade's worker.
    ASSERT_TRUE(rt::waitFor([&] { return hw->hubdSettled(); }, 10000));
    const QStringList listed = run("GetNetworkList", QJsonArray());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_FALSE(listed.first().contains(QLatin1String("s3cret")));
    const QJsonArray networks = QJsonDocument::fromJson(listed.first().toUtf8()).object().value("NetworkList").toArray();
    ASSERT_EQ(networks.size(), 2);
    EXPECT_EQ(QJsonDocument(networks[0].toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"BSSID":"","Quality":"Very good","SSID":"club","Selected":true,"SignalLevel":70})"));
    EXPECT_EQ(QJsonDocument(networks[1].toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"BSSID":"","Quality":"Not Good","SSID":"cafe","Selected":false,"SignalLevel":45})"));
    const QJsonObject wifi = reply("GetWifiSettings");
    EXPECT_EQ(wifi.value("StatusCode").toInt(), int(net::CONNECTED));
    EXPECT_EQ(wifi.value("SignalLevel").toInt(), 70);
    EXPECT_FALSE(wifi.value("Status").toString().isEmpty());

    const QJsonObject eth = reply("GetEthernetSettings");
    EXPECT_EQ(eth.value("Address").toString(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(eth.value("NetMask").toString(), QStringLiteral("255.255.0.0"));
    EXPECT_FALSE(eth.contains("Status"));
}

// A computer starts its stored sequence while a tablet selects another one:
// the tablet's selection, acknowledged at once, waits until the start is
// done (however long the sequence screen takes to open), and the run is of
// the computer's sequence; the tablet's selection comes after it.
TEST_F(RemoteTargetsTest, ARemoteStartRunsTheSequenceItSelected)
{
    Sema* sema = app->getSema();
    const char* alpine = "FB5BC35B-EAF3-4E19-BB64-F5387B230522";
    EXPECT_EQ(run("SetSequence", array(R"([{"SequenceId":"mine","SequenceName":"Mine",
                                           "Sequence":[{"Time":-5,"Color":1},{"Time":0,"Color":2,"Sound":1}]}])")),
              QStringList());
    // The screen closed: the start opens it and waits for it.
    EXPECT_EQ(run("SetStopSequence", QJsonArray()), QStringList());
    ASSERT_FALSE(app->getIsInTimingMenu());
    QStringList started;
    QObject::connect(sema, &Sema::sequenceStatusChanged, app.get(), [&] {
        if (sema->getSequenceStatus())
            started << sema->getCurrentSequenceId();
    }, Qt::DirectConnection);

    CommandThread links(app->getSerial());
    holdScreen = true;
    links.send(SerialEnum::SERVER_TCP, 31,
               CommandThread::json("SetStartSequence", "a1", R"([{"SequenceId":"mine","SequenceMode":0}])"));
    ASSERT_TRUE(rt::waitFor([&] { return screenAsked == 1; }, 10000));
    EXPECT_EQ(sema->getCurrentSequenceId(), QStringLiteral("mine"));
    links.send(SerialEnum::BLUETOOTH, 41,
               CommandThread::json("SetCurrentSequenceId", "b1",
                                   QByteArray("[{\"SequenceId\":\"") + alpine + "\"}]"));
    // The tablet's selection waits for the computer's start to let go.
    ASSERT_TRUE(rt::waitFor(
        [&] { return links.on(41) == QStringList{"ack b1"} && links.interpreter.lockWaits() == 1; }, 10000));
    EXPECT_EQ(sema->getCurrentSequenceId(), QStringLiteral("mine"))
        << "the tablet's selection came between the computer's selection and its start";

    holdScreen = false;
    openScreen();
    ASSERT_TRUE(rt::waitFor([&] { return links.on(31) == QStringList{"ack a1"} && !started.isEmpty(); }, 10000));
    // The tablet's selection after the start: the run it ended was the
    // computer's.
    ASSERT_TRUE(rt::waitFor([&] { return sema->getCurrentSequenceId() == QLatin1String(alpine); }, 10000));
    EXPECT_EQ(started, QStringList{"mine"});
    // The selection's screen calls done, the GUI thread serving them.
    EXPECT_TRUE(rt::waitFor([&] { return links.interpreter.waitForWorker(0); }, 10000));
    EXPECT_EQ(links.on(41), QStringList{"ack b1"});
}

// Commands and frames that wait for a daemon or a drive hold only their own
// link: while hubd, a USB drive or chronod sits on its answer, another
// computer is served at once, its own commands that wait for another peer
// among them, and the waiting link's frames take effect and are answered in
// the order they came once the answer is there (a tablet's status asked
// right after its clock shift says the shift was applied).
TEST_F(RemoteTargetsTest, WaitingFramesHoldOnlyTheirLink)
{
    // Longer than any wait below: a thread waiting for the answer is not
    // freed by its client's time-out.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    QDir media(dir.filePath(QStringLiteral("media")));
    ASSERT_TRUE(media.mkpath(QStringLiteral("usbhd-sda1")));
    {
        QFile usb(media.filePath(QStringLiteral("usbhd-sda1/usb.json")));
        ASSERT_TRUE(usb.open(QIODevice::WriteOnly));
        usb.write(R"({"SequenceId":"usb1","SequenceName":"Usb","Sequence":[{"Time":-5,"Color":1}]})");
    }
    // The wireless peer's device record, as its connection leaves it.
    app->getBTDevices().modify([](QList<BTDeviceConnected>& list) {
        list.append({QByteArray("00:11:22:33:44:55"), 41, 12345, false});
    });
    // chronod moves the counter through a client of its own per shift.
    const kv8zmq::Address tu = chronodAddress();
    Vt::Korvex::BizHW::TickCounter::instance().setSetter([tu](qint64 abs, qint64 rel, bool useAbs) {
        Vt::Korvex::BizMQ::BizTU(tu, Vt::Korvex::BizMQ::BizMQ::Mode::CallsOnly).setTickTime(abs, rel, useAbs);
        return true;
    });

    // The command thread, on the application's own hooks.
    CommandThread links(app->getSerial());
    auto on = [&](quint32 link) { return links.on(link); };
    auto json = [](const char* section, const char* id, const char* data = "[]") {
        return CommandThread::json(section, id, data);
    };
    auto send = [&](SerialEnum::SerialType kind, quint32 link, const QByteArray& bytes) {
        links.send(kind, link, bytes);
    };

    const QByteArray shift50 = "$00267011" "7F800000" "00" "0000000000000032" "BF\r";
    const QByteArray status = "$000C7010BF\r";
    const QString setReply = QStringLiteral("!000C7011BD\r");
    rt::AnswerGate gate;
    // The peer that holds its answer: "hubd", "drive" or "chronod".
    std::atomic<const char*> holder{""};
    auto holds = [&](const char* peer) { return std::strcmp(holder.load(), peer) == 0; };
    hubd.setHandler(HubdService::Net, [&](const Frames& f) {
        if (holds("hubd"))
            gate.pass();
        return netReply(parseNet(f));
    });
    FileSystemProxyModel::setReadObserverForTests([&](const QString& file) {
        if (holds("drive") && file.contains(QLatin1String("usbhd")))
            gate.pass();
    });
    struct Row {
        const char* holder;
        SerialEnum::SerialType kind;
        quint32 link;
        QList<QByteArray> before;  // handled before the peer holds its answer
        QList<QByteArray> frames;
        QStringList whileHeld;
        QStringList after;
        // Another computer's commands, answered while the first link waits.
        QList<QByteArray> other;
        QStringList otherAnswers;  // "ack ID" or the reply's section
    };
    const QList<Row> rows = {
        {"hubd", SerialEnum::SERVER_TCP, 31, {},
         {json("GetEthernetSettings", "e1"), json("GetVersionNumber", "e2")},
         {"ack e1"},
         {"ack e1", R"(GetEthernetSettings {"Address":"10.1.2.3","Mode":"static","NetMask":"255.255.0.0"})",
          "ack e2", R"(GetVersionNumber {"VersionNumber":"1.2.34"})"},
         {json("GetAllSequences", "o1"), json("GetSerialNumber", "o2")},
         {"ack o1", "GetAllSequences", "ack o2", "GetSerialNumber"}},
        {"drive", SerialEnum::SERVER_TCP, 33, {},
         {json("SetCurrentSequenceId", "d1", R"([{"SequenceId":"usb1"}])"), json("GetCurrentSequenceId", "d2")},
         {"ack d1"},
         {"ack d1", "ack d2", R"(GetCurrentSequenceId {"SequenceId":"usb1"})"},
         {json("GetEthernetSettings", "o1"), json("GetSerialNumber", "o2")},
         {"ack o1", "GetEthernetSettings", "ack o2", "GetSerialNumber"}},
        {"chronod", SerialEnum::BLUETOOTH, 41, {"$0016701180000000019D\r"},
         {shift50, status},
         {setReply},
         {setReply, setReply, QString::fromLatin1(links::sync::statusReply(true, 12345, true).c_str())},
         {json("GetEthernetSettings", "o1"), json("GetAllSequences", "o2"), json("GetSerialNumber", "o3")},
         {"ack o1", "GetEthernetSettings", "ack o2", "GetAllSequences", "ack o3", "GetSerialNumber"}},
    };
    // The other computer's answers: acknowledgements and the sections replied.
    auto answers = [&](quint32 link) {
        QStringList out;
        for (const QString& line : on(link))
            out << (line.startsWith(QLatin1String("ack ")) ? line : line.section(QLatin1Char(' '), 0, 0));
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.holder);
        for (const QByteArray& frame : row.before)
            send(row.kind, row.link, frame);
        ASSERT_TRUE(rt::waitFor([&] { return on(row.link).size() == row.before.size(); }, 10000));

        gate.close();
        holder = row.holder;
        if (holds("chronod"))
            chronod.hold();

        for (const QByteArray& frame : row.frames)
            send(row.kind, row.link, frame);
        ASSERT_TRUE(rt::waitFor([&] { return gate.holding() > 0 || chronod.waiting() > 0; }, 10000));
        // Another computer is served meanwhile.
        for (const QByteArray& frame : row.other)
            send(SerialEnum::SERVER_TCP, 32, frame);
        EXPECT_TRUE(rt::waitFor([&] { return answers(32).size() >= row.otherAnswers.size(); }, 10000))
            << "the other computer waited";
        EXPECT_EQ(answers(32), row.otherAnswers);
        EXPECT_EQ(on(row.link), row.whileHeld);

        holder = "";
        gate.open();
        chronod.release();
        EXPECT_TRUE(rt::waitFor([&] { return on(row.link).size() == row.after.size(); }, 20000));
        EXPECT_EQ(on(row.link), row.after);
        links.clear();
    }
    // The shift's follow-ups: the difference counts as applied, the device
    // as synchronised, the tablet as the one that synchronised it.
    EXPECT_TRUE(rt::waitFor([&] { return app->getBtSetSyncDiffTimeExecuted(); }, 10000));
    EXPECT_TRUE(app->getIsSynchronized());
    EXPECT_TRUE(app->getBTDevices().snapshot().first().isUsedForSync);
    const auto shifts = chronod.requestsNamed("SetTickTime");
    ASSERT_EQ(shifts.size(), 1u);
    TuMessages::SetTickTime shift;
    shift.ParseFromString(shifts.front().payload);
    EXPECT_EQ(shift.relative_ticks(), 50);

    // The program stops while two links wait for hubd (it holds one's
    // address settings and has the other's queued behind them in the
    // facade): the stop cuts both waits short, and the interpreter's
    // workers end without the answers.
    gate.close();
    holder = "hubd";
    send(SerialEnum::SERVER_TCP, 51, json("GetEthernetSettings", "s1"));
    send(SerialEnum::SERVER_TCP, 52, json("SetEthernetSettings", "s2", R"([{"Address":"10.0.0.9"}])"));
    ASSERT_TRUE(rt::waitFor([&] { return gate.holding() == 1 && on(52).size() == 1; }, 10000));
    EXPECT_TRUE(rt::returnsWhileHeld(
        [&] {
            // As the program's stop does it.
            app->getSystemHw()->abortDaemonCalls();
            links.stop();
            EXPECT_TRUE(links.interpreter.waitForWorker(60000));
        },
        [&] { gate.open(); }));
    holder = "";
    gate.open();
    FileSystemProxyModel::setReadObserverForTests(nullptr);
    Vt::Korvex::BizHW::TickCounter::instance().setSetter({});
}

// A computer lists all sequences over a slow USB drive; meanwhile a tablet
// selects and starts sequences the device holds (stored, built in, or on
// the drive and listed before), by id and by name: each takes effect while
// the drive is still read, none reads it. A sequence of the drive not
// listed before is looked up there once the list is done.
TEST_F(RemoteTargetsTest, ASequenceTheDeviceHoldsIsSelectedWhileAnotherLinkReadsTheDrive)
{
    Sema* sema = app->getSema();
    const QString alpine = QStringLiteral("FB5BC35B-EAF3-4E19-BB64-F5387B230522");
    EXPECT_EQ(run("SetSequence", array(R"([{"SequenceId":"mine","SequenceName":"Mine",
                                           "Sequence":[{"Time":-5,"Color":1},{"Time":0,"Color":2,"Sound":1}]}])")),
              QStringList());
    QDir media(dir.filePath(QStringLiteral("media")));
    ASSERT_TRUE(media.mkpath(QStringLiteral("usbhd-sda1")));
    auto onDrive = [&](const char* file, const char* id, const char* name) {
        QFile f(media.filePath(QStringLiteral("usbhd-sda1/") + QLatin1String(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"SequenceId", id},
                                          {"SequenceName", name},
                                          {"Sequence", QJsonArray{QJsonObject{{"Time", -3}, {"Color", 1}}}}})
                    .toJson());
    };
    onDrive("a.json", "usb1", "Usb One");
    // Listed once: the device holds the drive's sequence from then on.
    EXPECT_EQ(reply("GetAllSequences").value("Sequences").toArray().size(), 8);
    onDrive("b.json", "usb2", "Usb Two");

    rt::AnswerGate gate;
    std::atomic<bool> slowDrive{true};
    FileSystemProxyModel::setReadObserverForTests([&](const QString& file) {
        if (slowDrive && file.contains(QLatin1String("usbhd")))
            gate.pass();
    });
    gate.close();
    CommandThread links(app->getSerial());
    links.send(SerialEnum::SERVER_TCP, 31, CommandThread::json("GetAllSequences", "c1"));
    ASSERT_TRUE(rt::waitFor([&] { return gate.holding() == 1; }, 10000));

    struct Row {
        const char* name;
        QByteArray frame;
        QString selected;  // the sequence then current
        bool started;
    };
    const QList<Row> rows = {
        {"the stored one by id", CommandThread::json("SetCurrentSequenceId", "t1", R"([{"SequenceId":"mine"}])"),
         QStringLiteral("mine"), false},
        {"a listed one by name", CommandThread::json("SetCurrentSequenceName", "t2", R"([{"SequenceName":"Usb One"}])"),
         QStringLiteral("usb1"), false},
        {"a start of the stored one",
         CommandThread::json("SetStartSequence", "t3", R"([{"SequenceId":"mine","SequenceMode":0}])"),
         QStringLiteral("mine"), true},
        {"a start of a listed one",
         CommandThread::json("SetStartSequence", "t4", R"([{"SequenceId":"usb1","SequenceMode":0}])"),
         QStringLiteral("usb1"), true},
        {"a start of a built-in one",
         CommandThread::json("SetStartSequence", "t5",
                             QByteArray("[{\"SequenceMode\":0,\"SequenceId\":\"") + alpine.toLatin1() + "\"}]"),
         alpine, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        links.send(SerialEnum::BLUETOOTH, 41, row.frame);
        EXPECT_TRUE(rt::waitFor(
            [&] { return sema->getCurrentSequenceId() == row.selected && sema->getSequenceStatus() == row.started; },
            10000))
            << "it waited for the drive: " << sema->getCurrentSequenceId().toStdString();
        EXPECT_EQ(gate.holding(), 1) << "the drive's list is still read";
    }
    // None of them was refused.
    EXPECT_TRUE(rt::waitFor([&] { return links.on(41).size() == rows.size(); }, 10000));
    for (const QString& line : links.on(41))
        EXPECT_TRUE(line.startsWith(QLatin1String("ack "))) << line.toStdString();

    // A sequence not held waits for the drive.
    links.send(SerialEnum::BLUETOOTH, 42, CommandThread::json("SetCurrentSequenceId", "t6", R"([{"SequenceId":"usb2"}])"));
    ASSERT_TRUE(rt::waitFor(
        [&] { return links.on(42) == QStringList{"ack t6"} && links.interpreter.lockWaits() == 1; }, 10000));
    EXPECT_NE(sema->getCurrentSequenceId(), QLatin1String("usb2"));
    slowDrive = false;
    gate.open();
    EXPECT_TRUE(rt::waitFor([&] { return sema->getCurrentSequenceId() == QLatin1String("usb2"); }, 10000));
    EXPECT_TRUE(rt::waitFor([&] { return links.on(31).size() == 2; }, 10000));
    ASSERT_EQ(links.on(31).size(), 2);
    EXPECT_TRUE(links.on(31).at(1).startsWith(QLatin1String("GetAllSequences "))) << links.on(31).at(1).toStdString();
    EXPECT_TRUE(rt::waitFor([&] { return links.interpreter.waitForWorker(0); }, 10000));
    FileSystemProxyModel::setReadObserverForTests(nullptr);
}

// The program stops while a computer's list of all sequences reads a slow
// drive, a document at a time: the stop cuts the read short instead of
// waiting for the drive's every document, and the list cut short is not
// answered.
TEST_F(RemoteTargetsTest, TheStopCutsAListOverASlowDriveShort)
{
    QDir media(dir.filePath(QStringLiteral("media")));
    ASSERT_TRUE(media.mkpath(QStringLiteral("usbhd-sda1")));
    {
        QFile doc(media.filePath(QStringLiteral("doc.data")));
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write(R"({"SequenceId":"d","SequenceName":"D","Sequence":[{"Time":-3,"Color":1}]})");
    }
    // A drive of many documents, each slow to read: minutes of reading.
    const int documents = 4000;
    for (int i = 0; i < documents; ++i)
        ASSERT_TRUE(QFile::link(QStringLiteral("../doc.data"),
                                media.filePath(QStringLiteral("usbhd-sda1/doc%1.json").arg(i, 4, 10, QLatin1Char('0')))));
    std::atomic<bool> slowDrive{true};
    std::atomic<int> read{0};
    FileSystemProxyModel::setReadObserverForTests([&](const QString& file) {
        if (!file.contains(QLatin1String("usbhd")))
            return;
        ++read;
        if (slowDrive)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    CommandThread links(app->getSerial());
    links.send(SerialEnum::SERVER_TCP, 31, CommandThread::json("GetAllSequences", "c1"));
    ASSERT_TRUE(rt::waitFor([&] { return read.load() > 0; }, 10000));
    EXPECT_TRUE(rt::returnsWhileHeld(
        [&] {
            // As the program's stop does it.
            FileSystemProxyModel::stopReading();
            links.stop();
            EXPECT_TRUE(links.interpreter.waitForWorker(60000));
        },
        [&] { slowDrive = false; }));
    std::printf("[ stop     ] %d of %d documents read before the stop ended the list\n", read.load(), documents);
    EXPECT_LT(read.load(), documents);
    // The writes queued meanwhile go out, and a text queued behind them
    // from another thread marks their end: no list among them.
    std::thread([&] {
        app->getSerial()->serialOutText(SerialInfoType{31, SerialEnum::SERVER_TCP}, QStringLiteral("mark"));
    }).join();
    EXPECT_TRUE(rt::waitFor([&] { return links.on(31).contains(QStringLiteral("mark")); }, 10000));
    EXPECT_EQ(links.on(31), (QStringList{"ack c1", "mark"}));
    FileSystemProxyModel::setReadObserverForTests(nullptr);
    FileSystemProxyModel::stopReading(false);
}

TEST_F(RemoteTargetsTest, GpsAndCalibrationReachChronodAndNavd)
{
    app->getGps()->init();
    app->getGps()->waitForSetup();
    EXPECT_FALSE(reply("GetGPSEnabled").value("IsEnabled").toBool());
    // One at a time, each reaching chronod in turn.
    const char* const commands[] = {"SetStartOscillatorCalibration", "SetStartTestOscillatorCalibration",
                                    "SetStopOscillatorCalibration"};
    for (size_t i = 0; i < std::size(commands); ++i) {
        EXPECT_EQ(run(commands[i], QJsonArray()), QStringList());
        EXPECT_TRUE(rt::waitFor([&] { return chronodSimpleRequests().size() >= i + 1; }, 10000)) << commands[i];
    }
    EXPECT_EQ(chronodSimpleRequests(),
              (std::vector<int>{TuMessages::EXEC_CALIBRATION,
                                                             TuMessages::CHECK_CALIBRATION,
                                                             TuMessages::STOP_CALIBRATION}));

    EXPECT_EQ(run("SetGPSSyncMode", array(R"([{"GPSSyncMode":2}])")), QStringList());
    EXPECT_TRUE(rt::waitFor([&] { return app->getGps()->getSyncMode() == 2; }, 10000));
    auto lastSyncMode = [&] {
        const auto syncs = chronod.requestsNamed("GPSSetSync");
        TuMessages::GPSSetSync sync;
        if (!syncs.empty())
            sync.ParseFromString(syncs.back().payload);
        return syncs.empty() ? -1 : int(sync.mode());
    };
    EXPECT_TRUE(rt::waitFor([&] { return lastSyncMode() == TuMessages::GPS_SYNC_MODE_CONTINUOUS; }, 10000));
    EXPECT_EQ(reply("GetGPSSyncMode").value("GPSSyncMode").toInt(), 2);

    // The receiver is in use while a synchronisation mode is.
    EXPECT_TRUE(reply("GetGPSEnabled").value("IsEnabled").toBool());
    EXPECT_EQ(run("SetGPSSyncMode", array(R"([{"GPSSyncMode":3}])")), QStringList{"error 47"});
    EXPECT_EQ(app->getGps()->getSyncMode(), 2);
}

TEST_F(RemoteTargetsTest, RecoveryRestartReachesVoltdThroughTheFacade)
{
    EXPECT_EQ(run("BootToRecoveryMode", QJsonArray(), "Sema"), QStringList());
    EXPECT_EQ(run("BootToRecoveryMode", QJsonArray(), "System"), QStringList());
    // Another request of the facade's, queued to voltd behind them, marks
    // their end: the restart asked once, by the system command.
    SystemHw* sys = app->getSystemHw();
    const bool enable = !sys->getIsRechargeEnabled();
    sys->setIsRechargeEnabled(enable);
    const auto recharge =
        enable ? PowerMessages::PmSystem::PMSYS_ENABLE_CHARGING : PowerMessages::PmSystem::PMSYS_SUSPEND_CHARGING;
    EXPECT_TRUE(rt::waitFor(
        [&] {
            const auto requests = voltd->pmSystemRequests();
            return std::find(requests.begin(), requests.end(), recharge) != requests.end();
        },
        10000));
    EXPECT_EQ(voltd->pmSystemRequests(),
              (std::vector<PowerMessages::PmSystem::PmSystemMode>{PowerMessages::PmSystem::PMSYS_RESTART_TO_SDCARD,
                                                                   recharge}));
}

}  // namespace
