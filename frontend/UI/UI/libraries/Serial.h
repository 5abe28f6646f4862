// The user interface's side of the remote links: hubd's data channels for
// the USB gadget port, the TCP server, the Bluetooth serial ports and the
// modem, one receive buffer per link, the queue of links with new bytes
// for the remote command thread, and the texts sent back.
#pragma once

#include "Event.h"
#include "SemaMsg.h"
#include "SerialConstants.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <functional>

#include "hubd_bt.pb.h"
#include "hubd_intf.pb.h"
#include "hubd_router.pb.h"
#include "hubd_usb.pb.h"

namespace Vt {
namespace Korvex {
namespace BizMQ {
class BizConn;
class BizMQ;
class ConnChannel;
}  // namespace BizMQ
namespace UI {

class Serial : public QObject
{
    Q_OBJECT
public:
    // Unread bytes a link may hold; a packet that does not fit is dropped.
    static constexpr int MAX_LINK_BUFFER = 4 * 1024 * 1024;
    // Arrival times kept per link while its bytes wait; later packets join
    // the last part, taken as arrived with the newest of them.
    static constexpr int MAX_LINK_PARTS = 4096;
    static constexpr int SERVER_PORT = 21967;
    static const QString SERVER_ADDRESS;  // "0.0.0.0"
    static const QString SERVER_NAME;     // the name hubd gives that server
    static const QString USB_NAME;        // "serialUSB-OTG"
    static const QString BLUETOOTH_PREFIX;  // "lairdVSP-"
    static const QString MODEM_NAME;      // "GSM-huawei"
    // Without hubd the links wait for it: a short probe, then a retry
    // every RETRY_MS. Once linked, hubd is looked at as often: links it lost
    // (server closed, hubd started again) are opened anew, and a look at the
    // Bluetooth ports or a route that hubd did not answer is done again.
    static constexpr int PROBE_MS = 500;
    static constexpr int RETRY_MS = 5000;
    // While hubd's end of a channel is gone, hubd is looked at this often.
    static constexpr int LOST_RETRY_MS = 250;
    // Writes that cannot go out yet (the links not open or opening anew, a
    // channel not confirmed, hubd gone) are held per link kind, at most so
    // many and so many bytes, and go out in order once the kind's channel
    // is confirmed; a write beyond is dropped, and a log line says so.
    static constexpr int MAX_HELD_WRITES = 256;
    static constexpr int MAX_HELD_BYTES = 2 * 1024 * 1024;

    explicit Serial(QObject* parent = nullptr);
    ~Serial() override;

    // Seams for tests: hubd's host, the probe (true: hubd answers) and the
    // retry period.
    void setProbe(std::function<bool()> probe) { m_probe = std::move(probe); }
    void setRetryMs(int ms) { m_retryMs = ms; }
    // Replaces the channel writes (tests of the command thread); called in
    // the GUI thread with the link kind and the addressed link id.
    using Writer = std::function<void(SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes)>;
    void setWriter(Writer writer) { m_writer = std::move(writer); }
    // Milliseconds of a monotonic clock, read when bytes arrive: the command
    // thread times a frame's bytes by their arrival, not by when it gets to
    // them. Tests set it before any bytes come.
    using Clock = std::function<qint64()>;
    static qint64 monotonicMs();
    void setClock(Clock clock) { m_clock = clock ? std::move(clock) : Clock(monotonicMs); }

    // Opens the channels; without hubd, retries until it answers. hubd's
    // requests (set-up, routes, look-ups) run on the links' worker, their
    // results applied here; channels are checked in the background: the
    // GUI thread never waits for hubd.
    void init();
    bool isLinked() const { return m_linked; }
    // Waits for the worker's jobs in flight (tests, shut-down).
    void waitForSetUp();
    // Any thread, for the program's stop: the worker's request in flight
    // ends at once and no other is made.
    void abortDaemonCalls();
    // The program's orderly stop begins, before anything stops reading or
    // answering (GUI thread; nothing waits). Each channel tells hubd's
    // links that this program leaves: they hold from then on, and what a
    // computer sends meanwhile waits for the next Lumora. What they read
    // before still comes in, and the command thread reads and answers it
    // (`answered`: it has nothing left). Then the channels close once hubd
    // has taken what was written to them, and `done` is called, from the
    // event loop. At most LEAVE_WAIT_MS for the links and the answers (it
    // must end well within the time hubd holds a leaving client's links),
    // then at most the channels' close. The links are not opened again;
    // what is written after the close is dropped and counted at the stop.
    static constexpr int LEAVE_WAIT_MS = 2000;
    static constexpr int LEAVE_TICK_MS = 10;
    void leave(std::function<bool()> answered, std::function<void()> done);
    bool hasLeft() const { return m_leave == Leave::Left; }
    // Tests: the leave's links hold, and it waits for the command thread.
    bool leaveWaitsForAnswers() const { return m_leaveWaits; }
    // A ping on hubd's supervision port; a set stop flag ends the wait.
    static bool probeHubd(const QString& host, int timeoutMs, const std::atomic<bool>* stop = nullptr);

