/*
 * Two flows meet in this client of chronod. Calls fill a protobuf message and block in sendRPC
 * until the typed reply or a VtException comes back. Events arrive on the subscriber, and
 * messageReceived strips the handler's prefix from the topic, finds the name in a table and emits
 * the matching typed signal. Both flows share the id BIZTU_TOPIC: it is registered at the daemon,
 * begins the subscription, is checked on each queued event and is sent with confirmations, so
 * these uses must stay equal.
 */
#include "biztu.h"

#include <QDebug>

#include <functional>

namespace Vt::Korvex::BizMQ {

namespace {

const std::string BIZTU_TOPIC = "default_handler";

// Gathers the registrations in one function so that a single static initialiser runs them all. A
// new event type needs a line here, a Q_DECLARE_METATYPE in the header, a signal, and a row in the
// table of messageReceived.
int registerMetaTypes() {
    qRegisterMetaType<TuMessages::EventInput>();
    qRegisterMetaType<TuMessages::EventBrisel>();
    qRegisterMetaType<TuMessages::EventRadioSignalQuality>();
    qRegisterMetaType<TuMessages::EventFwUpdate>();
    qRegisterMetaType<TuMessages::EventGPSSync>();
    qRegisterMetaType<TuMessages::EventCalibCheckStatus>();
    qRegisterMetaType<TuMessages::EventCalibCheckResult>();
    qRegisterMetaType<TuMessages::EventCalibCheckError>();
    qRegisterMetaType<TuMessages::EventCalibStatus>();
    qRegisterMetaType<TuMessages::EventCalibResult>();
    qRegisterMetaType<TuMessages::EventCalibError>();
    return qRegisterMetaType<TuMessages::EventBTConnect>();
}
const int kMetaTypes = registerMetaTypes();

// The handler's queued events come as "default_handler.<name>": the dot is
// part of the subscription, so another handler whose id merely begins with
// ours ("default_handler2.") is not received.
QVector<QString> topics() {
    // ZeroMQ matches subscriptions by prefix: "EventCalib" alone lets in the three EventCalibCheck
    // events as well as EventCalibStatus, EventCalibResult and EventCalibError. Other events come
    // in only behind "default_handler.".
    return {QString::fromStdString(BIZTU_TOPIC) + QLatin1Char('.'), QStringLiteral("EventGPSSync"),
            QStringLiteral("EventCalib")};
}

using Dispatch = std::function<void(BizTU*, const QByteArray&)>;

// Wraps a typed signal in a function with one common signature, so that signals of different
// message types fit in one table. The message type is deduced from the signal, hence a row cannot
// pair a signal with the wrong parser.
template <class Msg>
Dispatch row(void (BizTU::*signal)(const Msg&)) {
    return [signal](BizTU* self, const QByteArray& payload) { self->emitSignal<Msg>(payload, signal); };
}

}  // namespace

// Static because the delegating constructor needs the address before there is an object. The host
// is looked up anew on each call, so a later change of the property affects only clients made
// after it.
kv8zmq::Address BizTU::defaultAddress() {
    return kv8zmq::chronodAddress(BizMQ::getMQAddress().toUtf8().toStdString());
}

BizTU::BizTU(QObject* parent) : BizTU(defaultAddress(), parent) {}

BizTU::BizTU(const kv8zmq::Address& address, QObject* parent) : BizMQ(address, topics(), parent) {
    (void)kMetaTypes;
    // Blocks for the reply, within the call time-outs. A failure throws out of the constructor, so
    // no half-registered client is left.
    registerEventHandler(QString::fromStdString(BIZTU_TOPIC));
    try {
        if (socketEvents) connect(socketEvents, &nzmqt::ZMQSocket::messageReceived, this, &BizTU::messageReceived);
    } catch (const zmq::error_t& e) {
        exceptionLogger(e);
    }
}

// Without Mode::Subscribe the base gets an empty topic list and no peer watch. Unlike the
// constructor above, this one makes no call, so it succeeds even while chronod is down.
BizTU::BizTU(const kv8zmq::Address& address, Mode mode, QObject* parent)
    : BizMQ(address, mode == Mode::Subscribe ? topics() : QVector<QString>(), parent, mode == Mode::Subscribe) {
    (void)kMetaTypes;
    try {
        if (socketEvents) connect(socketEvents, &nzmqt::ZMQSocket::messageReceived, this, &BizTU::messageReceived);
    } catch (const zmq::error_t& e) {
        exceptionLogger(e);
    }
}

// The id is free, but topics() and messageReceived know only "default_handler": queued events of a
// handler registered under another id would not reach this client.
TuMessages::RPCSimpleResp BizTU::registerEventHandler(const QString& id) const {
    return guardedCall(__func__, [&] {
        TuMessages::RegisterEventHandler req;
        req.set_id(id.toStdString());
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

TuMessages::RPCSimpleResp BizTU::confirmEvent(uint32_t eventId, bool ack) const {
    return guardedCall(__func__, [&] {
        TuMessages::ConfirmEvent req;
        // The id must be the registered one, so a client registered under another id cannot
        // confirm its events with this method.
        req.set_id(BIZTU_TOPIC);
        req.set_eventid(eventId);
        req.set_ack(ack);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

TuMessages::RPCSimpleResp BizTU::checkCalibration() const {
    return rpcSimpleReq<TuMessages::RPCSimpleResp>(TuMessages::CHECK_CALIBRATION, __func__);
}

TuMessages::RPCSimpleResp BizTU::execCalibration() const {
    return rpcSimpleReq<TuMessages::RPCSimpleResp>(TuMessages::EXEC_CALIBRATION, __func__);
}

TuMessages::RPCSimpleResp BizTU::stopCalibration() const {
    return rpcSimpleReq<TuMessages::RPCSimpleResp>(TuMessages::STOP_CALIBRATION, __func__);
}

// Differs from the calibration commands above in its reply type: parseReply compares the reply's
// name with RespGetCalibration, and an RPCSimpleResp here would throw.
TuMessages::RespGetCalibration BizTU::getCalibration() const {
    return rpcSimpleReq<TuMessages::RespGetCalibration>(TuMessages::GET_CALIBRATION, __func__);
}

TuMessages::RPCSimpleResp BizTU::gpsSetSync(TuMessages::GPSSyncMode mode, int32_t tzOffset) const {
    return guardedCall(__func__, [&] {
        TuMessages::GPSSetSync req;
        req.set_mode(mode);
        req.set_tz_offset(tzOffset);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

// Both tick values are sent whatever the flag says; nothing is chosen or checked on this side.
TuMessages::RPCSimpleResp BizTU::setTickTime(int64_t tickAbsTime, int64_t tickRelValue, bool useAbsValue) const {
    return guardedCall(__func__, [&] {
        TuMessages::SetTickTime req;
        req.set_absolute_ticks(tickAbsTime);
        req.set_relative_ticks(tickRelValue);
        req.set_use_absolute(useAbsValue);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

TuMessages::RPCSimpleResp BizTU::setPIO(uint32_t digio_direction, uint32_t digio_out, uint32_t nios_outputs) const {
    return guardedCall(__func__, [&] {
        TuMessages::SetPIO req;
        req.set_digio_direction(digio_direction);
        req.set_digio_out(digio_out);
        req.set_nios_outputs(nios_outputs);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

// A message type of its own with the same three fields as SetPIO: calling setPIO with zeros sends
// a different request and does not replace this one.
TuMessages::RPCSimpleResp BizTU::clearPIO(uint32_t digio_direction, uint32_t digio_out, uint32_t nios_outputs) const {
    return guardedCall(__func__, [&] {
        TuMessages::ClearPIO req;
        req.set_digio_direction(digio_direction);
        req.set_digio_out(digio_out);
        req.set_nios_outputs(nios_outputs);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

// Eight arguments of one type: all the high limits first, then all the low ones, each group in the
// order aux, stop, lap, start. Swapped arguments compile without a warning, and no check here
// requires low to be below high.
TuMessages::RPCSimpleResp BizTU::setAdcTimingLimits(uint32_t an_aux_high, uint32_t an_stop_high, uint32_t an_lap_high,
                                                    uint32_t an_start_high, uint32_t an_aux_low, uint32_t an_stop_low,
                                                    uint32_t an_lap_low, uint32_t an_start_low) const {
    return guardedCall(__func__, [&] {
        TuMessages::SetAdcTimingLimits req;
        req.set_an_aux_high(an_aux_high);
        req.set_an_stop_high(an_stop_high);
        req.set_an_lap_high(an_lap_high);
        req.set_an_start_high(an_start_high);
        req.set_an_aux_low(an_aux_low);
        req.set_an_stop_low(an_stop_low);
        req.set_an_lap_low(an_lap_low);
        req.set_an_start_low(an_start_low);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

TuMessages::RPCSimpleResp BizTU::setOutputTriggerTime(int64_t ticks) const {
    return guardedCall(__func__, [&] {
        TuMessages::SetOutputTriggerTime req;
        req.set_trigger_time(ticks);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

TuMessages::RPCSimpleResp BizTU::setNoiseFilter(uint16_t start_time, uint16_t lap_time) const {
    return guardedCall(__func__, [&] {
        TuMessages::SetNoiseFilter req;
        // The mask says which times count. For start_time 0 and lap_time 20 only the LAP bit is
        // set, and the times sent are 1 for start and 20 for lap; with both at 0 the mask stays 0.
        uint32_t mask = 0;
        if (start_time != 0) mask |= TuMessages::NOISE_FILTER_MASK_START;
        if (lap_time != 0) mask |= TuMessages::NOISE_FILTER_MASK_LAP;
        req.set_mask(mask);
        req.set_start_evt_filter_time(start_time != 0 ? start_time : 1);
        req.set_lap_evt_filter_time(lap_time != 0 ? lap_time : 1);
        // The aux and stop filters cannot be switched on from here: their times are 0 and no mask
        // bit is set for them.
        req.set_aux_evt_filter_time(0);
        req.set_stop_evt_filter_time(0);
        return sendRPC<TuMessages::RPCSimpleResp, TuMessages::RPCError>(req);
    });
}

void BizTU::messageReceived(const QList<QByteArray>& message) {
    // Built once, at the first message, and shared by all clients; this works because a row takes
    // the client as an argument instead of capturing it.
    static const QVector<QPair<QByteArray, Dispatch>> table = {
        {"EventInput", row(&BizTU::eventInputReceived)},
        {"EventBrisel", row(&BizTU::eventBriselReceived)},
        {"EventRadioSignalQuality", row(&BizTU::eventRadioSignalQualityReceived)},
        {"EventFwUpdate", row(&BizTU::eventFwUpdateReceived)},
        {"EventGPSSync", row(&BizTU::eventGPSSyncReceived)},
        {"EventCalibCheckStatus", row(&BizTU::eventCalibCheckStatusReceived)},
        {"EventCalibCheckResult", row(&BizTU::eventCalibCheckResultReceived)},
        {"EventCalibCheckError", row(&BizTU::eventCalibCheckErrorReceived)},
        {"EventCalibStatus", row(&BizTU::eventCalibStatusReceived)},
        {"EventCalibResult", row(&BizTU::eventCalibResultReceived)},
        {"EventCalibError", row(&BizTU::eventCalibErrorReceived)},
        {"EventBTConnect", row(&BizTU::eventBTConnectReceived)},
    };
    try {
        if (message.size() != 2) throw VtException(QStringLiteral("Malformed message"));
        const QByteArray& topic = message.at(0);
        QByteArray name = topic;
        // For "default_handler.EventInput" the dot is at 15: the left 15 characters are the
        // handler id and the name starts at 16. "EventGPSSync" has no dot (-1) and is used whole.
        const int dot = topic.indexOf('.');
        if (dot >= 0) {
            // Queued events must be our handler's, not those of a handler
            // whose id only begins the same way.
            if (topic.left(dot) != QByteArray::fromStdString(BIZTU_TOPIC))
                throw VtException(QStringLiteral("Unknown topic: ") + peerName(topic));
            name = topic.mid(dot + 1);
        }
        for (const auto& entry : table) {
            // The whole name must match. The "EventCalib" subscription also lets in longer names
            // that have no row, and those end as unknown topics below.
            if (entry.first == name) {
                entry.second(this, message.at(1));
                return;
            }
        }
        // A known event without a signal: it is dropped silently, where the throw below would log
        // an error for each one.
        if (name == "EventKeyboard") return;
        throw VtException(QStringLiteral("Unknown topic: ") + peerName(name));
    } catch (const std::exception& e) {
        // A malformed or unknown event costs one log line and is dropped, so the events after it
        // still get through.
        qCritical("BizTU Events messageReceived(): %s", e.what());
    }
}

}  // namespace Vt::Korvex::BizMQ
