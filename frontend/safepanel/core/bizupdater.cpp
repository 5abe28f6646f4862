/*
 * Turns the updater's two sockets into typed calls and Qt signals. Calls run inside guardedCall:
 * those with a reply go through sendRPC, the other two through sendWithoutReply on socketRPC.
 * Incoming event frames reach messageReceived, which parses them and emits the matching signal. A
 * new event needs an entry in kTopics, a metatype registration and a branch in messageReceived.
 */
#include "bizupdater.h"

#include <QDebug>

#include <string>

namespace Vt::Korvex::BizMQ {

namespace {
// The sum just lets one initializer run all three registrations, which queued connections need to
// carry these types.
const int kMetaTypes = qRegisterMetaType<Updater::EvtStatusChanged>() +
                       qRegisterMetaType<Updater::EvtUpdateInProgress>() +
                       qRegisterMetaType<Updater::EvtUpdateResult>();

const QVector<QString> kTopics = {QStringLiteral("EvtStatusChanged"), QStringLiteral("EvtUpdateInProgress"),
                                  QStringLiteral("EvtUpdateResult")};

template <class Msg>
Msg parseEvent(const QByteArray& topic, const QByteArray& payload) {
    Msg msg;
    // Parsing comes before the emit, so a malformed payload raises no signal. An empty payload
    // yields default values.
    if (!msg.ParseFromArray(payload.constData(), payload.size()))
        throw VtException(QStringLiteral("Malformed message, topic ") + QString::fromLatin1(topic));
    return msg;
}
}  // namespace

// Static, because the delegating constructor needs it before the object exists.
kv8zmq::Address BizUpdater::defaultAddress() {
    return kv8zmq::address(kv8zmq::UPDATER_RPC, kv8zmq::UPDATER_EVT_PUB, getMQAddress().toStdString());
}

BizUpdater::BizUpdater(QObject* parent) : BizUpdater(defaultAddress(), parent) {}

BizUpdater::BizUpdater(const kv8zmq::Address& address, QObject* parent) : BizMQ(address, kTopics, parent) {
    (void)kMetaTypes;
    try {
        // Without an event socket the client still makes calls but receives no events.
        if (socketEvents) connect(socketEvents, &nzmqt::ZMQSocket::messageReceived, this, &BizUpdater::messageReceived);
    } catch (const zmq::error_t& e) {
        exceptionLogger(e);
    }
}

Updater::RespInfoHwSw BizUpdater::getInfoHwSw() const {
    // __func__ is read outside the lambda, where it names the method; inside it would name the
    // call operator.
    return guardedCall(__func__, [&] { return sendRPC<Updater::RespInfoHwSw, Updater::RPCError>(Updater::GetInfoHwSw()); });
}

Updater::RespStatus BizUpdater::getStatus() const {
    return guardedCall(__func__, [&] { return sendRPC<Updater::RespStatus, Updater::RPCError>(Updater::GetStatus()); });
}

template <class Req>
void BizUpdater::sendWithoutReply(const Req& req) const {
    // The type name after its package ("StartUpdate").
    const std::string& full = Req::descriptor()->full_name();
    // "Updater.StartUpdate" has its first dot at 7, so the frame carries "StartUpdate".
    const auto dot = full.find('.');
    const QByteArray name = QByteArray::fromStdString(dot == std::string::npos ? full : full.substr(dot + 1));
    std::string body;
    if (!req.SerializeToString(&body)) throw VtException(QStringLiteral("Malformed request message"));
    const QList<QByteArray> frames{name, QByteArray::fromStdString(body)};
    if (!socketRPC->sendMessage(frames, nzmqt::ZMQSocket::SendFlags()))
        throw VtException(QStringLiteral("RPC send error"));
}

void BizUpdater::startUpdate() const {
    guardedCall(__func__, [&] { sendWithoutReply(Updater::StartUpdate()); });
}

void BizUpdater::requestShutdown() const {
    guardedCall(__func__, [&] { sendWithoutReply(Updater::ShutdownReq()); });
}

void BizUpdater::messageReceived(const QList<QByteArray>& message) {
    // The emits lie inside the try, so an exception from a directly connected slot is logged here
    // too.
    try {
        if (message.size() != 2) throw VtException(QStringLiteral("Malformed message"));
        const QByteArray& topic = message.at(0);
        const QByteArray& payload = message.at(1);
        // The subscription matches by prefix; the topic must match whole.
        if (topic == "EvtStatusChanged")
            emit eventStatusChanged(parseEvent<Updater::EvtStatusChanged>(topic, payload));
        else if (topic == "EvtUpdateInProgress")
            emit eventUpdateInProgress(parseEvent<Updater::EvtUpdateInProgress>(topic, payload));
        else if (topic == "EvtUpdateResult")
            emit eventUpdateResult(parseEvent<Updater::EvtUpdateResult>(topic, payload));
        else
            qWarning("Unhandled BizUpdater event: %s", qUtf8Printable(peerName(topic)));
    } catch (const std::exception& e) {
        qCritical("BizUpdater Events messageReceived(): %s", e.what());
    }
}

}  // namespace Vt::Korvex::BizMQ
