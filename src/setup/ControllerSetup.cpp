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

// The sender as dotted text (an IPv4-mapped IPv6 sender reads as its IPv4 address).
QString plainAddress(const QString& sender)
{
    bool ok = false;
    const quint32 v4 = QHostAddress(sender).toIPv4Address(&ok);
    return ok ? addressText(v4) : sender;
}
} // namespace

ControllerSetup::ControllerSetup(ControllerLink& link, QObject* parent) : QObject(parent), m_link(link)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &ControllerSetup::OnPollTick);
    m_tap = m_link.addTap([this](const QByteArray& data, const QString& sender, quint16 port) {
        return OnDatagram(data, sender, port);
    });
}

ControllerSetup::~ControllerSetup() { m_link.removeTap(m_tap); }

bool ControllerSetup::Query(const QString& target)
{
    const auto a = parseIpv4(target);
    if (!a || *a == 0) {
        notices().show(Notices::Kind::Warning, kTargetEmpty);
        return false;
    }
    m_queried = addressText(*a);
    m_link.SendRaw(buildQuery(*a), m_queried);
    return true;
}

bool ControllerSetup::Change(const SetupRequest& r)
{
    const auto target = parseIpv4(r.target);
    if (!target || *target == 0) {
        notices().show(Notices::Kind::Warning, kTargetEmpty);
        return false;
    }
    const auto server = parseIpv4(r.server);
    const auto controller = parseIpv4(r.controller);
    const auto netmask = parseIpv4(r.netmask);
    const auto gateway = parseIpv4(r.gateway);
    if (!server || !controller || !netmask || !gateway) {
        notices().show(Notices::Kind::Warning, kAddressIncomplete);
        return false;
    }
    SetupFields f;
    f.target = *target;
    f.server = *server;
    f.controller = *controller;
    f.netmask = *netmask;
    f.gateway = *gateway;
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
    m_link.SendRaw(buildChange(f), m_oldAddress);
    // A new change restarts the follow-up.
    m_changeRunning = true;
    m_pending = false;
    m_polls = 0;
    m_poll.start();
    return true;
}

void ControllerSetup::OnPollTick()
{
    if (!m_changeRunning)
        return;
    if (m_polls >= kMaxPolls) {
        finishChange(false, nullptr);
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
    const QString awaited = m_pending ? addressText(m_newAddress) : m_queried;
    if (awaited.isEmpty() || from != awaited)
        return false;
    if (kind == ReplyKind::Foreign) {
        notices().show(Notices::Kind::Warning, kForeignReply);
        return true;
    }
    emit pcAutoOnRead(reply.pcAutoOn);
    if (m_pending) {
        finishChange(reply.controller == m_newAddress, &reply);
        return true;
    }
    emit settingsRead(reply);
    return true;
}

void ControllerSetup::finishChange(bool ok, const SetupReply*)
{
    m_poll.stop();
    m_pending = false;
    m_changeRunning = false;
    if (ok) {
        recordNewAddress();
        // Later replies of the controller come from its new address.
        m_queried = addressText(m_newAddress);
    }
    notices().show(ok ? Notices::Kind::Information : Notices::Kind::Warning, ok ? kChangeOk : kChangeFailed);
    emit changeFinished(ok);
}

// The controller has confirmed its new address: its generation row moves with it, and so
// does the classroom that was supervised at the old address.
void ControllerSetup::recordNewAddress()
{
    Database& db = Database::main();
    if (!db.isOpen())
        return;
    const QString oldIp = m_oldAddress;
    const QString newIp = addressText(m_newAddress);
    const QString version = m_kind == ControllerKind::T410 ? kVersion09 : kVersion10;
    // Rows written by earlier tools may end in a space.
    if (!db.ExecuteStatement(QStringLiteral("delete from ZKKIND where IPADDR = ? or IPADDR = ? or IPADDR = ? or IPADDR = ?"),
                             {oldIp, oldIp + QLatin1Char(' '), newIp, newIp + QLatin1Char(' ')}))
        return;
    if (!db.ExecuteStatement(QStringLiteral("insert into ZKKIND (IPADDR, ZKKIND) values (?, ?)"), {newIp, version}))
        return;
    if (oldIp == newIp)
        return;
    Cursor c = db.OpenQuery(QStringLiteral("select count(*) from KONGZHI where ctl_ip = ?"), {newIp});
    const bool taken = c.ok() && !c.IsEnd() && c.GetText(0).toInt() > 0;
    c.Close();
    // A classroom already registered at the new address keeps its row; two rows with one
    // address would be one classroom too many.
    if (!taken)
        db.ExecuteStatement(QStringLiteral("update KONGZHI set ctl_ip = ? where ctl_ip = ?"), {newIp, oldIp});
}

} // namespace torvel::setup
