#pragma once
// The controller link: the console's UDP socket, the four senders with their repeat
// guard, the dispatcher of received datagrams and its handlers (status reports, alarms,
// card swipes, remote stations, voice-talk signals), and the periodic passes the main
// window's timers run. Everything runs on the user-interface thread; only the password
// check of a remote login runs on a worker thread, and its reply goes out when it is done.

#include "link/ConsoleHost.h"
#include "link/Datagrams.h"
#include "link/TalkService.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QUdpSocket>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace torvel {

class ControllerLink;
struct AlarmDecision;

// The console's datagram socket on appSettings().bindAddress : appSettings().controllerPort.
// Its receive notification (readyRead, on the user-interface thread) calls the owner's
// dispatcher once per pending datagram.
class CControllerSocket : public QUdpSocket {
    Q_OBJECT
public:
    explicit CControllerSocket(ControllerLink* owner);
    bool bindPort();      // false when the port cannot be bound
    bool isOpen() const { return state() == QAbstractSocket::BoundState; }

private:
    void onReadyRead();
    ControllerLink* m_owner;
};

// One remote operator station slot.
struct StationSlot {
    QString address;
    uint8_t inUse = 0;           // 0 free, 0xF0 taken
    QString port;                // decimal text of the source port of its last login
    QString user;                // account of the last successful login; empty until then
};

// The sender's KONGZHI row as the handlers read it.
struct SenderRow {
    bool found = false;
    bool failed = false;         // the lookup itself failed (already reported)
    QString name, computerIp, kaiji, socketNo, yinmu, tou, yichang;
};

class ControllerLink : public QObject {
    Q_OBJECT
public:
    explicit ControllerLink(ConsoleHost& host, QObject* parent = nullptr);
    ~ControllerLink() override;

    // The video layer installs the real talk service; null restores the built-in one.
    void setTalkService(TalkService* talk);
    TalkService& talk() { return *m_talk; }
    // Local time for the schedule check and swipe records (tests inject their clock).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // --- socket (closed during the port hand-over; sends then go nowhere) ---
    bool open();
    void close();
    bool isOpen() const;
    CControllerSocket& socket() { return *m_socket; }

    // --- senders: the only ways datagrams leave the socket ---
    void SendCommand10(const QString& controllerIp, uint8_t c1, uint8_t c2);
    void SendCommand09(const QString& controllerIp, uint8_t c1, uint8_t c2);
    void SendRaw(const QByteArray& bytes, const QString& controllerIp);
    // The text to UDP agentPort (3330) at moduleIp; nothing when moduleIp is empty.
    void SendAgentCommand(const QString& moduleIp, const QByteArray& text);

    // Repeat guard: every operator command clears it before its first send.
    void clearRepeatGuard() { m_bSentOnce = false; }
    bool sentOnce() const { return m_bSentOnce; }
    bool commandSent() const { return m_bCommandSent; }
    const QByteArray& commandDatagram() const { return m_commandDatagram; }

    // Status query in the form of the given generation ("10版本"/"09版本"); any other
    // text falls back to the senders' rule for the selected protocol version.
    void QueryStatus(const QString& controllerIp, const QString& version);
    // The rotating poll's query of one classroom: clears the guard, looks the version up
    // in ZKKIND and queries with the sender of that version (nothing without a row).
    void QueryClassroomStatus(const QString& controllerIp);

    // --- reception ---
    // A dialog that talks to one controller over the console's socket (card reader,
    // addressing) takes the datagrams it awaits before the dispatcher sees them: its tap
    // gets every received datagram whole, newest tap first, and returns true for one it
    // has taken. Everything else is handled as usual.
    using DatagramTap = std::function<bool(const QByteArray& data, const QString& sender, quint16 port)>;
    int addTap(DatagramTap tap);   // returns the id for removeTap
    void removeTap(int id);
    quint64 tappedCount() const { return m_tapped; }
    // Largest datagram read from the socket.
    static constexpr int kMaxTapDatagram = 2048;

    // Reads one pending datagram from the socket and dispatches it.
    void OnControllerDatagram(const QString& peerName = QString());
    // Dispatches one datagram as if it had been read (at most 40 bytes are used).
    void dispatchDatagram(const QByteArray& data, const QString& sender, quint16 senderPort);

