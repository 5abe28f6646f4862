// The user interface's end of one hubd data channel: data packets toward
// the interfaces routed to the channel, and theirs back, tagged by link id.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <cstdint>
#include <string>

#include "hubd_intf.pb.h"
#include "hubd_router.pb.h"
#include "nzmqt.h"

class QEventLoop;
class QTimer;

namespace Vt::Korvex::BizMQ {

class ConnChannel : public QObject {
    Q_OBJECT

public:
    // Longest wait between two connection checks (the first ones come
    // sooner: a subscription not yet through drops the first check).
    static constexpr int DEFAULT_CHECK_PERIOD_MS = 1000;
    // Time-out of the check that connectChannel runs.
    static constexpr int CONNECT_TIMEOUT_MS = 10000;
    // Writes kept while the channel is not confirmed yet.
    static constexpr int MAX_HELD_BACK = 256;
    // How long a channel that is closed waits, at most, for hubd to take
    // what it wrote.
    static constexpr int CLOSE_WAIT_MS = 2000;

    ConnChannel(const protoHubd::router::Channel& channel, const QString& host, QObject* parent = nullptr,
                int checkPeriodMs = DEFAULT_CHECK_PERIOD_MS);
    // Closes as closeWhenSent does, but waits in place (for the program's
    // stop): at most until CLOSE_WAIT_MS after the close began.
    ~ConnChannel() override;

    // Closes the channel once hubd has taken what was written to it, and
    // returns at once: a check goes out behind the last write, and the
    // channel deletes itself when hubd answers it, at once when nothing
    // waits for an answer or hubd's end went, else after CLOSE_WAIT_MS.
    // What hubd has not confirmed then is dropped, counted in the log line
    // of the close. The check also tells each link that the channel goes:
    // a link that holds while nobody listens holds from then on, and its
    // answer comes behind all it read before. Until every link heard from
    // has answered, what they send is still received (onDataRx); nothing
    // else is emitted, and no writes are taken.
    void closeWhenSent();
    bool isClosing() const { return m_close != Close::Open; }

    // The program's orderly stop begins: tells each link routed to the
    // channel that this client leaves, and returns at once. The check goes
    // behind the last write; each link holds from then on and answers
    // behind all it read before. Nothing else changes: what the links read
    // before is still received (onDataRx) and writes still go out, so that
    // the program answers it before it closes the channel. False while the
    // publisher's queue refuses the check (ask again).
    bool leave();
    // Every link heard from has answered the leave (or went: forgetLink),
    // or hubd's end went or said that it stops: nothing more comes from
    // the links.
    bool hasLeft() const { return m_leaveDone || m_close != Close::Open; }

    // Checks the channel in the background and returns at once: a check is
    // sent again and again until one is answered, then confirmed() follows.
    // Nothing waits for it; a write before that starts it too.
    void startCheck();
    bool isChecking() const;

    // For tools and tests, which may wait: the check in a local event loop
    // (awaitConnection: one attempt per whole second of timeoutMs plus one,
    // each waiting checkPeriodMs; its result becomes the confirmed state).
    // As for the background check, only an answer to one of its own checks
    // from a link routed to the channel counts.
    // The user interface never calls them: its event handlers would be
    // entered again, and a caller holding a lock would hold it throughout.
    void connectChannel();
    bool awaitConnection(int timeoutMs);

    // Never waits. On a confirmed channel the packet goes out; a full queue
    // (hubd not keeping up) drops it, with a log line at the start and at
    // the end of such a run. Before the channel is confirmed, and once
    // hubd's end went away, the background check runs and the packet is
    // held back, to go out in order once the channel answers; beyond
    // MAX_HELD_BACK packets are dropped, the first of a run with one log
    // line. What is still held when the channel is deleted is dropped with
    // one log line too.
    void write(const std::string& payload, uint32_t linkID);
    void write(const QByteArray& payload, uint32_t linkID);

    bool isConnected() const { return connected; }
    // The link is gone (hubd said so): a close does not wait for its answer.
    void forgetLink(uint32_t linkID);
    // Data packets handed to the publisher since the channel was made.
    uint64_t writtenCount() const { return m_written; }
    // Confirmed, and hubd's end has not gone away since: looks at the
    // socket's own news first, so that a write right after hubd went is
    // held instead of lost to a publisher without a peer.
    bool isWritable();

signals:
    void onDataRx(uint32_t linkID, protoHubd::intf::DataPacket receivedMsg);
    // Every check answer received, whoever it answers.
    void onConnCheck();
    // A link routed to the channel answered one of its checks sent since
    // hubd's end last went: both directions are known to be up, and writes
    // reach a link.
    void confirmed();
    // hubd's end of a confirmed channel went away (hubd stopped), or hubd
    // said that it stops: writes are held from now on, and the check runs
    // again once its end has gone.
    void lost();

private:
    enum class Close { Open, Waiting, Done };
    // How a close ended: hubd took everything, nothing was left to wait
    // for, hubd's end went, no answer in time, the channel was not
    // confirmed.
    enum class CloseEnd { Taken, NothingToWait, PeerWent, NoAnswer, Unconfirmed };
    void beginClose();
    // The check behind the last write; false while the publisher's queue
    // refuses it.
    bool sendCloseCheck();
    void closeTick();
    void waitClosed();
    void endClose(CloseEnd how);
    // An answer to the close's check: from a link, that link holds now.
    void closeAnswered(const QList<QByteArray>& message);

