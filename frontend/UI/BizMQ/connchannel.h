// The user interface's end of one hubd data channel: data packets toward
// the interfaces routed to the channel, and theirs back, tagged by link id.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

#include "hubd_intf.pb.h"
#include "hubd_router.pb.h"
#include "nzmqt.h"

class QEventLoop;

namespace Vt::Korvex::BizMQ {

class ConnChannel : public QObject {
    Q_OBJECT

public:
    // Wait for an answer per connection-check attempt.
    static constexpr int DEFAULT_CHECK_PERIOD_MS = 1000;
    // Time-out of the check that connectChannel and the first write run.
    static constexpr int CONNECT_TIMEOUT_MS = 10000;

    ConnChannel(const protoHubd::router::Channel& channel, const QString& host, QObject* parent = nullptr,
                int checkPeriodMs = DEFAULT_CHECK_PERIOD_MS);
    ~ConnChannel() override;

    void connectChannel();
    // One attempt per whole second of timeoutMs plus one, each waiting
    // checkPeriodMs for any interface's answer. The result becomes the
    // connected state: after a failed check writes check again and report
    // failure instead of vanishing.
    bool awaitConnection(int timeoutMs);
    void write(const std::string& payload, uint32_t linkID);
    void write(const QByteArray& payload, uint32_t linkID);

    bool isConnected() const { return connected; }

signals:
    void onDataRx(uint32_t linkID, protoHubd::intf::DataPacket receivedMsg);
    void onConnCheck();

private:
    enum class CheckResult { Answered, NoAnswer, Deleted };
    CheckResult runCheck(int timeoutMs);
    void ensureConnected();
    void messageReceived(const QList<QByteArray>& message);
    void receive(const QList<QByteArray>& message);

    nzmqt::ZMQContext* ctx = nullptr;
    nzmqt::ZMQSocket* sockPub = nullptr;
    nzmqt::ZMQSocket* sockSub = nullptr;
    bool connected = false;

    int m_checkPeriodMs;
    QString m_name;
    // Set while a check's nested event loop runs; cleared by the destructor
    // so that the loop ends and the check returns without touching us.
    QEventLoop* m_checkLoop = nullptr;
    bool* m_deletedFlag = nullptr;
    // Set while a received message is handed to receivers.
    bool m_inReceive = false;
};

}  // namespace Vt::Korvex::BizMQ

Q_DECLARE_METATYPE(protoHubd::intf::DataPacket)