    // Any thread. Writes go out in the GUI thread, in call order.
    void serialOutText(SerialEnum::SerialChannelType mask, quint32 linkId, const QString& text);
    void serialOutText(const SerialInfoType& link, const QString& text);
    void serialOutEvent(const Common::EntityPtr<Common::Event>& event);
    static SerialEnum::SerialChannelType getUARTFromSerialType(SerialEnum::SerialType type);

    // The command thread's side of the buffers. A link holds a buffer only
    // while it has unread bytes: whatever was sent before the link went is
    // still read, and nothing stays behind once it is.
    bool isRxEmpty(const SerialInfoType& link) const;
    bool getDataRx(const SerialInfoType& link, char* out);
    // Takes every unread byte of the link.
    QByteArray takeDataRx(const SerialInfoType& link);
    struct Part {
        qint64 arrivedMs;
        QByteArray bytes;
    };
    // The same, in the parts that arrived at different times, oldest first.
    QVector<Part> takeParts(const SerialInfoType& link);
    // At most maxBytes of them, oldest first; they stay unread until
    // consumed.
    QVector<Part> peekParts(const SerialInfoType& link, int maxBytes) const;
    // The first n unread bytes are read.
    void consume(const SerialInfoType& link, int n);
    // Links that hold a buffer.
    int bufferCount() const;
    bool hasBuffer(quint32 linkId) const;

    SemaMsg<SerialInfoType> semaDataRx;

    // GUI thread.
    BizMQ::BizConn* getBizConn() const { return bizConn; }
    BizMQ::ConnChannel* channel(SerialEnum::SerialType kind) const { return connChannel.value(kind, nullptr); }
    QString interfaceName(SerialEnum::SerialType kind) const { return serialName.value(kind); }
    int heldWrites(SerialEnum::SerialType kind) const { return m_held.value(kind).writes.size(); }

public slots:
    void onUSBDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet);
    void onServerTCPDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet);
    void onBluetoothDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet);
    void onModemDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet);
    void onEventInterfaceRegistered(const protoHubd::router::EventInterfaceRegistered& msg);
    void onEventInterfaceUnregistered(const protoHubd::router::EventInterfaceUnregistered& msg);
    void onEventUSBDeviceAdded(const protoHubd::usb::EvtUSBDeviceAdded& msg);
    void onEventUSBDeviceRemoved(const protoHubd::usb::EvtUSBDeviceRemoved& msg);
    void onEventBTConnected(const protoHubd::bt::EvtDeviceConnected& msg);
    void onEventBTDisconnected(const protoHubd::bt::EvtDeviceDisconnected& msg);
    void checkBTInterface();

signals:
    void isModemHuaweiEnabledChanged();
    // init has opened the channels.
    void linked();

