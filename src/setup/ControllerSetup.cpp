/*
 * Reads and changes a classroom controller's network settings over ControllerLink. Query validates
 * a target and sends a query, and m_queryTimer resends it until a reply arrives or the attempts
 * run out. Change validates every field, sends the new settings to the old address, then polls the
 * new address with m_poll. OnDatagram, registered as a tap on the link, matches replies to
 * whichever of the two is awaited. finishChange ends the follow-up. On a confirmed change,
 * recordNewAddress moves the controller's database rows to the new address in one transaction, and
 * the result is announced by notices and signals.
 */
#include "setup/ControllerSetup.h"

#include "data/Database.h"
#include "data/Ipv4.h"
#include "data/Notices.h"
#include "link/ConsoleHost.h"
#include "link/ControllerLink.h"

#include <QHostAddress>

namespace torvel::setup {

namespace {
const QString kTargetEmpty = QStringLiteral("目标IP不能为空！");
const QString kAddressIncomplete = QStringLiteral("请填写完整的IP地址信息！");
const QString kMacMissing = QStringLiteral("请填写物理地址！");
const QString kForeignReply = QStringLiteral("具体IP接受异常");
const QString kChangeOk = QStringLiteral("发送成功");
const QString kChangeFailed = QStringLiteral("发送失败");

// One address field, read strictly; shows why it is refused. emptyText is shown for an
// empty field when given.
std::optional<quint32> readAddress(const QString& label, const QString& text)
{
    quint32 a = 0;
    // An incomplete address gets the general "fill in the whole address" warning; any other
    // invalid text is named with its label.
    switch (parseDottedQuad(text, &a)) {
    case AddressText::Ok:
        return a;
    case AddressText::Incomplete:
        notices().show(Notices::Kind::Warning, kAddressIncomplete);
        return std::nullopt;
    case AddressText::Invalid:
        break;
    }
    notices().show(Notices::Kind::Warning,
                   QStringLiteral("%1“%2”不是有效的IP地址，请填写四段0到255的十进制数字！").arg(label, text.trimmed()));
    return std::nullopt;
}

bool refuse(const QString& text)
{
    notices().show(Notices::Kind::Warning, text);
    return false;
}

// The sender as dotted text (an IPv4-mapped IPv6 sender reads as its IPv4 address).
QString plainAddress(const QString& sender)
{
    bool ok = false;
    // An IPv6 sender that does not map to IPv4 is returned unchanged and so never matches an
    // awaited IPv4 address.
    const quint32 v4 = QHostAddress(sender).toIPv4Address(&ok);
    return ok ? addressText(v4) : sender;
}
} // namespace

ControllerSetup::ControllerSetup(ControllerLink& link, QObject* parent) : QObject(parent), m_link(link)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &ControllerSetup::OnPollTick);
    m_queryTimer.setInterval(kQueryWaitMs);
    connect(&m_queryTimer, &QTimer::timeout, this, &ControllerSetup::OnQueryTick);
    // The tap returns true when it has consumed a datagram and false to pass it on.
    m_tap = m_link.addTap([this](const QByteArray& data, const QString& sender, quint16 port) {
        return OnDatagram(data, sender, port);
    });
}

ControllerSetup::~ControllerSetup() { m_link.removeTap(m_tap); }

bool ControllerSetup::Query(const QString& target)
{
    quint32 a = 0;
    if (target.trimmed().isEmpty() || (parseDottedQuad(target, &a) == AddressText::Ok && a == 0))
        return refuse(kTargetEmpty);
    const auto address = readAddress(QStringLiteral("目标IP"), target);
    if (!address)
        return false;
    m_queried = addressText(*address);
    m_queryAttempts = 1;
    // The first send counts as attempt 1, and each timer tick resends until kQueryAttempts sends
    // have been made.
    m_link.SendRaw(buildQuery(*address), m_queried);
    m_queryTimer.start();
    return true;
}

void ControllerSetup::OnQueryTick()
{
    // A tick that arrives after a reply has stopped the timer does nothing.
    if (m_queried.isEmpty() || !m_queryTimer.isActive())
        return;
    // queryUnanswered is emitted on the tick after the last send, so the last query also gets a
    // full wait.
    if (m_queryAttempts >= kQueryAttempts) {
        m_queryTimer.stop();
        emit queryUnanswered();
        return;
    }
    ++m_queryAttempts;
    quint32 a = 0;
    parseDottedQuad(m_queried, &a);
    m_link.SendRaw(buildQuery(a), m_queried);
}

