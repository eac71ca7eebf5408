#include "link/ControllerLink.h"

#include "data/ConsoleLease.h"
#include "data/Database.h"
#include "data/Ipv4.h"
#include "data/Notices.h"
#include "data/OperationLog.h"
#include "data/Settings.h"
#include "schedule/ScheduleAutomation.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>
#include <QPointer>

namespace torvel {

using namespace link;

ControllerLink::ControllerLink(ConsoleHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_transport([this] { onReadyRead(); }),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_commandDatagram(buildCommandForm(QByteArray(4, '\0'), 0, 0)),
      m_query09(build09Form(code::k09First, code::kStatusQuery))
{
    m_stations = std::make_unique<StationService>(
        [this](const QByteArray& bytes, const QString& ip, quint16 port) { sendTo(bytes, ip, port); },
        [this](const QString& target, uint8_t c1, uint8_t c2) {
            // Bounded per controller with the web page's commands; beyond, dropped (counted).
            if (!m_remoteCommands.admit(target))
                return;
            // The repeat guard is not cleared: the senders' rules decide what goes out.
            SendCommand10(target, c1, c2);
            if (c2 == code::kAcknowledgeAlarm)
                AcknowledgeAlarm(target);
        },
        this);
    connect(m_stations.get(), &StationService::loginAnswered, this, &ControllerLink::loginAnswered);
    m_talkCoordinator = std::make_unique<TalkCoordinator>(*this, host);
    m_sliceTimer = new QTimer(this);
    m_sliceTimer->setObjectName(QStringLiteral("supervision-slice"));
    connect(m_sliceTimer, &QTimer::timeout, this, &ControllerLink::onSupervisionSliceTimer);
    m_state.setClock([this] { return m_clock().toMSecsSinceEpoch(); });
    m_state.setEventSink([this](const live::Event& e) { onLiveEvent(e); });
    m_state.setLoadedSink([this] { m_openAlarms.reset(m_state.alarmedRooms()); });
    m_flushTimer = new QTimer(this);
    m_flushTimer->setObjectName(QStringLiteral("state-flush"));
    connect(m_flushTimer, &QTimer::timeout, this, [this] { m_state.onFlushTimer(); });
    m_flushTimer->start(ClassroomStateWriter::kFlushPeriodMs);
}

// The live state writes what waits when it goes (for a bounded time).
ControllerLink::~ControllerLink() = default;

void ControllerLink::beginWriteBurst() { m_state.beginBurst(); }
// What the burst changed is written with the next flush; nobody waits for it here.
void ControllerLink::endWriteBurst() { m_state.endBurst(); }

bool ControllerLink::open() { return m_transport.open(); }
void ControllerLink::close() { m_transport.close(); }
bool ControllerLink::isOpen() const { return m_transport.isOpen(); }

// ---------------------------------------------------------------------------
// Senders

void ControllerLink::SendCommand10(const QString& controllerIp, uint8_t c1, uint8_t c2)
{
    if (c2 == code::kPowerOff || c2 == code::kPowerOn)
        m_host.BeforePowerCommand(controllerIp);
    const QByteArray octets = ipv4Octets(controllerIp);
    m_commandDatagram = buildCommandForm(octets, c1, c2);
    const quint16 port = appSettings().controllerPort;

    if (!m_bSentOnce) {
        if (c2 == code::kStatusQuery) {
            sendTo(buildQueryForm(octets), controllerIp, port);
        } else if (c1 == code::kExtended && c2 == code::kExtended) {
            sendTo(buildExtendedForm(octets), controllerIp, port);
            m_bCommandSent = true;
            m_state.noteCommandSent(controllerIp);
        } else {
            sendTo(m_commandDatagram, controllerIp, port);
            m_bCommandSent = true;
            m_state.noteCommandSent(controllerIp);
        }
        m_bSentOnce = true;
        return;
    }
    if (c2 == code::kStatusQuery) {
        const QString version = m_host.selectedProtocolVersion();
        if (version == kVersion10)
            sendTo(buildQueryForm(octets), controllerIp, port);
        else if (version == kVersion09)
            sendTo(build09Form(c1, code::kStatusQuery), controllerIp, port);
    } else if (c2 == code::kPowerOff || c2 == code::kPowerOn) {
        sendTo(m_commandDatagram, controllerIp, port);
        m_state.noteCommandSent(controllerIp);
    }
}

void ControllerLink::SendCommand09(const QString& controllerIp, uint8_t c1, uint8_t c2)
{
    if (c2 == code::kPowerOff09 || c2 == code::kPowerOn09)
        m_host.BeforePowerCommand(controllerIp);
    const QByteArray form = build09Form(c1, c2);
    const quint16 port = appSettings().controllerPort;
    if (!m_bSentOnce) {
        sendTo(form, controllerIp, port);
        if (c2 != code::kStatusQuery) {
            m_bCommandSent = true;
            m_state.noteCommandSent(controllerIp);
        }
        m_bSentOnce = true;
        return;
    }
    if (c2 == code::kStatusQuery || c2 == code::kPowerOff09 || c2 == code::kPowerOn09)
        sendTo(form, controllerIp, port);
    if (c2 == code::kPowerOff09 || c2 == code::kPowerOn09)
        m_state.noteCommandSent(controllerIp);
}

void ControllerLink::SendRaw(const QByteArray& bytes, const QString& controllerIp)
{
    sendTo(bytes, controllerIp, appSettings().controllerPort);
}

void ControllerLink::SendAgentCommand(const QString& moduleIp, const QByteArray& text)
{
    if (moduleIp.isEmpty())
        return;
    sendTo(text, moduleIp, appSettings().agentPort);
}

void ControllerLink::SendPowerCommand(const QString& controllerIp, bool on)
{
    const QString version = m_state.version(controllerIp);
    if (version == kVersion10)
        SendCommand10(controllerIp, on ? code::kPowerOn : code::kPowerOff, on ? code::kPowerOn : code::kPowerOff);
    else if (version == kVersion09)
        SendCommand09(controllerIp, code::k09First, on ? code::kPowerOn09 : code::kPowerOff09);
}

void ControllerLink::QueryStatus(const QString& controllerIp, const QString& version)
{
    if (version == kVersion10) {
        SendRaw(buildQueryForm(ipv4Octets(controllerIp)), controllerIp);
        m_bSentOnce = true;
    } else if (version == kVersion09) {
        SendRaw(build09Form(code::k09First, code::kStatusQuery), controllerIp);
        m_bSentOnce = true;
    } else if (m_host.selectedProtocolVersion() == kVersion10) {
        SendCommand10(controllerIp, code::k09First, code::kStatusQuery);
    } else {
        SendCommand09(controllerIp, code::k09First, code::kStatusQuery);
    }
}

void ControllerLink::QueryClassroomStatus(const QString& controllerIp)
{
    clearRepeatGuard();
    const QString version = m_state.version(controllerIp);
    if (version == kVersion10)
        SendCommand10(controllerIp, code::k09First, code::kStatusQuery);
    else if (version == kVersion09)
        SendCommand09(controllerIp, code::k09First, code::kStatusQuery);
}

SenderRow ControllerLink::readClassroom(const QString& ip)
{
    if (m_dispatchRow && m_dispatchSender == ip)
        return *m_dispatchRow;
    return m_state.readClassroom(ip);
}

// ---------------------------------------------------------------------------
// Reception

void ControllerLink::onReadyRead()
{
    // What waits is taken off the socket for a few milliseconds at most (reading is cheaper
    // than handling, so a backlog moves from the kernel's buffer into the inbox over a few
    // turns); the handling goes on in stretches of a few milliseconds, so that a burst never
    // holds the event loop: the rest is handled on the next turn of the loop, after the
    // timers due meanwhile. The socket notifies again while datagrams wait.
    QElapsedTimer spent;
    spent.start();
    // A console standing by handles nothing: the active one answers and records.
    const bool active = consoleActive();
    for (;;) {
        const auto& batch = m_transport.readBatch();
        for (const LinkTransport::Datagram& d : batch) {
            if (!active) {
                ++m_standbyDropped;
                continue;
            }
            if (m_inboxCount >= kMaxInbox) {
                ++m_inboxDropped;
                continue;
            }
            if (m_inboxCount == m_inbox.size()) {
                // Full: grown, with what waits moved to the front in its order.
                std::vector<Received> grown(std::clamp<size_t>(m_inbox.size() * 2, 1024, kMaxInbox));
                for (size_t i = 0; i < m_inboxCount; ++i)
                    grown[i] = std::move(m_inbox[(m_inboxHead + i) % m_inbox.size()]);
                m_inbox = std::move(grown);
                m_inboxHead = 0;
            }
            Received& r = m_inbox[(m_inboxHead + m_inboxCount) % m_inbox.size()];
            r.address = d.address;
            r.port = d.port;
            r.size = quint16(d.size);
            if (size_t(d.size) <= sizeof r.bytes) {
                r.large = QByteArray();
                std::memcpy(r.bytes, d.data, size_t(d.size));
            } else {
                r.large = QByteArray(d.data, d.size);
            }
            ++m_inboxCount;
        }
        if (batch.size() < size_t(LinkTransport::kBatch) || spent.nsecsElapsed() > kReadSliceNs)
            break;
    }
    handleInbox();
}

void ControllerLink::handleInbox()
{
    QElapsedTimer spent;
    spent.start();
    m_state.beginBurst();
    int n = 0;
    while (m_inboxCount > 0) {
        // Taken out first: a handler may read the socket again (and so grow the ring).
        const Received r = std::move(m_inbox[m_inboxHead]);
        m_inboxHead = (m_inboxHead + 1) % m_inbox.size();
        --m_inboxCount;
        handleDatagram(r.large.isNull() ? QByteArray::fromRawData(r.bytes, r.size) : r.large, r.address, r.port);
        if (++n % 16 == 0 && spent.nsecsElapsed() > kHandleSliceNs)
            break;
    }
    m_state.endBurst();   // written by the next flush
    m_longestHandlerNs = std::max(m_longestHandlerNs, spent.nsecsElapsed());
    if (m_inboxCount > 0 && !m_handleLater) {
        m_handleLater = true;
        QTimer::singleShot(0, this, [this] {
            m_handleLater = false;
            handleInbox();
        });
    }
}

void ControllerLink::handleDatagram(const QByteArray& data, quint32 sender, quint16 senderPort)
{
    // The common case, a status report with no dialog listening, is handled on the bytes
    // as they lie; everything else is handed on as a datagram of its own with its sender's
    // text (a tap may keep it).
    if (!m_transport.hasTaps() && handleReport(sender, data))
        return;
    QByteArray owned = data;
    owned.detach();
    const QString text = LinkTransport::addressText(sender);
    if (!m_transport.offerToTaps(owned, text, senderPort))
        dispatchDatagram(owned, text, senderPort);
}

bool ControllerLink::isSelected(quint32 address)
{
    const QString selected = m_host.selectedControllerIp();
    if (selected != m_selectedText) {
        m_selectedText = selected;
        // Only a plain dotted address can equal a sender's text.
        m_selectedAddress = plainIpv4(selected).value_or(0);
    }
    return m_selectedAddress != 0 && m_selectedAddress == address;
}

bool ControllerLink::handleReport(quint32 address, const QByteArray& data)
{
    using O10 = Report10Offsets;
    const bool is09 = byteAt(data, 0) == kReport09_0 && byteAt(data, 1) == kReport09_1;
    const bool is10 = byteAt(data, 0) == 'Q' && byteAt(data, 1) == 'M';
    if (!is09 && !is10)
        return false;
    // A talk request and an addressing reply are more than a report.
    if (is10 && (byteAt(data, O10::power) == kReport10TalkRequest || isAddressingReply(data)))
        return false;
    if (address == 0)
        return false;
    ClassroomStateWriter::Row* row = m_state.rowAt(address);
    if (!row)
        return false;   // no classroom's controller (or the state unreadable): dispatched as a whole

    m_lastSenderAddress = address;
    m_lastSender.clear();
    ++m_dispatched;
    m_state.markLinked(*row);
    const QByteArray report = data.size() > kMaxDatagram ? data.left(kMaxDatagram) : data;
    const bool selected = isSelected(address);
    if (is09) {
        applyReport(*row, decodeReport09(report));
    } else {
        const char octets[4] = {char(address >> 24), char(address >> 16), char(address >> 8), char(address)};
        const DecodedReport decoded = decodeReport10(report, QByteArray::fromRawData(octets, 4), m_host.selectedChannel());
        if (decoded.valid) {
            applyReport(*row, decoded);
            if (decoded.panelSource && selected)
                m_host.ShowPanelSource(*decoded.panelSource);
        }
    }
    if (selected)
        m_host.UpdateDevicePanel();
    return true;
}

void ControllerLink::OnControllerDatagram(const QString&)
{
    QByteArray data;
    QString sender;
    quint16 port = 0;
    if (!m_transport.read(&data, &sender, &port))
        return;
    if (m_transport.offerToTaps(data, sender, port))
        return;
    dispatchDatagram(data, sender, port);
}

void ControllerLink::dispatchDatagram(const QByteArray& received, const QString& sender, quint16 senderPort)
{
    const QByteArray data = received.left(kMaxDatagram);
    const QString type = typeCode(data);
    m_lastSender = sender;
    m_lastSenderAddress = 0;
    ++m_dispatched;

    // One lookup and at most one keyed update before dispatch; the handlers of this
    // datagram reuse the row read here.
    m_dispatchRow = nullptr;
    const SenderRow row = m_state.readClassroom(sender);
    // While the database is away a swipe is still recorded (it waits in the record queue).
    if (row.failed && type != kind::kCardSwipe)
        return;
    if (row.found && !m_state.markLinked(sender, &row))
        return;

    // Plain status reports keep the burst open; every other kind may ask the operator
    // something, so what is written so far is committed first.
    if (!(type == kind::kStatus09 || (type == kind::kFeedback10 && byteAt(data, Report10Offsets::power) != kReport10TalkRequest)))
        endWriteBurst();

    const SenderRow* outerRow = m_dispatchRow;
    const QString outerSender = m_dispatchSender;
    m_dispatchRow = &row;
    m_dispatchSender = sender;
    struct Restore {
        ControllerLink* self;
        const SenderRow* row;
        QString sender;
        ~Restore()
        {
            self->m_dispatchRow = row;
            self->m_dispatchSender = sender;
        }
    } restore{this, outerRow, outerSender};

    // Voice signals come from a classroom's controller or its voice module; anyone else
    // starts no talk.
    if (data.startsWith(kSpeakMagic) && (row.found || isClassroomModule(sender)))
        m_talkCoordinator->OnSpeakSignal(byteAt(data, 5), sender);

    if (type == kind::kCardSwipe)
        OnCardSwipe(sender, data);
    else if (type == kind::kStatus09)
        OnStatusReport09(sender, data);
    else if (type == kind::kFeedback10 && !isAddressingReply(received))
        OnFeedbackReport10(sender, data);
    else if (type == kind::kRelay)
        OnRelayedCommand(sender, data);
    else if (type == kind::kLogin)
        OnRemoteLogin(sender, senderPort, data);

    const QString selected = m_host.selectedControllerIp();
    const bool isSelected = !selected.isEmpty() && sender == selected;
    if (isSelected)
        m_host.UpdateDevicePanel();
    // Every swipe from a known controller (and from the selected one) is recorded,
    // whichever classroom the operator is looking at; while the database is away too.
    if (byteAt(data, 0) == kSwipe0 && byteAt(data, 1) == kSwipe1 && data.size() >= 2 && (row.found || row.failed || isSelected))
        OnSelectedClassroomSwipe(hexText(data), sender);
}

bool ControllerLink::isClassroomModule(const QString& ip)
{
    if (ip.isEmpty())
        return false;
    Cursor c = Database::main().OpenQuery(QStringLiteral("select ctl_ip from KONGZHI where computer_ip = ?"), {ip});
    return c.ok() && !c.IsEnd();
}

// ---------------------------------------------------------------------------
// Status reports and alarms

void ControllerLink::applyPowerOffPanel(const QString& sender)
{
    const QString selected = m_host.selectedControllerIp();
    if (!selected.isEmpty() && sender == selected)
        m_host.ShowPanelPoweredOff();
}

void ControllerLink::OnStatusReport09(const QString& sender, const QByteArray& data)
{
    applyReport(sender, decodeReport09(data));
}

void ControllerLink::OnFeedbackReport10(const QString& sender, const QByteArray& data)
{
    const DecodedReport report = decodeReport10(data, ipv4Octets(sender), m_host.selectedChannel());
    if (!report.valid)
        return;
    if (report.talkRequest) {
        // Only a classroom's controller may ask for a talk.
        if (readClassroom(sender).found)
            OnTalkRequest10(sender, data);
    }
    applyReport(sender, report);
    const QString selected = m_host.selectedControllerIp();
    if (report.panelSource && !selected.isEmpty() && sender == selected)
        m_host.ShowPanelSource(*report.panelSource);
}

void ControllerLink::applyReport(const QString& sender, const DecodedReport& report)
{
    // A report from an address that is no classroom's controller changes nothing and
    // raises no alarm.
    if (ClassroomStateWriter::Row* row = m_state.row(sender))
        applyReport(*row, report);
}

void ControllerLink::applyReport(ClassroomStateWriter::Row& row, const DecodedReport& report)
{
    // What is needed of the row is read before anything that may touch the database (and
    // so read the state again).
    const QString sender = row.ip;
    // Switched off at the lectern while on: the classroom PC is told to close.
    if (report.power == PowerChange::Off && row.col[Kaiji] == QLatin1String("1")
        && encodeGbk(row.socketNo).size() >= 2 && !m_bCommandSent)
        SendAgentCommand(row.computerIp, kAgentClose);
    const bool alarming = report.hasAlarm && report.alarm != AlarmCause::None;
    const int before = alarming ? int(leadingNumber(row.yichang)) : 0;
    const AlarmDecision alarm = alarming ? decideAlarm(report.alarm, before) : AlarmDecision{};
    m_state.writeReport(row, report.fields);
    const QString name = row.name;
    // A state the row holds already (a cleared alarm, report after report) is no change.
    if (alarm.newState && *alarm.newState != row.yichang)
        m_state.writeAlarmState(sender, *alarm.newState);
    if (report.power == PowerChange::Off)
        applyPowerOffPanel(sender);
    applyAlarmEffects(alarm, name);
}

void ControllerLink::applyAlarmEffects(const AlarmDecision& d, const QString& name)
{
    const bool box = !d.message.isEmpty() && !m_bAlarmBoxOpen;
    if (box)
        endWriteBurst();
    if (d.stopBeep)
        m_host.StopWindowTimer(kTimerAlarmBeep);
    if (d.startBeep)
        m_host.StartWindowTimer(kTimerAlarmBeep, kAlarmBeepPeriodMs);
    if (d.startSound)
        m_host.StartAlarmSound();
    if (box) {
        m_bAlarmBoxOpen = true;
        QString text = d.message;
        text.replace(QLatin1String("%s"), name);
        // One alarm warning at a time; reception goes on while it is open.
        notices().show(Notices::Kind::Warning, text, QString(), [alive = QPointer<ControllerLink>(this)] {
            if (alive)
                alive->m_bAlarmBoxOpen = false;
        });
    }
}

void ControllerLink::EvaluateAlarm(uint8_t alarmByte, const QString& sender, Generation generation)
{
    const SenderRow row = readClassroom(sender);
    if (!row.found)
        return;
    const AlarmDecision d = decideAlarm(mapAlarmByte(alarmByte, generation), leadingNumber(row.yichang));
    if (d.newState && *d.newState != row.yichang)
        m_state.writeAlarmState(sender, *d.newState);
    applyAlarmEffects(d, row.name);
}

void ControllerLink::onLiveEvent(const live::Event& e)
{
    using live::EventKind;
    const live::Room& r = e.room;
    switch (e.kind) {
    case EventKind::AlarmRaised:
    case EventKind::AlarmChanged:
    case EventKind::AlarmAcknowledged:
    case EventKind::AlarmCleared: {
        m_openAlarms.update(r);
        if (!e.own)
            return;   // someone else's change, read back: recorded where it was made
        // One record per alarm the console warns of (the warning's text), and one when its
        // controller reports it cleared.
        QString text;
        if (e.kind == EventKind::AlarmCleared)
            text = live::alarmClearedText(r.name);
        else if (e.kind != EventKind::AlarmAcknowledged && !r.acknowledged())
            text = live::alarmMessage(r.name, r.causes());
        if (!text.isEmpty())
            OperationLog::main().WriteLogRecord(kAlarmLogName, text, r.ip, QStringLiteral("zhongkong"));
        return;
    }
    case EventKind::LampDue:
        OperationLog::main().WriteLogRecord(QStringLiteral("系统"),
                                            live::lampDueLogText(r.name, r.usedMinutes(), r.lifetimeMinutes()), r.ip,
                                            QStringLiteral("xitong"));
        return;
    default:
        return;
    }
}

void ControllerLink::AcknowledgeAlarm(const QString& controllerIp)
{
    bool ok = false;
    const QString current = m_state.alarmState(controllerIp, &ok);
    if (!ok)
        return;
    const auto next = acknowledgedState(current);
    if (!next)
        return;
    m_state.writeAlarmState(controllerIp, *next);
    silenceAlarm();
}

void ControllerLink::silenceAlarm()
{
    m_host.StopWindowTimer(kTimerAlarmBeep);
    m_host.StopAlarmSound();
}

// ---------------------------------------------------------------------------
// Timer ticks

void ControllerLink::CheckControllerLinks()
{
    // Supervision is the active console's: a standby neither queries nor ages the links.
    if (!consoleActive())
        return;
    // Every classroom of KONGZHI, whatever the tree shows, each queried in its own
    // generation's form (versions read with each range).
    finishSupervisionPass();
    // The ranges together cover every address, whatever rows come and go, so the table is
    // cut again only to keep them even: when a range has grown to twice its size, the size
    // was changed, or once a minute.
    if (m_passRanges.isEmpty() || m_recutRanges || m_rangesSliceRows != m_sliceRows
        || ++m_passesSinceCut >= kRecutPasses) {
        const auto ranges = m_state.addressRanges(m_sliceRows);
        if (!ranges)
            return;
        m_passRanges = *ranges;
        m_rangesSliceRows = m_sliceRows;
        m_recutRanges = false;
        m_passesSinceCut = 0;
    }
    m_passNext = 1;
    runSupervisionSlice(m_passRanges.first());
    if (m_passRanges.size() > 1)
        m_sliceTimer->start(std::max(1, kSupervisionSpreadMs / int(m_passRanges.size() - 1)));
}

void ControllerLink::onSupervisionSliceTimer()
{
    if (m_passNext >= m_passRanges.size()) {
        m_sliceTimer->stop();
        return;
    }
    runSupervisionSlice(m_passRanges[m_passNext++]);
    if (m_passNext >= m_passRanges.size())
        m_sliceTimer->stop();
}

void ControllerLink::finishSupervisionPass()
{
    m_sliceTimer->stop();
    while (m_passNext < m_passRanges.size())
        runSupervisionSlice(m_passRanges[m_passNext++]);
}

void ControllerLink::runSupervisionSlice(const AddressRange& range)
{
    if (!m_state.ageLinks(range, &m_sliceLive))
        return;
    if (m_sliceLive.size() > 2 * size_t(m_rangesSliceRows))
        m_recutRanges = true;
    // Each classroom queried in its generation's form (QueryStatus), the form made once
    // per classroom and kept with its row.
    const quint16 port = appSettings().controllerPort;
    m_transport.beginBatch();
    for (ClassroomStateWriter::Row* r : m_sliceLive) {
        if (r->version == kVersion10) {
            if (r->query.isNull())
                r->query = buildQueryForm(ipv4Octets(r->ip));
            m_transport.sendTo(r->query, r->sendAddress, port);
            m_bSentOnce = true;
        } else if (r->version == kVersion09) {
            m_transport.sendTo(m_query09, r->sendAddress, port);
            m_bSentOnce = true;
        } else {
            QueryStatus(r->ip, r->version);
        }
    }
    m_transport.flushBatch();
    m_sliceLive.clear();
}

void ControllerLink::CountProjectorMinutes()
{
    if (!consoleActive())
        return;   // the active console counts, once
    m_state.countProjectorMinutes();
}

void ControllerLink::OnAlarmBeepTick()
{
    m_host.Beep(1500, 200);
    m_host.Beep(500, 200);
}

// ---------------------------------------------------------------------------
// Card swipes

void ControllerLink::OnCardSwipe(const QString& sender, const QByteArray& data)
{
    QByteArray card = data.mid(2, 10);
    const int nul = card.indexOf('\0');
    if (nul >= 0)
        card.truncate(nul);
    const auto teacher = m_state.cardHolder(QString::fromLatin1(card));
    if (!teacher)
        return;   // an unregistered card gets no answer
    const SenderRow row = readClassroom(sender);
    if (!row.found)
        return;
    SendCommand10(sender, code::kPowerOn, code::kPowerOn);
    m_state.writeCardHolder(sender, *teacher);
    // Only a registered card's power-on is held against the schedule.
    CheckSwipeAgainstSchedule(sender);
}

void ControllerLink::OnSelectedClassroomSwipe(const QString& hex, const QString& sender)
{
    m_state.recordSwipe(swipeCardNumberFromHex(hex), m_clock().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        sender);
    const QString selected = m_host.selectedControllerIp();
    if (!selected.isEmpty() && sender == selected)
        m_host.RefreshWindowData();
}

void ControllerLink::CheckSwipeAgainstSchedule(const QString& controllerIp)
{
    const QString name = readClassroom(controllerIp).name;
    if (checkSwipeAgainstSchedule(name, m_clock()) == SwipeVerdict::PowerOff)
        SendCommand10(controllerIp, code::kPowerOff, code::kPowerOff);
}

} // namespace torvel
