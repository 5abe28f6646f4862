// Client of the timing daemon chronod (requests 6000, events 6001).
#pragma once

#include <QMetaType>

#include <cstdint>

#include "bizmq.h"
#include "timing_unit.pb.h"

// Makes the event types usable in QVariant and queued connections; biztu.cpp registers the same
// list at run time. The macro has to be used outside any namespace.
Q_DECLARE_METATYPE(TuMessages::EventInput)
Q_DECLARE_METATYPE(TuMessages::EventBrisel)
Q_DECLARE_METATYPE(TuMessages::EventRadioSignalQuality)
Q_DECLARE_METATYPE(TuMessages::EventFwUpdate)
Q_DECLARE_METATYPE(TuMessages::EventGPSSync)
Q_DECLARE_METATYPE(TuMessages::EventCalibCheckStatus)
Q_DECLARE_METATYPE(TuMessages::EventCalibCheckResult)
Q_DECLARE_METATYPE(TuMessages::EventCalibCheckError)
Q_DECLARE_METATYPE(TuMessages::EventCalibStatus)
Q_DECLARE_METATYPE(TuMessages::EventCalibResult)
Q_DECLARE_METATYPE(TuMessages::EventCalibError)
Q_DECLARE_METATYPE(TuMessages::EventBTConnect)

namespace Vt::Korvex::BizMQ {

// The request methods are const, but they share the base's one REQ socket, so they belong to the
// owner's thread and cannot run side by side. Only abortCalls() may come from another thread.
class BizTU : public BizMQ {
    Q_OBJECT

public:
    // Registers at chronod as "default_handler"; throws VtException when
    // chronod does not answer.
    explicit BizTU(QObject* parent = nullptr);
    // Registers like the constructor above, so it too can block and throw; only the one with a
    // Mode does neither.
    explicit BizTU(const kv8zmq::Address& address, QObject* parent = nullptr);
    // Sends nothing while it is built (no registration; the owner registers
    // when it needs to). Mode::Subscribe also watches the event port's
    // peer (setEventPeerHandler): a restarted chronod is seen coming back.
    BizTU(const kv8zmq::Address& address, Mode mode, QObject* parent = nullptr);
    // The same at the daemons' address.
    static kv8zmq::Address defaultAddress();

    // Needed after construction with a Mode, and again when a restarted daemon has lost its
    // handlers; only the id "default_handler" fits this client's subscriptions.
    TuMessages::RPCSimpleResp registerEventHandler(const QString& id) const;
    // Always speaks for "default_handler", whatever id was registered.
    TuMessages::RPCSimpleResp confirmEvent(uint32_t eventId, bool ack) const;
    TuMessages::RPCSimpleResp checkCalibration() const;
    TuMessages::RPCSimpleResp execCalibration() const;
    TuMessages::RPCSimpleResp stopCalibration() const;
    TuMessages::RPCSimpleResp gpsSetSync(TuMessages::GPSSyncMode mode, int32_t tzOffset) const;
    TuMessages::RPCSimpleResp setTickTime(int64_t tickAbsTime, int64_t tickRelValue, bool useAbsValue) const;
    TuMessages::RPCSimpleResp setPIO(uint32_t digio_direction, uint32_t digio_out, uint32_t nios_outputs) const;
    // Sends its own request type, not a SetPIO with zeros.
    TuMessages::RPCSimpleResp clearPIO(uint32_t digio_direction, uint32_t digio_out, uint32_t nios_outputs) const;
    // High limits come before low ones; the types cannot catch a mix-up.
    TuMessages::RPCSimpleResp setAdcTimingLimits(uint32_t an_aux_high, uint32_t an_stop_high, uint32_t an_lap_high,
                                                 uint32_t an_start_high, uint32_t an_aux_low, uint32_t an_stop_low,
                                                 uint32_t an_lap_low, uint32_t an_start_low) const;
    TuMessages::RespGetCalibration getCalibration() const;
    TuMessages::RPCSimpleResp setOutputTriggerTime(int64_t ticks) const;
    // A time of 0 leaves that filter off (its mask bit clear) and sends 1.
    TuMessages::RPCSimpleResp setNoiseFilter(uint16_t start_time, uint16_t lap_time) const;

    // Fixes the error and request types to those of TuMessages and hides the base's template, so
    // callers give only the reply type.
    template <class Resp>
    Resp rpcSimpleReq(TuMessages::RPCRequestType reqType, const char* function = "rpcSimpleReq") const {
        return BizMQ::rpcSimpleReq<Resp, TuMessages::RPCError, TuMessages::RPCSimpleReq>(reqType, function);
    }

signals:
    // This event is subscribed to only as "default_handler.EventInput", so it depends on the
    // registration at chronod.
    void eventInputReceived(const TuMessages::EventInput& event);
    void eventBriselReceived(const TuMessages::EventBrisel& event);
    void eventRadioSignalQualityReceived(const TuMessages::EventRadioSignalQuality& event);
    void eventFwUpdateReceived(const TuMessages::EventFwUpdate& event);
    // Also subscribed to under its plain name, as are the EventCalib ones below, so these can
    // arrive without a registration.
    void eventGPSSyncReceived(const TuMessages::EventGPSSync& event);
    void eventCalibCheckStatusReceived(const TuMessages::EventCalibCheckStatus& event);
    void eventCalibCheckResultReceived(const TuMessages::EventCalibCheckResult& event);
    void eventCalibCheckErrorReceived(const TuMessages::EventCalibCheckError& event);
    void eventCalibStatusReceived(const TuMessages::EventCalibStatus& event);
    void eventCalibResultReceived(const TuMessages::EventCalibResult& event);
    void eventCalibErrorReceived(const TuMessages::EventCalibError& event);
    void eventBTConnectReceived(const TuMessages::EventBTConnect& event);

private:
    // Runs in the owner's thread when its event loop polls the subscriber; catches its own errors,
    // so nothing is thrown into Qt.
    void messageReceived(const QList<QByteArray>& message);
};

}  // namespace Vt::Korvex::BizMQ
