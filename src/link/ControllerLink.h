#pragma once
// The controller link as the console sees it: the four senders with their repeat guard,
// the dispatcher of received datagrams and its handlers (status reports, alarms, card
// swipes), and the periodic passes the main window's timers run. It puts together the
// pieces that do the work: the transport (socket, batched sends, taps), the report decoder,
// the classroom state writer, the station service and the talk coordinator.
// Everything runs on the user-interface thread; only the password check of a remote login
// runs on a worker thread, and its reply goes out when it is done.

#include "data/ConsoleLease.h"
#include "link/ClassroomState.h"
#include "link/ConsoleHost.h"
#include "link/Datagrams.h"
#include "link/LinkTransport.h"
#include "link/OpenAlarms.h"
#include "link/CommandRate.h"
#include "link/StationService.h"
#include "link/TalkCoordinator.h"
#include "link/TalkService.h"
#include "schedule/ClassroomPower.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <array>
#include <deque>
#include <functional>
#include <memory>

namespace torvel {

class ControllerLink : public QObject, public ClassroomPower {
    Q_OBJECT
public:
    explicit ControllerLink(ConsoleHost& host, QObject* parent = nullptr);
    ~ControllerLink() override;

    // The video layer installs the real talk service; null restores the built-in one.
    void setTalkService(TalkService* talk) { m_talkCoordinator->setTalkService(talk); }
    TalkService& talk() { return m_talkCoordinator->talk(); }
    // Local time for the schedule check, swipe records and alarm times (tests inject their clock).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // --- socket (closed during the port hand-over; sends then go nowhere) ---
    bool open();
    void close();
    bool isOpen() const;
    CControllerSocket& socket() { return m_transport.socket(); }
    LinkTransport& transport() { return m_transport; }

    // --- senders: the only ways datagrams leave the socket ---
    void SendCommand10(const QString& controllerIp, uint8_t c1, uint8_t c2);
    void SendCommand09(const QString& controllerIp, uint8_t c1, uint8_t c2);
    void SendRaw(const QByteArray& bytes, const QString& controllerIp);
    // The text to UDP agentPort (3330) at moduleIp; nothing when moduleIp is empty.
    void SendAgentCommand(const QString& moduleIp, const QByteArray& text);
    // Power-on or power-off with the sender of the controller's stored generation (the
    // schedule automation's commands); nothing for a controller of neither.
    void SendPowerCommand(const QString& controllerIp, bool on) override;

    // Stops the alarm beep and sound (an acknowledgement, whoever made it).
    void silenceAlarm();
    // The bound on commands from outside the window (web page, remote stations) per controller.
    link::CommandRate& remoteCommands() { return m_remoteCommands; }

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
    using DatagramTap = LinkTransport::DatagramTap;
    int addTap(DatagramTap tap) { return m_transport.addTap(std::move(tap)); }   // the id for removeTap
    void removeTap(int id) { m_transport.removeTap(id); }
    quint64 tappedCount() const { return m_transport.tappedCount(); }
    // Largest datagram read from the socket.
    static constexpr int kMaxTapDatagram = LinkTransport::kMaxDatagram;

    // Reads one pending datagram from the socket and dispatches it.
    void OnControllerDatagram(const QString& peerName = QString());
    // Dispatches one datagram as if it had been read (at most 40 bytes are used).
    void dispatchDatagram(const QByteArray& data, const QString& sender, quint16 senderPort);
    // Handles one datagram the way the socket's are: the taps, a plain status report from
    // a classroom on its live row, anything else through dispatchDatagram. The sender is
    // an IPv4 address in host order.
    void handleDatagram(const QByteArray& data, quint32 sender, quint16 senderPort);

