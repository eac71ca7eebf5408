#include "link/ControllerLink.h"

#include "admin/Passwords.h"
#include "data/Notices.h"

#include <QPointer>
#include "data/Database.h"
#include "data/Ipv4.h"
#include "data/Settings.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QThreadPool>

#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <optional>

namespace torvel {

using namespace link;

namespace {

// Decimal text read the way the console always has: leading digits, empty as 0.
int leadingNumber(const QString& text)
{
    int value = 0;
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        negative = text.at(i++) == u'-';
    for (; i < text.size() && text.at(i).isDigit(); ++i) {
        if (value > 100000000)
            break;
        value = value * 10 + text.at(i).digitValue();
    }
    return negative ? -value : value;
}

// The columns a report can set, in the order of the one statement that writes them.
enum Field { Kaiji, Tou, Video, Note, Tai, Yinmu, Chuanglian, Dengguang1, Dengguang2, Luxiang, Meiti, Luyin,
             Moni, Shuzi, Jiankong, Yichang, FieldCount };

const char* const kFieldNames[FieldCount] = {"kaiji", "tou", "video", "[note]", "tai", "yinmu", "chuanglian",
                                             "dengguang1", "dengguang2", "luxiang", "meiti", "luyin", "moni",
                                             "shuzi", "jiankong", "Yichang"};

// Device columns that power on sets to "2" and power off to "0".
const Field kDeviceFields[] = {Tou, Video, Note, Tai, Yinmu, Chuanglian, Dengguang1, Dengguang2,
                               Luxiang, Meiti, Luyin, Moni, Shuzi};

struct FieldSet {
    std::optional<QString> value[FieldCount];
    void set(Field f, const QString& v) { value[f] = v; }
    bool empty() const
    {
        for (const auto& v : value)
            if (v)
                return false;
        return true;
    }
};

const QString& reportUpdateSql()
{
    static const QString sql = [] {
        QString s = QStringLiteral("update KONGZHI set ");
        for (int i = 0; i < FieldCount; ++i) {
            if (i)
                s += QStringLiteral(", ");
            s += QString::fromLatin1("%1 = coalesce(?, %1)").arg(QLatin1String(kFieldNames[i]));
        }
        return s + QStringLiteral(" where ctl_ip = ?");
    }();
    return sql;
}

// All fields of one report in one keyed statement; fields not set keep their value.
void writeReport(const QString& sender, const FieldSet& fields)
{
    if (fields.empty())
        return;
    QVariantList values;
    values.reserve(FieldCount + 1);
    const QVariant null{QMetaType(QMetaType::QString)};
    for (const auto& v : fields.value)
        values << (v ? QVariant(*v) : null);
    values << sender;
    Database::main().execCached(reportUpdateSql(), values);
}

// Source letters of the 09 report.
std::optional<Field> source09(uint8_t letter)
{
    switch (letter) {
    case 'E': return Note;
    case 'F': return Tai;
    case 'G': return Shuzi;
    case 'H': return Luxiang;
    case 'I': return Meiti;
    case 'J': return Moni;
    case 'K': return Video;
    case 'L': return Luyin;
    default: return std::nullopt;
    }
}

// Source codes of the 10 report (codes without a column show on the panel only).
std::optional<Field> source10(uint8_t code)
{
    switch (code) {
    case 0: return Tai;
    case 1: return Note;
    case 2: return Shuzi;
    case 8: return Video;
    case 9: return Luxiang;
    case 10: return Luyin;
    case 11: return Meiti;
    case 12: return Moni;
    default: return std::nullopt;
    }
}

QString senderText(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

const QString kSelectRow = QStringLiteral(
    "select name, computer_ip, kaiji, socket_no, yinmu, tou, Yichang from KONGZHI where ctl_ip = ?");
const QString kMarkLinked = QStringLiteral("update KONGZHI set lianjie = '90', jiankong = '0' where ctl_ip = ?");

} // namespace

// ---------------------------------------------------------------------------
// Alarm decisions: the pure part of EvaluateAlarm.

struct AlarmDecision {
    std::optional<QString> newState;   // Yichang to store
    bool startBeep = false, stopBeep = false, startSound = false;
    QString message;                    // warning text with %s for the name; empty: none
};

static AlarmDecision decideAlarm(AlarmCause cause, int current)
{
    AlarmDecision d;
    switch (cause) {
    case AlarmCause::None:
        break;
    case AlarmCause::Cleared:
        d.newState = QStringLiteral("0");
        d.stopBeep = true;
        break;
    case AlarmCause::Projector:
        if (current == 1 || current == 4)
            break;
        if (current == 6) {
            d.newState = QStringLiteral("4");
            break;
        }
        d.startBeep = true;
        d.newState = QStringLiteral("1");
        d.startSound = true;
        d.message = QStringLiteral("%s投影仪被异常断开!");
        break;
    case AlarmCause::Door:
        if (current == 2 || current == 5)
            break;
        if (current == 6) {
            d.newState = QStringLiteral("5");
            break;
        }
        d.newState = QStringLiteral("2");
        d.startSound = true;
        d.message = QStringLiteral("%s教室门被异常打开!");
        break;
    case AlarmCause::Both:
        if (current == 3 || current == 6)
            break;
        d.newState = QStringLiteral("3");
        d.startSound = true;
        d.message = QStringLiteral("%s教室门被异常打开同时投影被异常断开!");
        break;
    }
    return d;
}

// ---------------------------------------------------------------------------

int NullTalkService::FindTalkSlot(const QString& controllerIp)
{
    inform(controllerIp + kNoModuleMessage);
    return -1;
}

CControllerSocket::CControllerSocket(ControllerLink* owner) : m_owner(owner)
{
    connect(this, &QUdpSocket::readyRead, this, &CControllerSocket::onReadyRead);
}

bool CControllerSocket::bindPort()
{
    if (isOpen())
        return true;
    const AppSettings& s = appSettings();
    return bind(QHostAddress(s.bindAddress), s.controllerPort, QAbstractSocket::DontShareAddress);
}

void CControllerSocket::onReadyRead()
{
    m_owner->beginWriteBurst();
    while (isOpen() && hasPendingDatagrams())
        m_owner->OnControllerDatagram(QString());
    m_owner->endWriteBurst();
}

// ---------------------------------------------------------------------------

ControllerLink::ControllerLink(ConsoleHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_socket(std::make_unique<CControllerSocket>(this)),
      m_nullTalk(std::make_unique<NullTalkService>()), m_talk(m_nullTalk.get()),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_commandDatagram(buildCommandForm(QByteArray(4, '\0'), 0, 0))
{
    m_pool.setMaxThreadCount(1);
}

ControllerLink::~ControllerLink()
{
    m_pool.waitForDone();
}

void ControllerLink::beginWriteBurst()
{
    // Only where a failed statement leaves the rest of the transaction intact (SQLite), so
    // that earlier writes stay as they would without grouping; nested calls join the outer.
    Database& db = Database::main();
    if (m_burst || db.engine() != DbEngine::Sqlite || !db.isOpen())
        return;
    m_burst = db.beginTransaction();
}

void ControllerLink::endWriteBurst()
{
    if (!m_burst)
        return;
    m_burst = false;
    Database::main().commit();
}

void ControllerLink::setTalkService(TalkService* talk)
{
    m_talk = talk ? talk : m_nullTalk.get();
}

bool ControllerLink::open() { return m_socket->bindPort(); }
void ControllerLink::close() { m_socket->close(); }
bool ControllerLink::isOpen() const { return m_socket->isOpen(); }

void ControllerLink::sendTo(const QByteArray& bytes, const QString& ip, quint16 port)
{
    // A closed socket (port hand-over) sends nothing; neither does an address that does
    // not parse (255.255.255.255). Send errors are ignored.
    if (!m_socket->isOpen())
        return;
    const quint32 addr = inetAddr(ip);
    if (addr == 0xFFFFFFFFu)
        return;
    if (m_collectSends) {
        m_outgoing.push_back({bytes, addr, port});
        return;
    }
    m_socket->writeDatagram(bytes, QHostAddress(addr), port);
}

void ControllerLink::flushOutgoing()
{
    m_collectSends = false;
    std::vector<Outgoing> out;
    out.swap(m_outgoing);
    if (out.empty() || !m_socket->isOpen())
        return;
    const int fd = int(m_socket->socketDescriptor());
    constexpr size_t kChunk = 256;
    std::vector<mmsghdr> headers(std::min(kChunk, out.size()));
    std::vector<sockaddr_in> targets(headers.size());
    std::vector<iovec> parts(headers.size());
    for (size_t done = 0; done < out.size();) {
        const size_t n = std::min(kChunk, out.size() - done);
        for (size_t i = 0; i < n; ++i) {
            const Outgoing& o = out[done + i];
            targets[i] = sockaddr_in{};
            targets[i].sin_family = AF_INET;
            targets[i].sin_port = htons(o.port);
            targets[i].sin_addr.s_addr = htonl(o.address);
            parts[i].iov_base = const_cast<char*>(o.bytes.constData());
            parts[i].iov_len = size_t(o.bytes.size());
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = &targets[i];
            headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            headers[i].msg_hdr.msg_iov = &parts[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd, headers.data(), unsigned(n), 0);
        // Send errors are ignored, as for single datagrams: a datagram that fails is
        // skipped and the rest still go out.
        done += sent > 0 ? size_t(sent) : 1;
    }
}

void ControllerLink::SendCommand10(const QString& controllerIp, uint8_t c1, uint8_t c2)
{
    const QByteArray octets = ipv4Octets(controllerIp);
    m_commandDatagram = buildCommandForm(octets, c1, c2);
    const quint16 port = appSettings().controllerPort;

    if (!m_bSentOnce) {
        if (c2 == code::kStatusQuery) {
            sendTo(buildQueryForm(octets), controllerIp, port);
        } else if (c1 == code::kExtended && c2 == code::kExtended) {
            sendTo(buildExtendedForm(octets), controllerIp, port);
            m_bCommandSent = true;
        } else {
            sendTo(m_commandDatagram, controllerIp, port);
            m_bCommandSent = true;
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
    }
}

void ControllerLink::SendCommand09(const QString& controllerIp, uint8_t c1, uint8_t c2)
{
    const QByteArray form = build09Form(c1, c2);
    const quint16 port = appSettings().controllerPort;
    if (!m_bSentOnce) {
        sendTo(form, controllerIp, port);
        if (c2 != code::kStatusQuery)
            m_bCommandSent = true;
        m_bSentOnce = true;
        return;
    }
    if (c2 == code::kStatusQuery || c2 == code::kPowerOff09 || c2 == code::kPowerOn09)
        sendTo(form, controllerIp, port);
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
    const QString version = versionOf(controllerIp);
    if (version == kVersion10)
        SendCommand10(controllerIp, code::k09First, code::kStatusQuery);
    else if (version == kVersion09)
        SendCommand09(controllerIp, code::k09First, code::kStatusQuery);
}

QString ControllerLink::versionOf(const QString& ip)
{
    QSqlQuery& q = Database::main().cached(QStringLiteral("select ZKKIND from ZKKIND where IPADDR = ?"));
    if (!Database::main().execCached(QStringLiteral("select ZKKIND from ZKKIND where IPADDR = ?"), {ip}))
        return QString();
    const QString v = q.next() ? q.value(0).toString() : QString();
    q.finish();
    return v;
}

SenderRow ControllerLink::readClassroom(const QString& ip)
{
    if (m_dispatchRow && m_dispatchSender == ip)
        return *m_dispatchRow;
    SenderRow row;
    Database& db = Database::main();
    QSqlQuery& q = db.cached(kSelectRow);
    if (!db.execCached(kSelectRow, {ip})) {
        row.failed = true;
        return row;
    }
    if (q.next()) {
        row.found = true;
        row.name = q.value(0).toString();
        row.computerIp = q.value(1).toString();
        row.kaiji = q.value(2).toString();
        row.socketNo = q.value(3).toString();
        row.yinmu = q.value(4).toString();
        row.tou = q.value(5).toString();
        row.yichang = q.value(6).toString();
    }
    q.finish();
    return row;
}

// ---------------------------------------------------------------------------
// Reception

void ControllerLink::OnControllerDatagram(const QString&)
{
    if (!m_socket->isOpen())
        return;
    // Whole datagrams are read: card-reader listings are longer than any report. The
    // dispatcher itself uses at most the first kMaxDatagram bytes.
    char buffer[kMaxTapDatagram] = {};
    QHostAddress from;
    quint16 port = 0;
    const qint64 n = m_socket->readDatagram(buffer, sizeof buffer, &from, &port);
    if (n < 0)
        return;
    const QByteArray data(buffer, int(n));
    const QString sender = senderText(from);
    if (offerToTaps(data, sender, port))
        return;
    dispatchDatagram(data, sender, port);
}

int ControllerLink::addTap(DatagramTap tap)
{
    const int id = ++m_lastTapId;
    m_taps.push_back({id, std::move(tap)});
    return id;
}

void ControllerLink::removeTap(int id)
{
    std::erase_if(m_taps, [id](const auto& t) { return t.first == id; });
}

bool ControllerLink::offerToTaps(const QByteArray& data, const QString& sender, quint16 port)
{
    // Newest first; a copy, so that a tap may remove itself or add another.
    const auto taps = m_taps;
    for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
        if (it->second(data, sender, port)) {
            ++m_tapped;
            return true;
        }
    }
    return false;
}

void ControllerLink::dispatchDatagram(const QByteArray& received, const QString& sender, quint16 senderPort)
{
    const QByteArray data = received.left(kMaxDatagram);
    const QString type = typeCode(data);
    m_lastSender = sender;
    ++m_dispatched;

    // One lookup and at most one keyed update before dispatch; the handlers of this
    // datagram reuse the row read here.
    m_dispatchRow = nullptr;
    const SenderRow row = readClassroom(sender);
    if (row.failed && type != kind::kCardSwipe)
        return;
    if (row.found && !Database::main().execCached(kMarkLinked, {sender}))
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

    if (data.startsWith(kSpeakMagic)) {
        switch (byteAt(data, 5)) {
        case kSpeakAccepted:
            if (m_speakState != 2) {
                m_speakState = 2;
                OnTalkAccepted(sender);
            }
            break;
        case kSpeakRequest:
            if (m_speakState != 3) {
                m_speakState = 3;
                OnTalkRequest(sender);
            }
            break;
        case kSpeakEnded:
            if (m_speakState != 4) {
                m_speakState = 4;
                OnTalkEnded(sender);
            }
            break;
        default:
            break;
        }
    }

    if (type == kind::kCardSwipe)
        OnCardSwipe(sender, data);
    else if (type == kind::kStatus09)
        OnStatusReport09(sender, data);
    else if (type == kind::kFeedback10)
        OnFeedbackReport10(sender, data);
    else if (type == kind::kRelay)
        OnRelayedCommand(sender, data);
    else if (type == kind::kLogin)
        OnRemoteLogin(sender, senderPort, data);

    const QString selected = m_host.selectedControllerIp();
    const bool isSelected = !selected.isEmpty() && sender == selected;
    if (isSelected)
        m_host.UpdateDevicePanel();
    // Every swipe from a known controller (and from the selected one) is checked against
    // the schedule and recorded, whichever classroom the operator is looking at.
    if (byteAt(data, 0) == kSwipe0 && byteAt(data, 1) == kSwipe1 && data.size() >= 2 && (row.found || row.failed || isSelected))
        OnSelectedClassroomSwipe(hexText(data), sender);
}

// ---------------------------------------------------------------------------
// Status reports and alarms

void ControllerLink::applyPowerOffPanel(const QString& sender)
{
    const QString selected = m_host.selectedControllerIp();
    if (!selected.isEmpty() && sender == selected)
        m_host.ShowPanelPoweredOff();
}

namespace {
// The report is a change made at the lectern: a card holder is recorded (two bytes or
// more as the console stores text) and the console has sent no command this run.
bool localChange(const SenderRow& row, bool commandSent)
{
    return encodeGbk(row.socketNo).size() >= 2 && !commandSent;
}

void powerOn(FieldSet& f)
{
    f.set(Kaiji, QStringLiteral("1"));
    for (Field d : kDeviceFields)
        f.set(d, QStringLiteral("2"));
    f.set(Jiankong, QStringLiteral("0"));
}

void powerOff(FieldSet& f)
{
    f.set(Kaiji, QStringLiteral("0"));
    for (Field d : kDeviceFields)
        f.set(d, QStringLiteral("0"));
    f.set(Jiankong, QStringLiteral("0"));
}

void onOff(FieldSet& f, Field field, uint8_t value, uint8_t on, uint8_t off)
{
    if (value == on)
        f.set(field, QStringLiteral("1"));
    else if (value == off)
        f.set(field, QStringLiteral("2"));
}
} // namespace

// The alarm a report carries against the classroom's stored state; nothing when the
// report is too short to carry one.
static AlarmDecision reportAlarm(const QByteArray& data, int offset, Generation generation, const QString& stored)
{
    if (data.size() <= offset)
        return {};
    return decideAlarm(mapAlarmByte(byteAt(data, offset), generation), leadingNumber(stored));
}

void ControllerLink::OnStatusReport09(const QString& sender, const QByteArray& data)
{
    using O = Report09Offsets;
    const SenderRow row = readClassroom(sender);
    FieldSet f;
    bool poweredOff = false;

    switch (byteAt(data, O::power)) {
    case '1':
        powerOn(f);
        break;
    case '0':
        if (row.kaiji == QLatin1String("1") && localChange(row, m_bCommandSent))
            SendAgentCommand(row.computerIp, kAgentClose);
        powerOff(f);
        poweredOff = true;
        break;
    default:
        break;
    }
    if (auto col = source09(byteAt(data, O::source)))
        f.set(*col, QStringLiteral("1"));
    // A stopped screen ("0") reports no direction: the stored one stays.
    if (byteAt(data, O::screen) == '1')
        f.set(Yinmu, QStringLiteral("1"));
    else if (byteAt(data, O::screen) == '2')
        f.set(Yinmu, QStringLiteral("2"));
    onOff(f, Chuanglian, byteAt(data, O::curtain), '1', '0');
    onOff(f, Dengguang1, byteAt(data, O::light1), '1', '0');
    onOff(f, Dengguang2, byteAt(data, O::light2), '1', '0');
    onOff(f, Tou, byteAt(data, O::projector), '1', '0');

    const AlarmDecision alarm = reportAlarm(data, O::alarm, Generation::V09, row.yichang);
    if (alarm.newState)
        f.set(Yichang, *alarm.newState);

    writeReport(sender, f);
    if (poweredOff)
        applyPowerOffPanel(sender);
    applyAlarmEffects(alarm, row.name);
}

void ControllerLink::OnFeedbackReport10(const QString& sender, const QByteArray& data)
{
    using O = Report10Offsets;
    const QByteArray octets = ipv4Octets(sender);
    if (data.size() <= O::zero || !data.startsWith(kMagicFeedback) || data.mid(O::address, 4) != octets
        || byteAt(data, O::zero) != 0)
        return;

    const SenderRow row = readClassroom(sender);
    // Fields past the end of a short report are not reported (rather than read as 0,
    // which would mean "off" and "projector link lost").
    auto has = [&](int offset) { return data.size() > offset; };

    const bool talkRequest = byteAt(data, O::power) == kReport10TalkRequest;
    if (talkRequest)
        OnTalkRequest10(sender, data);

    FieldSet f;
    bool poweredOff = false;
    if (!talkRequest && has(O::power)) {
        if (byteAt(data, O::power) == 1) {
            powerOn(f);
        } else if (byteAt(data, O::power) == 0) {
            if (row.kaiji == QLatin1String("1") && localChange(row, m_bCommandSent))
                SendAgentCommand(row.computerIp, kAgentClose);
            powerOff(f);
            poweredOff = true;
        }
    }

    const int channel = m_host.selectedChannel();
    if (channel == 1 || channel == 2) {
        const int source = channel == 1 ? O::source1 : O::source2;
        const int projector = channel == 1 ? O::projector1 : O::projector2;
        const int screen = channel == 1 ? O::screen1 : O::screen2;
        if (has(source)) {
            if (auto col = source10(byteAt(data, source)))
                f.set(*col, QStringLiteral("1"));
        }
        if (has(projector))
            onOff(f, Tou, byteAt(data, projector), 1, 0);
        if (has(screen)) {
            // 0 up, 1 down; 2 (stopped) reports no direction and the stored one stays.
            if (byteAt(data, screen) == 0)
                f.set(Yinmu, QStringLiteral("2"));
            else if (byteAt(data, screen) == 1)
                f.set(Yinmu, QStringLiteral("1"));
        }
    }
    if (has(O::curtain))
        onOff(f, Chuanglian, byteAt(data, O::curtain), 1, 0);
    if (has(O::light1))
        onOff(f, Dengguang1, byteAt(data, O::light1), 1, 0);
    if (has(O::light2))
        onOff(f, Dengguang2, byteAt(data, O::light2), 1, 0);

    const AlarmDecision alarm = reportAlarm(data, O::alarm, Generation::V10, row.yichang);
    if (alarm.newState)
        f.set(Yichang, *alarm.newState);

    writeReport(sender, f);
    if (poweredOff)
        applyPowerOffPanel(sender);
    const QString selected = m_host.selectedControllerIp();
    if ((channel == 1 || channel == 2) && !selected.isEmpty() && sender == selected) {
        const int source = channel == 1 ? O::source1 : O::source2;
        if (has(source))
            m_host.ShowPanelSource(byteAt(data, source));
    }
    applyAlarmEffects(alarm, row.name);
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
    const AlarmDecision d = decideAlarm(mapAlarmByte(alarmByte, generation), leadingNumber(row.yichang));
    if (d.newState)
        Database::main().ExecuteRecord(QStringLiteral("update KONGZHI set Yichang = ? where ctl_ip = ?"),
                                    {*d.newState, sender});
    applyAlarmEffects(d, row.name);
}

void ControllerLink::AcknowledgeAlarm(const QString& controllerIp)
{
    Cursor c = Database::main().OpenQuery(QStringLiteral("select Yichang from KONGZHI where ctl_ip = ?"),
                                          {controllerIp});
    if (!c.ok())
        return;
    const QString current = c.IsEnd() ? QString() : c.GetText(0);
    c.Close();
    QString next;
    if (current == QLatin1String("1"))
        next = QStringLiteral("4");
    else if (current == QLatin1String("2"))
        next = QStringLiteral("5");
    else if (current == QLatin1String("3"))
        next = QStringLiteral("6");
    else
        return;
    Database::main().ExecuteRecord(QStringLiteral("update KONGZHI set Yichang = ? where ctl_ip = ?"),
                                      {next, controllerIp});
    m_host.StopWindowTimer(kTimerAlarmBeep);
    m_host.StopAlarmSound();
}

namespace {
// Every row of a small select, as texts; nothing when the query failed (already reported).
std::optional<QList<QStringList>> readRows(const QString& sql, int columns)
{
    Cursor c = Database::main().OpenQuery(sql);
    if (!c.ok())
        return std::nullopt;
    QList<QStringList> rows;
    for (; !c.IsEnd(); c.MoveNext()) {
        QStringList row;
        for (int i = 0; i < columns; ++i)
            row << c.GetText(i);
        rows << row;
    }
    return rows;
}
} // namespace

namespace {
// The watchdog over the whole table in two statements. The counts the console writes
// itself ("0" to "90", and empty or NULL for a row never heard) are aged here by a table of
// texts, so no engine has to turn text into numbers; a row holding anything else (written
// by hand or by an older console) is aged one by one, the way the count is read elsewhere.
const QString& knownCountsList()
{
    static const QString list = [] {
        QStringList texts;
        for (int i = 0; i <= 90; ++i)
            texts << QStringLiteral("'%1'").arg(i);
        return QStringLiteral("('', ") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }();
    return list;
}

const QString& ageCountsSql()
{
    static const QString sql = [] {
        QString s = QStringLiteral("update KONGZHI set jiankong = case when jiankong is null then '1'");
        s += QStringLiteral(" when jiankong = '' then '1'");
        for (int i = 0; i < 90; ++i)
            s += QStringLiteral(" when jiankong = '%1' then '%2'").arg(i).arg(i + 1);
        s += QStringLiteral(" end where jiankong is null or (jiankong <> '90' and jiankong in ") + knownCountsList()
            + QStringLiteral(")");
        return s;
    }();
    return sql;
}
} // namespace

void ControllerLink::CheckControllerLinks()
{
    // Every classroom of KONGZHI, whatever the tree shows, each queried in its own
    // generation's form (versions read once per pass).
    const auto rows = readRows(QStringLiteral("select ctl_ip from KONGZHI order by ctl_ip"), 1);
    const auto kinds = readRows(QStringLiteral("select IPADDR, ZKKIND from ZKKIND"), 2);
    const auto odd = readRows(QStringLiteral("select ctl_ip, jiankong from KONGZHI where jiankong is not null and "
                                             "jiankong not in ") + knownCountsList(), 2);
    if (!rows || !kinds || !odd)
        return;
    QHash<QString, QString> versions;
    for (const QStringList& k : *kinds)
        versions.insert(k[0], versions.value(k[0], k[1]));

    // A controller silent for 91 ticks is unlinked (its count stays at 90, and the
    // unlinking repeats every tick until it is heard again); every other count goes up one.
    Database& db = Database::main();
    const bool transaction = db.beginTransaction();
    db.execCached(QStringLiteral("update KONGZHI set lianjie = '0' where jiankong = '90'"), {});
    db.execCached(ageCountsSql(), {});
    for (const QStringList& row : *odd) {
        const int next = leadingNumber(row[1]) + 1;
        if (next > 90)
            db.execCached(QStringLiteral("update KONGZHI set lianjie = '0' where ctl_ip = ?"), {row[0]});
        else
            db.execCached(QStringLiteral("update KONGZHI set jiankong = ? where ctl_ip = ?"),
                          {QString::number(next), row[0]});
    }
    if (transaction)
        db.commit();
    m_collectSends = true;
    for (const QStringList& row : *rows)
        QueryStatus(row[0], versions.value(row[0]));
    flushOutgoing();
}

void ControllerLink::CountProjectorMinutes()
{
    const auto rows = readRows(QStringLiteral("select ctl_ip, tou, shijian from KONGZHI order by ctl_ip"), 3);
    if (!rows)
        return;
    QList<QStringList> on;
    for (const QStringList& row : *rows)
        if (row[1] == QLatin1String("1"))
            on << row;
    if (on.isEmpty())
        return;
    // The first pass after start-up that meets a projector that is on counts nothing:
    // that minute has not been watched whole.
    if (!m_bProjectorMinuteStarted) {
        m_bProjectorMinuteStarted = true;
        return;
    }
    Database& db = Database::main();
    const bool transaction = db.beginTransaction();
    for (const QStringList& row : on)
        db.execCached(QStringLiteral("update KONGZHI set shijian = ? where ctl_ip = ?"),
                      {QString::number(leadingNumber(row[2]) + 1), row[0]});
    if (transaction)
        db.commit();
}

void ControllerLink::OnAlarmBeepTick()
{
    m_host.Beep(1500, 200);
    m_host.Beep(500, 200);
}

void ControllerLink::OnTalkReallowTick()
{
    m_bTalkRequestsAllowed = true;
}

// ---------------------------------------------------------------------------
// Card swipes

void ControllerLink::OnCardSwipe(const QString& sender, const QByteArray& data)
{
    QByteArray card = data.mid(2, 10);
    const int nul = card.indexOf('\0');
    if (nul >= 0)
        card.truncate(nul);
    Cursor c = Database::main().OpenQuery(QStringLiteral("select name from ka_tab where kahao = ?"),
                                          {QString::fromLatin1(card)});
    if (!c.ok() || c.IsEnd())
        return;
    QString teacher;
    for (; !c.IsEnd(); c.MoveNext())
        teacher = c.GetText(0);
    c.Close();
    const SenderRow row = readClassroom(sender);
    if (!row.found)
        return;
    SendCommand10(sender, code::kPowerOn, code::kPowerOn);
    Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set socket_no = ? where ctl_ip = ?"),
                                      {teacher, sender});
}

void ControllerLink::OnSelectedClassroomSwipe(const QString& hex, const QString& sender)
{
    CheckSwipeAgainstSchedule(sender);
    Database::main().ExecuteRecord(QStringLiteral("insert into shuaka (kahao, opentime, room) values (?, ?, ?)"),
                                      {swipeCardNumberFromHex(hex),
                                       m_clock().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), sender});
    const QString selected = m_host.selectedControllerIp();
    if (!selected.isEmpty() && sender == selected)
        m_host.RefreshWindowData();
}

void ControllerLink::CheckSwipeAgainstSchedule(const QString& controllerIp)
{
    Database& db = Database::main();
    const QString name = readClassroom(controllerIp).name;
    {
        Cursor c = db.OpenQuery(QStringLiteral("select start from kebiao where start = '1'"));
        if (!c.ok() || c.IsEnd())
            return;
    }
    const QDateTime now = m_clock();
    const int weekday = now.date().dayOfWeek();   // Monday 1 .. Sunday 7
    const int hour = now.time().hour(), minute = now.time().minute();

    int nearest = 720, period = 0, position = 0;
    {
        Cursor c = db.OpenQuery(QStringLiteral("select on_hour, on_min from shijianbiao"));
        if (!c.ok())
            return;
        for (; !c.IsEnd() && position < 12; c.MoveNext()) {
            ++position;
            const int d = std::abs((leadingNumber(c.GetText(0)) - hour) * 60 + leadingNumber(c.GetText(1)) - minute);
            if (d < nearest) {
                nearest = d;
                period = position;
            }
        }
    }
    bool allowed = false;
    if (nearest < 60 && period > 0) {
        const QString table = QStringLiteral("kebiao_%1%2").arg(weekday).arg(period, 2, 10, QLatin1Char('0'));
        Cursor c = db.OpenQuery(QStringLiteral("select name from ") + table + QStringLiteral(" where name = ?"), {name});
        if (!c.ok())
            return;
        allowed = !c.IsEnd();
    }
    if (!allowed)
        SendCommand10(controllerIp, code::kPowerOff, code::kPowerOff);
}

// ---------------------------------------------------------------------------
// Remote stations

void ControllerLink::OnRelayedCommand(const QString& sender, const QByteArray& data)
{
    const auto station = std::find_if(m_stations.begin(), m_stations.end(), [&](const StationSlot& s) {
        return s.inUse && s.address == sender && !s.user.isEmpty();
    });
    if (station == m_stations.end())
        return;
    const int n = int(data.size());
    QByteArray target = n > 5 ? data.mid(2, n - 5) : QByteArray();
    const int nul = target.indexOf('\0');
    if (nul >= 0)
        target.truncate(nul);
    const QString targetIp = QString::fromLatin1(target);
    const uint8_t c1 = byteAt(data, n - 2), c2 = byteAt(data, n - 1);
    SendCommand10(targetIp, c1, c2);
    if (c2 == code::kAcknowledgeAlarm)
        AcknowledgeAlarm(targetIp);
}

struct ControllerLink::LoginResult {
    bool accepted = false;
    QString rehash;        // new hash for a plain stored password that matched
    QString matchedStored;
};

void ControllerLink::OnRemoteLogin(const QString& sender, quint16 senderPort, const QByteArray& data)
{
    auto slot = std::find_if(m_stations.begin(), m_stations.end(),
                             [&](const StationSlot& s) { return s.inUse && s.address == sender; });
    if (slot == m_stations.end())
        slot = std::find_if(m_stations.begin(), m_stations.end(), [](const StationSlot& s) { return !s.inUse; });
    if (slot == m_stations.end())
        return;
    slot->address = sender;
    slot->port = QString::number(senderPort);
    slot->inUse = 0xF0;
    if (data.size() <= 2)
        return;

    QByteArray body = data.mid(2);
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    const int at = body.indexOf(kLoginSeparator);
    const QByteArray accountBytes = at < 0 ? body : body.left(at);
    QByteArray passwordBytes = at < 0 ? QByteArray() : body.mid(at + 1);
    passwordBytes.replace(kLoginSeparator, QByteArray());
    const QString account = decodeGbk(accountBytes);
    const QString password = decodeGbk(passwordBytes);

    // The password check is slow by design; it runs on a worker so that datagrams keep
    // flowing, one at a time per station and a bounded number in all. Logins beyond that
    // are dropped unanswered, as a lost datagram would be.
    if (m_loginBusy.value(sender) || m_pendingLogins >= kMaxPendingLogins)
        return;
    QStringList stored;
    {
        Cursor c = Database::main().OpenQuery(QStringLiteral("select password from user_tab where id = ? order by id"),
                                              {account});
        if (!c.ok())
            return;
        for (; !c.IsEnd(); c.MoveNext())
            stored << c.GetText(0);
    }
    m_loginBusy.insert(sender, true);
    ++m_pendingLogins;
    m_pool.start([this, sender, account, password, stored] {
        LoginResult r;
        for (const QString& s : stored) {
            if (passwords::verify(s, password)) {
                r.accepted = true;
                if (!passwords::isHash(s)) {
                    r.rehash = passwords::hash(password);
                    r.matchedStored = s;
                }
                break;
            }
        }
        QMetaObject::invokeMethod(this, [this, sender, account, r] { finishLogin(sender, account, r); },
                                  Qt::QueuedConnection);
    });
}

void ControllerLink::finishLogin(const QString& station, const QString& account, const LoginResult& r)
{
    --m_pendingLogins;
    m_loginBusy.remove(station);
    auto slot = std::find_if(m_stations.begin(), m_stations.end(),
                             [&](const StationSlot& s) { return s.inUse && s.address == station; });
    if (slot == m_stations.end())
        return;
    if (r.accepted) {
        slot->user = account;
        if (!r.rehash.isEmpty())
            Database::main().ExecuteStatement(
                QStringLiteral("update user_tab set password = ? where id = ? and password = ?"),
                {r.rehash, account, r.matchedStored});
    }
    sendTo(r.accepted ? kLoginAccepted : kLoginRefused, slot->address, quint16(slot->port.toUInt()));
    emit loginAnswered(station, r.accepted);
}

// ---------------------------------------------------------------------------
// Voice-talk signals

void ControllerLink::answerTalk(int)
{
    clearRepeatGuard();
    SendCommand10(m_host.selectedControllerIp(), code::kTalkAccepted, code::kTalkAccepted);
    m_talk->setRequestPending(true);
}

namespace {
const QString kTalkCaption = QStringLiteral("视频语音对话请求？");
const QString kTalkEndedText = QStringLiteral("对方已关闭语音对讲");
} // namespace

void ControllerLink::OnTalkAccepted(const QString& sender)
{
    const int slot = m_talk->FindTalkSlot(sender);
    if (slot < 0)
        return;
    answerTalk(slot);
    if (m_talk->StartTalk(slot))
        inform(QStringLiteral("对方已经接收请求！"));
}

void ControllerLink::offerTalk(const QString& sender)
{
    const int slot = m_talk->FindTalkSlot(sender);
    if (slot < 0)
        return;
    if (m_talkQuestionOpen)
        return;   // one talk question at a time
    m_talkQuestionOpen = true;
    notices().ask(QStringLiteral("IP 地址为") + sender + QStringLiteral("的教室请求视频语音对话，是否接收？"), kTalkCaption,
                  [alive = QPointer<ControllerLink>(this), slot](bool ok) {
                      if (!alive)
                          return;
                      alive->m_talkQuestionOpen = false;
                      if (!ok)
                          return;
                      alive->answerTalk(slot);
                      alive->m_talk->StartTalk(slot);
                  });
}

void ControllerLink::OnTalkRequest(const QString& sender)
{
    offerTalk(sender);
}

void ControllerLink::OnTalkEnded(const QString&)
{
    m_bTalkRequestsAllowed = false;
    m_talkRepeatCount = 0;
    m_talk->StopTalk();
    m_host.HideCallButton();
    inform(kTalkEndedText);
}

void ControllerLink::OnTalkRequest10(const QString& sender, const QByteArray& data)
{
    m_host.setSelectedControllerIp(sender);
    if (byteAt(data, 14) != code::kTalkRequest || byteAt(data, 15) != code::kTalkRequest)
        return;
    if (!m_talk->isTalking()) {
        if (!m_bTalkRequestsAllowed)
            return;
        m_bTalkRequestsAllowed = false;
        m_talkPeer = sender;
        offerTalk(sender);
        return;
    }
    if (sender != m_talkPeer) {
        const int slot = m_talk->FindTalkSlot(sender);
        if (slot < 0)
            return;
        if (m_talkQuestionOpen)
            return;   // one talk question at a time
        m_talkQuestionOpen = true;
        notices().ask(
            QStringLiteral("IP 地址为") + sender + QStringLiteral("的教室请求视频语音对话，是否关闭当前对话，开启新对话？"),
            kTalkCaption, [alive = QPointer<ControllerLink>(this), slot](bool ok) {
                if (!alive)
                    return;
                alive->m_talkQuestionOpen = false;
                if (!ok)
                    return;
                alive->clearRepeatGuard();
                alive->SendCommand10(alive->m_host.selectedControllerIp(), code::kTalkAccepted, code::kTalkAccepted);
                alive->m_talk->StopTalk();
                if (!alive->m_talk->StartTalk(slot))
                    inform(QStringLiteral("语音对讲失败"));
            });
        return;
    }
    if (++m_talkRepeatCount >= 3) {
        m_talkRepeatCount = 0;
        m_talk->StopTalk();
        m_bTalkRequestsAllowed = false;
        inform(kTalkEndedText);
    }
}

} // namespace torvel