    // hubd stops: a mark goes out behind the last write, and writes are
    // held for the next hubd.
    void farewell(const QByteArray& payload);
    // hubd's end went after its farewell: what it did not confirm is named.
    void wentAfterFarewell();

    enum class CheckResult { Answered, NoAnswer, Deleted };
    CheckResult runCheck(int timeoutMs);
    // A check with the next id; every answer repeats it. `farewell`: the
    // stop it marks the last write for.
    QList<QByteArray> nextCheckFrames(uint64_t farewell = 0, bool leaving = false);
    void sendCheck();
    // A check answer: counts when it answers a check sent since `first`
    // and comes from a link (not from the channel's null interface).
    bool confirms(const QByteArray& payload, uint64_t first);
    void checkAnswered(const QByteArray& payload);
    // What hubd sent before its end went (its farewell among it) is read
    // before the end is taken: the two come on different connections.
    void readSentBefore();
    // hubd's end went: answers to checks sent before are worth nothing now.
    void peerWent(bool tellNow);
    void nextCheck();
    void setConfirmed();
    void send(const QList<QByteArray>& frames);
    void messageReceived(const QList<QByteArray>& message);
    void receive(const QList<QByteArray>& message);
    // A message of the publisher's monitor; true when it says hubd's end
    // went away.
    bool peerGone(const QList<QByteArray>& event) const;
    // Reads the monitor's news; true when hubd's end went (peerWent done).
    bool drainMonitor(bool tellNow);
    // tellNow: lost() at once, else by a queued call.
    void setLost(bool tellNow);

    nzmqt::ZMQContext* ctx = nullptr;
    nzmqt::ZMQSocket* sockPub = nullptr;
    nzmqt::ZMQSocket* sockSub = nullptr;
    // Tells when the publisher's connection to hubd ends.
    nzmqt::ZMQSocket* sockMonitor = nullptr;
    bool connected = false;

    int m_checkPeriodMs;
    QString m_name;
    // Ids of the checks: the next to send, the first of those sent since
    // hubd's end last went (or since the channel was made), and the first
    // of the running awaitConnection's. The first id is random, so another
    // channel's checks (this program's, or an earlier run's) are not ours.
    uint64_t m_nextCheckId = 0;
    uint64_t m_firstLiveCheck = 0;
    uint64_t m_loopFirstCheck = 0;
    bool m_loopAnswered = false;
    // hubd answered, from no link: told once until the channel is confirmed.
    bool m_noLinkTold = false;
    // The background check: the next attempt, and the wait before it.
    QTimer* m_checkTimer = nullptr;
    int m_checkDelayMs = 0;
    // Writes held back, and dropped, since the channel was made or failed
    // its last check.
    QVector<QList<QByteArray>> m_pending;
    int m_dropped = 0;
    // Writes refused by the publisher's full queue since it last took one.
    int m_full = 0;
    // Set while a check's nested event loop runs; cleared by the destructor
    // so that the loop ends and the check returns without touching us.
    QEventLoop* m_checkLoop = nullptr;
    bool* m_deletedFlag = nullptr;
    // Set while a received message is handed to receivers.
    bool m_inReceive = false;

    // Data packets handed to the publisher, and of them those that hubd is
    // known to have taken (or that went with its end).
    uint64_t m_written = 0;
    uint64_t m_taken = 0;
    Close m_close = Close::Open;
    // closeWhenSent: the channel deletes itself once the close ends.
    bool m_deleteWhenClosed = false;
    QDeadlineTimer m_closeDeadline;
    bool m_closeCheckSent = false;
    uint64_t m_closeCheck = 0;
    QTimer* m_closeTimer = nullptr;

    // Links heard from (data, or an answer from a link) since the channel
    // was made or hubd's end last went; those the close waits for.
    QSet<uint32_t> m_links;
    QSet<uint32_t> m_closeLinks;
    QSet<uint32_t> m_closeHeld;
    bool m_closeWritesTaken = false;

    // leave: its check, and the links that have not answered it yet.
    bool m_leaveSent = false;
    bool m_leaveDone = false;
    uint64_t m_leaveCheck = 0;
    QSet<uint32_t> m_leaveLinks;
    QSet<uint32_t> m_leaveHeld;
    // An answer to the leave's check (or a later one) from a link.
    void leaveAnswered(const QList<QByteArray>& message);

    // hubd said that it stops, and its end has not gone yet.
    bool m_farewell = false;
    // The mark behind the last write (0: none unanswered), and the writes
    // before it.
    uint64_t m_farewellCheck = 0;
    uint64_t m_farewellWritten = 0;
};

}  // namespace Vt::Korvex::BizMQ

Q_DECLARE_METATYPE(protoHubd::intf::DataPacket)