    // Handlers (called by the dispatcher; public for the window's own callers and tests).
    void OnStatusReport09(const QString& sender, const QByteArray& data);
    void OnFeedbackReport10(const QString& sender, const QByteArray& data);
    // Evaluates an alarm byte read by the mapping of the report's own generation.
    void EvaluateAlarm(uint8_t alarmByte, const QString& sender, link::Generation generation);
    void AcknowledgeAlarm(const QString& controllerIp);
    void OnCardSwipe(const QString& sender, const QByteArray& data);
    void OnSelectedClassroomSwipe(const QString& hex, const QString& sender);
    void CheckSwipeAgainstSchedule(const QString& controllerIp);
    void OnRelayedCommand(const QString& sender, const QByteArray& data) { m_stations->OnRelayedCommand(sender, data); }
    void OnRemoteLogin(const QString& sender, quint16 senderPort, const QByteArray& data)
    {
        m_stations->OnRemoteLogin(sender, senderPort, data);
    }
    void OnTalkRequest10(const QString& sender, const QByteArray& data) { m_talkCoordinator->OnTalkRequest10(sender, data); }
    void OnTalkAccepted(const QString& sender) { m_talkCoordinator->OnTalkAccepted(sender); }   // SPEAK 146
    void OnTalkRequest(const QString& sender) { m_talkCoordinator->OnTalkRequest(sender); }     // SPEAK 147
    void OnTalkEnded(const QString& sender) { m_talkCoordinator->OnTalkEnded(sender); }         // SPEAK 148

    // --- timer ticks ---
    // Timer 113, every classroom of KONGZHI: the watchdog and a status query for each. A
    // large table is taken in address ranges of supervisionSliceRows() rows: the first at
    // once, the others spread over the next 1.5 s, so that no single handler holds the
    // event loop long; every row is aged exactly once per pass. A pass still under way when
    // the next begins is finished first.
    void CheckControllerLinks();
    void finishSupervisionPass();
    bool supervisionPassPending() const { return m_passNext < m_passRanges.size(); }
    void setSupervisionSliceRows(int rows) { m_sliceRows = std::max(1, rows); }
    int supervisionSliceRows() const { return m_sliceRows; }
    static constexpr int kSupervisionSpreadMs = 1500;
    void CountProjectorMinutes();    // timer 112, every classroom of KONGZHI
    void OnAlarmBeepTick();          // timer 7: 1500 Hz then 500 Hz, 200 ms each
    void OnTalkReallowTick() { m_talkCoordinator->OnTalkReallowTick(); }   // timer 27: allow one request again

    // --- voice-talk buttons ---
    void CallSelectedClassroom() { m_talkCoordinator->CallSelectedClassroom(); }   // "呼叫"
    void StopTalk() { m_talkCoordinator->StopTalk(); }                             // "停止对讲"
    QString talkControllerIp() const { return m_talkCoordinator->talkControllerIp(); }

    // --- state read by the window and by the video layer ---
    int speakState() const { return m_talkCoordinator->speakState(); }
    void setSpeakState(int state) { m_talkCoordinator->setSpeakState(state); }
    QString lastSender() const
    {
        return m_lastSenderAddress ? LinkTransport::addressText(m_lastSenderAddress) : m_lastSender;
    }
    bool alarmBoxOpen() const { return m_bAlarmBoxOpen; }
    bool talkRequestsAllowed() const { return m_talkCoordinator->talkRequestsAllowed(); }
    QString talkPeer() const { return m_talkCoordinator->talkPeer(); }
    const std::array<StationSlot, link::kStationSlots>& stations() const { return m_stations->stations(); }
    int pendingLogins() const { return m_stations->pendingLogins(); }
    StationService& stationService() { return *m_stations; }
    ClassroomStateWriter& state() { return m_state; }
    // The alarms standing now; every raised and cleared alarm also goes into the operation
    // log under the name kAlarmLogName. Both follow the events of the live state, as the
    // feed's readers (the web side) do.
    OpenAlarms& openAlarms() { return m_openAlarms; }
    static inline const QString kAlarmLogName = QStringLiteral("报警");
    live::Feed& feed() { return m_state.feed(); }
    // The writes of one burst of received datagrams: marked in the live state, written
    // behind by the next flush.
    void beginWriteBurst();
    void endWriteBurst();
    bool inWriteBurst() const { return m_state.inBurst(); }