bool ControllerSetup::Change(const SetupRequest& r)
{
    quint32 t = 0;
    // The fields are checked in this order, and only the first failing one is reported.
    if (r.target.trimmed().isEmpty() || (parseDottedQuad(r.target, &t) == AddressText::Ok && t == 0))
        return refuse(kTargetEmpty);
    const auto target = readAddress(QStringLiteral("目标IP"), r.target);
    if (!target)
        return false;
    const auto server = readAddress(QStringLiteral("服务器IP"), r.server);
    if (!server)
        return false;
    const auto netmask = readAddress(QStringLiteral("子网掩码"), r.netmask);
    if (!netmask)
        return false;
    const auto controller = readAddress(QStringLiteral("中控IP"), r.controller);
    if (!controller)
        return false;
    const auto gateway = readAddress(QStringLiteral("网关IP"), r.gateway);
    if (!gateway)
        return false;
    // Settings that would leave the controller unreachable are not sent.
    if (!isContiguousMask(*netmask))
        return refuse(QStringLiteral("子网掩码%1无效：掩码须由左起连续的1组成！").arg(addressText(*netmask)));
    // The controller address is checked against its own netmask; the server and gateway are
    // checked without one.
    if (!isUsableHost(*controller, *netmask))
        return refuse(QStringLiteral("中控IP%1不能用作中控的地址！").arg(addressText(*controller)));
    if (!isUsableHost(*server))
        return refuse(QStringLiteral("服务器IP%1不能用作服务器的地址！").arg(addressText(*server)));
    // 0.0.0.0: no gateway.
    if (*gateway != 0 && !isUsableHost(*gateway))
        return refuse(QStringLiteral("网关IP%1不能用作网关的地址！").arg(addressText(*gateway)));
    SetupFields f;
    f.target = *target;
    f.server = *server;
    f.controller = *controller;
    f.netmask = *netmask;
    f.gateway = *gateway;
    // All six MAC fields must parse; the first one that does not stops the change.
    for (int i = 0; i < 6; ++i) {
        const auto b = parseMacField(r.mac[size_t(i)]);
        if (!b) {
            notices().show(Notices::Kind::Warning, kMacMissing);
            return false;
        }
        f.mac[size_t(i)] = *b;
    }
    f.pcAutoOn = r.pcAutoOn;
    f.projectorAutoOn = r.projectorAutoOn;

    m_oldAddress = addressText(*target);
    m_newAddress = *controller;
    m_kind = r.kind;
    // The settings go to the old address, and the follow-up queries go to the new address in
    // f.controller.
    m_link.SendRaw(buildChange(f), m_oldAddress);
    // A new change restarts the follow-up.
    m_changeRunning = true;
    // Clearing m_pending stops a reply to an earlier poll from completing this new change before
    // its first poll.
    m_pending = false;
    m_polls = 0;
    // The first poll goes out one interval after the change is sent.
    m_poll.start();
    return true;
}

void ControllerSetup::OnPollTick()
{
    if (!m_changeRunning)
        return;
    // The give-up happens on the tick after poll number kMaxPolls, so the last poll also gets a
    // full interval.
    if (m_polls >= kMaxPolls) {
        finishChange(Outcome::NoAnswer, nullptr);
        return;
    }
    ++m_polls;
    const QString address = addressText(m_newAddress);
    m_link.SendRaw(buildQuery(m_newAddress), address);
    m_pending = true;
}

bool ControllerSetup::OnDatagram(const QByteArray& data, const QString& sender, quint16)
{
    SetupReply reply;
    const ReplyKind kind = parseReply(data, &reply);
    if (kind == ReplyKind::NotAReply)
        return false;
    const QString from = plainAddress(sender);
    // During a change follow-up only the new address is awaited; otherwise the address last
    // queried is. Replies from any other sender pass on.
    const QString awaited = m_pending ? addressText(m_newAddress) : m_queried;
    if (awaited.isEmpty() || from != awaited)
        return false;
    // A foreign reply from the awaited address is consumed with a warning but settles nothing.
    if (kind == ReplyKind::Foreign) {
        notices().show(Notices::Kind::Warning, kForeignReply);
        return true;
    }
    emit autoOnRead(reply.pcAutoOn, reply.projectorAutoOn);
    if (m_pending) {
        // A reply from the new address that reports a different controller address ends the change
        // as OtherAddress.
        finishChange(reply.controller == m_newAddress ? Outcome::Confirmed : Outcome::OtherAddress, &reply);
        return true;
    }
    m_queryTimer.stop();
    emit settingsRead(reply);
    return true;
}