private:
    struct Buffer {
        QByteArray bytes;
        int readPos = 0;
        // Where each part that arrived at a time of its own begins in bytes,
        // and that time.
        QVector<QPair<int, qint64>> parts;
        int unread() const { return bytes.size() - readPos; }
    };

    // What the worker learnt from hubd, and the routes it set.
    struct SetUp {
        bool answered = false;
        QString error;
        QVector<protoHubd::router::Channel> channels;
        protoHubd::router::Interface server;
        bool haveUsb = false;
        protoHubd::router::Interface usb;
        QVector<protoHubd::router::Interface> bluetooth;
    };

    // The Bluetooth serial ports hubd has, and whether asking failed.
    struct Bluetooth {
        QString error;
        QVector<protoHubd::router::Interface> ports;
    };
    // The worker's clients of hubd, cut short by abortDaemonCalls.
    struct HubdCalls;

    // What the links' watch found.
    struct Watch {
        enum State { Stand, Lost, Unknown } state = Unknown;
        QString why;
    };

    // Writes of a link kind that wait for its channel.
    struct Held {
        QVector<QPair<quint32, QByteArray>> writes;
        qint64 bytes = 0;
        int dropped = 0;
    };

    void tryInit();
    bool hubdAnswers() const;
    SetUp askHubd();
    // Whether the open links stand (worker).
    Watch linksLost(const QVector<protoHubd::router::Channel>& channels, const QString& server);
    Bluetooth askBluetooth();
    void reopen(const QString& why);
    void applySetUp(const SetUp& setUp);
    void applyBluetooth(quint64 generation, const Bluetooth& found);
    void routeOnWorker(protoHubd::router::ChannelId id, const protoHubd::router::Interface& interface,
                       const char* function);
    // What failed while hubd did not answer, done again.
    void redoFailed();
    void openLinks(const SetUp& setUp);
    // A channel of hubd's list, checked in the background.
    BizMQ::ConnChannel* openChannel(SerialEnum::SerialType kind, protoHubd::router::ChannelId id);
    // Closes the open channels: each goes once hubd has what was written
    // to it.
    void teardown();
    void closeChannel(BizMQ::ConnChannel* ch);
    void enlist(BizMQ::BizMQ* client);
    void discharge(BizMQ::BizMQ* client);
    void receive(SerialEnum::SerialType kind, quint32 linkId, const protoHubd::intf::DataPacket& packet);
    void write(SerialEnum::SerialChannelType mask, quint32 linkId, const QByteArray& bytes);
    void writeKind(SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes);
    void hold(SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes);
    // What the kind's channel holds goes out, once it is confirmed.
    void flush(SerialEnum::SerialType kind);
    void flushAll();
    // The kind's link is gone: what was held for it goes, with a log line.
    void dropHeld(SerialEnum::SerialType kind, const QString& why);
    // hubd's end of a channel went away.
    void onChannelLost();
    // The leave's steps, on its timer.
    void leaveTick();
    void closeForLeave();
    void setWatchPeriod(int ms);

    BizMQ::BizConn* bizConn = nullptr;
    QMap<SerialEnum::SerialType, BizMQ::ConnChannel*> connChannel;
    // Channels closed, until hubd has what was written to them.
    QVector<QPointer<BizMQ::ConnChannel>> m_closing;
    QMap<SerialEnum::SerialType, QString> serialName;
    protoHubd::router::Interface serverInterface;
    protoHubd::router::Interface serialUSBInterface;
    protoHubd::router::Interface modemInterface;

    // The one lock of the link table and its buffers.
    mutable QMutex linksMutex;
    QHash<quint32, Buffer> buffers;

    bool m_linked = false;
    // A channel lost hubd's end: writes are held until the watch finds the
    // links standing or they are opened anew. Counted, so that a watch
    // begun before the loss says nothing of it.
    bool m_suspect = false;
    quint64 m_losses = 0;
    QMap<SerialEnum::SerialType, Held> m_held;
    // Counts the openings of the links: a worker's result for links since
    // closed is not applied.
    quint64 m_generation = 0;
    // hubd's channels as they were when the links opened.
    QVector<protoHubd::router::Channel> m_channels;
    bool m_waitLogged = false;
    int m_retryMs = RETRY_MS;
    QTimer m_retry;
    std::function<bool()> m_probe;
    Writer m_writer;
    Clock m_clock = monotonicMs;
    // One thread: jobs run in the order they were posted.
    QThreadPool m_setUpWorker;
    std::atomic<bool> m_setUpBusy{false};
    // A look at the Bluetooth ports is posted and not yet begun.
    std::atomic<bool> m_bluetoothQueued{false};
    // Failed for want of hubd's answer, to be done again (GUI thread).
    bool m_bluetoothAgain = false;
    QMap<protoHubd::router::ChannelId, QPair<protoHubd::router::Interface, const char*>> m_routesAgain;
    std::atomic<bool> m_stopping{false};
    // The orderly stop's leave: links leaving, everything answered (the
    // close is queued behind the answers' writes), channels closing, done.
    enum class Leave { No, Leaving, Answered, Closing, Left };
    Leave m_leave = Leave::No;
    std::function<bool()> m_leaveAnswered;
    std::function<void()> m_leaveDone;
    QTimer m_leaveTimer;
    QDeadlineTimer m_leaveDeadline;
    int m_writesAfterLeave = 0;
    bool m_leaveWaits = false;
    QMutex m_callsMutex;
    QVector<BizMQ::BizMQ*> m_calls;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