    // Datagrams dispatched since the link was made (for load figures).
    quint64 dispatchedCount() const { return m_dispatched; }
    // Datagrams read from the socket; of those, handled (dispatched or taken by a tap), and
    // dropped because too many were waiting to be handled.
    quint64 receivedCount() const { return m_transport.receivedCount(); }
    quint64 handledCount() const { return m_dispatched + m_transport.tappedCount(); }
    quint64 droppedReceived() const { return m_inboxDropped; }
    // Datagrams neither sent nor handled because this console stood by.
    quint64 standbyDropped() const { return m_standbyDropped; }
    size_t waitingToHandle() const { return m_inboxCount; }
    quint64 sentCount() const { return m_transport.sentCount(); }
    quint64 droppedSends() const { return m_transport.droppedSends(); }
    // The longest single stretch of handling received datagrams so far, nanoseconds.
    qint64 longestHandlerNs() const { return m_longestHandlerNs; }
    // Logins whose password check is waiting or running; more are dropped unanswered.
    static constexpr int kMaxPendingLogins = StationService::kMaxPendingLogins;

signals:
    // A remote login's check has finished and its reply has gone out.
    void loginAnswered(const QString& station, bool accepted);

private:
    void onReadyRead();
    // Nothing leaves a console standing by (the senders, the stations' replies, the agents).
    void sendTo(const QByteArray& bytes, const QString& ip, quint16 port)
    {
        if (consoleActive())
            m_transport.sendTo(bytes, ip, port);
        else
            ++m_standbyDropped;
    }
    SenderRow readClassroom(const QString& ip);
    bool isClassroomModule(const QString& ip);
    void applyPowerOffPanel(const QString& sender);
    void applyReport(const QString& sender, const link::DecodedReport& report);
    void applyAlarmEffects(const link::AlarmDecision& decision, const QString& name);
    void onLiveEvent(const live::Event& e);
    void runSupervisionSlice(const AddressRange& range);
    void onSupervisionSliceTimer();

    ConsoleHost& m_host;
    LinkTransport m_transport;
    ClassroomStateWriter m_state;
    OpenAlarms m_openAlarms;
    std::unique_ptr<StationService> m_stations;
    link::CommandRate m_remoteCommands;
    std::unique_ptr<TalkCoordinator> m_talkCoordinator;
    std::function<QDateTime()> m_clock;

    QByteArray m_commandDatagram;
    const QByteArray m_query09;   // the 09 status query, the same for every controller
    bool m_bSentOnce = false;
    bool m_bCommandSent = false;

    QString m_lastSender;
    quint64 m_dispatched = 0;
    bool m_bAlarmBoxOpen = false;

    // Datagrams read and not handled yet, in a ring that grows up to kMaxInbox and is
    // reused: a report fits in the entry itself, a longer datagram is kept aside.
    struct Received {
        quint32 address = 0;
        quint16 port = 0;
        quint16 size = 0;
        char bytes[48];
        QByteArray large;
        const char* data() const { return large.isNull() ? bytes : large.constData(); }
    };
    void handleInbox();
    // A plain status report from a known classroom, handled on the live row; false when
    // the datagram is anything else (it is then dispatched as a whole).
    bool handleReport(quint32 address, const QByteArray& data);
    void applyReport(ClassroomStateWriter::Row& row, const link::DecodedReport& report);
    bool isSelected(quint32 address);
    std::vector<Received> m_inbox;   // ring: m_inboxHead and m_inboxCount entries from it
    size_t m_inboxHead = 0;
    size_t m_inboxCount = 0;
    QString m_selectedText;          // the selection last compared, and its address (0: none)
    quint32 m_selectedAddress = 0;
    quint32 m_lastSenderAddress = 0; // the last sender, when it came as an address
    static constexpr size_t kMaxInbox = 262144;
    static constexpr qint64 kHandleSliceNs = 5'000'000;
    static constexpr qint64 kReadSliceNs = 2'000'000;
    quint64 m_inboxDropped = 0;
    quint64 m_standbyDropped = 0;
    qint64 m_longestHandlerNs = 0;
    bool m_handleLater = false;

    // The supervision pass under way: its ranges and the next to run.
    QList<AddressRange> m_passRanges;
    qsizetype m_passNext = 0;
    int m_sliceRows = 500;
    // How the ranges were cut: for which size, how many passes ago, whether one outgrew it.
    static constexpr int kRecutPasses = 30;
    int m_rangesSliceRows = 0;
    int m_passesSinceCut = 0;
    bool m_recutRanges = false;
    QTimer* m_sliceTimer = nullptr;
    std::vector<ClassroomStateWriter::Row*> m_sliceLive;   // the rows of the slice under way
    QTimer* m_flushTimer = nullptr;   // writes the live state behind

    // The sender's row read once by the dispatcher, reused by the handlers of that datagram.
    const SenderRow* m_dispatchRow = nullptr;
    QString m_dispatchSender;
};

} // namespace torvel