void ControllerSetup::finishChange(Outcome outcome, const SetupReply* reply)
{
    m_poll.stop();
    m_pending = false;
    m_changeRunning = false;
    const QString newIp = addressText(m_newAddress);
    QString text;
    switch (outcome) {
    case Outcome::Confirmed: {
        QString error;
        if (recordNewAddress(&error)) {
            text = kChangeOk;
            // Later replies of the controller come from its new address.
            m_queried = newIp;
        } else {
            // The controller answered, but the database change was rolled back, so the outcome
            // becomes NotRecorded and the text explains why.
            outcome = Outcome::NotRecorded;
            text = QStringLiteral("中控已在新地址%1应答，但数据库记录没有保存：%2").arg(newIp, error);
        }
        break;
    }
    case Outcome::NoAnswer:
        text = kChangeFailed + QStringLiteral("：中控在新地址%1没有应答（查询了%2次，约%3秒）。")
                                   .arg(newIp).arg(m_polls).arg((m_polls + 1) * kPollMs / 1000);
        break;
    case Outcome::OtherAddress:
        text = kChangeFailed + QStringLiteral("：中控应答的地址是%1，不是新地址%2。")
                                   .arg(reply ? addressText(reply->controller) : QString(), newIp);
        break;
    case Outcome::NotRecorded:
        break;
    }
    // changeFinished(true) is emitted only when both the controller and the database took the new
    // address.
    const bool ok = outcome == Outcome::Confirmed;
    notices().show(ok ? Notices::Kind::Information : Notices::Kind::Warning, text);
    emit changeOutcome(outcome);
    emit changeFinished(ok);
}

// The controller has confirmed its new address: its generation row moves with it, and so
// do the classroom that was supervised at the old address and the cards that open it, all
// or nothing. The generation is the one recorded for the old address; only an address
// without a record takes it from the model choice.
bool ControllerSetup::recordNewAddress(QString* error)
{
    Database& db = Database::main();
    if (!db.isOpen()) {
        *error = QStringLiteral("数据库未连接");
        return false;
    }
    // Status reports handled just before share a transaction; this one stands alone.
    m_link.endWriteBurst();
    const QString oldIp = m_oldAddress;
    const QString newIp = addressText(m_newAddress);
    Transaction t(db);
    auto failed = [&] {
        *error = db.lastError();
        return false;
    };
    // Rows written by earlier tools may end in a space.
    const QVariantList both = {oldIp, oldIp + QLatin1Char(' '), newIp, newIp + QLatin1Char(' ')};
    QString version;
    {
        Cursor c = db.OpenQuery(QStringLiteral("select ZKKIND from ZKKIND where IPADDR = ? or IPADDR = ?"),
                                {oldIp, oldIp + QLatin1Char(' ')});
        if (!c.ok())
            return failed();
        if (!c.IsEnd())
            version = c.GetText(0).trimmed();
        c.Close();
    }
    // A recorded kind other than the two known versions is replaced by the model choice, just as a
    // missing record is.
    if (version != kVersion09 && version != kVersion10)
        version = m_kind == ControllerKind::T410 ? kVersion09 : kVersion10;
    if (!db.ExecuteStatement(QStringLiteral("delete from ZKKIND where IPADDR = ? or IPADDR = ? or IPADDR = ? or IPADDR = ?"),
                             both))
        return failed();
    if (!db.ExecuteStatement(QStringLiteral("insert into ZKKIND (IPADDR, ZKKIND) values (?, ?)"), {newIp, version}))
        return failed();
    // When the address did not change, only the ZKKIND row is rewritten.
    if (oldIp != newIp) {
        Cursor c = db.OpenQuery(QStringLiteral("select count(*) from KONGZHI where ctl_ip = ?"), {newIp});
        if (!c.ok())
            return failed();
        const bool taken = !c.IsEnd() && c.GetText(0).toInt() > 0;
        c.Close();
        // A classroom already registered at the new address keeps its row; two rows with
        // one address would be one classroom too many. Swipe history keeps its addresses.
        if (!taken
            && (!db.ExecuteStatement(QStringLiteral("update KONGZHI set ctl_ip = ? where ctl_ip = ?"), {newIp, oldIp})
                || !db.ExecuteStatement(QStringLiteral("update ka_manage set RoomIP = ? where RoomIP = ?"), {newIp, oldIp})))
            return failed();
    }
    // Any failure before this point returns without committing, so the transaction leaves the
    // database unchanged.
    if (!t.commit())
        return failed();
    return true;
}

} // namespace torvel::setup