    // Handlers (called by the dispatcher; public for the window's own callers and tests).
    void OnStatusReport09(const QString& sender, const QByteArray& data);
    void OnFeedbackReport10(const QString& sender, const QByteArray& data);
    // Evaluates an alarm byte read by the mapping of the report's own generation.
    void EvaluateAlarm(uint8_t alarmByte, const QString& sender, link::Generation generation);
    void AcknowledgeAlarm(const QString& controllerIp);
    void OnCardSwipe(const QString& sender, const QByteArray& data);
    void OnSelectedClassroomSwipe(const QString& hex, const QString& sender);
    void CheckSwipeAgainstSchedule(const QString& controllerIp);
    void OnRelayedCommand(const QString& sender, const QByteArray& data);
    void OnRemoteLogin(const QString& sender, quint16 senderPort, const QByteArray& data);
    void OnTalkRequest10(const QString& sender, const QByteArray& data);
    void OnTalkAccepted(const QString& sender);   // SPEAK 146
    void OnTalkRequest(const QString& sender);    // SPEAK 147
    void OnTalkEnded(const QString& sender);      // SPEAK 148

    // --- timer ticks ---
    void CheckControllerLinks();     // timer 113, every classroom of KONGZHI
    void CountProjectorMinutes();    // timer 112, every classroom of KONGZHI
    void OnAlarmBeepTick();          // timer 7: 1500 Hz then 500 Hz, 200 ms each
    void OnTalkReallowTick();        // timer 27: allow one voice-talk request again

    // --- state read by the window and by the video layer ---
    int speakState() const { return m_speakState; }
    void setSpeakState(int state) { m_speakState = state; }
    QString lastSender() const { return m_lastSender; }
    bool alarmBoxOpen() const { return m_bAlarmBoxOpen; }
    bool talkRequestsAllowed() const { return m_bTalkRequestsAllowed; }
    QString talkPeer() const { return m_talkPeer; }
    const std::array<StationSlot, link::kStationSlots>& stations() const { return m_stations; }
    int pendingLogins() const { return m_pendingLogins; }
    // The writes of one burst of received datagrams share one transaction, committed when
    // the burst is handled (before any timer tick or other event), or earlier, before
    // anything that may open a message box and so run a nested event loop.
    void beginWriteBurst();
    void endWriteBurst();
    bool inWriteBurst() const { return m_burst; }

    // Datagrams dispatched since the link was made (for load figures).
    quint64 dispatchedCount() const { return m_dispatched; }
    // Logins whose password check is waiting or running; more are dropped unanswered.
    static constexpr int kMaxPendingLogins = 16;

signals:
    // A remote login's check has finished and its reply has gone out.
    void loginAnswered(const QString& station, bool accepted);

private:
    struct LoginResult;
    void sendTo(const QByteArray& bytes, const QString& ip, quint16 port);
    SenderRow readClassroom(const QString& ip);
    QString versionOf(const QString& ip);
    void applyPowerOffPanel(const QString& sender);
    void finishLogin(const QString& station, const QString& account, const LoginResult& result);
    void applyAlarmEffects(const AlarmDecision& decision, const QString& name);
    void offerTalk(const QString& sender);
    void answerTalk(int slot);

    ConsoleHost& m_host;
    std::unique_ptr<CControllerSocket> m_socket;
    std::unique_ptr<NullTalkService> m_nullTalk;
    TalkService* m_talk = nullptr;
    std::function<QDateTime()> m_clock;

    QByteArray m_commandDatagram;
    bool m_bSentOnce = false;
    bool m_bCommandSent = false;

    bool offerToTaps(const QByteArray& data, const QString& sender, quint16 port);
    std::vector<std::pair<int, DatagramTap>> m_taps;
    int m_lastTapId = 0;
    quint64 m_tapped = 0;

    QString m_lastSender;
    quint64 m_dispatched = 0;
    bool m_burst = false;

    // Datagrams of one pass over every classroom, handed to the kernel in a few calls.
    struct Outgoing {
        QByteArray bytes;
        quint32 address;
        quint16 port;
    };
    void flushOutgoing();
    bool m_collectSends = false;
    std::vector<Outgoing> m_outgoing;
    int m_speakState = 0;
    bool m_bAlarmBoxOpen = false;
    bool m_bProjectorMinuteStarted = false;

    std::array<StationSlot, link::kStationSlots> m_stations;
    int m_pendingLogins = 0;
    QHash<QString, bool> m_loginBusy;   // station address → a check is pending
    QThreadPool m_pool;                 // password checks of remote logins

    // The sender's row read once by the dispatcher, reused by the handlers of that datagram.
    const SenderRow* m_dispatchRow = nullptr;
    QString m_dispatchSender;

    bool m_bTalkRequestsAllowed = true;
    bool m_talkQuestionOpen = false;   // a talk question waits for the operator
    QString m_talkPeer;
    int m_talkRepeatCount = 0;
};

} // namespace torvel
