/*
 * Decides and carries out the web page's commands. parseWebCommand turns a JSON body into a
 * WebCommand with bounded texts and a known action, and mayCommand and allowedActions apply the
 * commands setting and the account's role. WebCommandRunner::run refuses everything on a standby
 * console, then sends room actions to runOnRoom and group actions to runOnGroup. Both drive a
 * ClassroomCommands over the link with a log callback from logFor, so each command is recorded
 * under the account and client address. Results come back as a WebCommandResult carrying an HTTP
 * status and a message for the person.
 */
#include "web/WebCommands.h"

#include "admin/Session.h"
#include "console/ControlIds.h"
#include "data/ConsoleLease.h"
#include "data/OperationLog.h"
#include "link/ControllerLink.h"
#include "web/WebService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace torvel::web {

namespace {
// The array size N is deduced from the argument, so the same search serves both action lists; the
// comparison is exact and case-sensitive.
template <size_t N>
bool oneOf(const char* const (&list)[N], const QString& action)
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* a) { return action == QLatin1String(a); });
}

// Only status and message are set; sent, refused, count and pending keep their defaults of zero
// and false.
WebCommandResult refusal(int status, const QString& message)
{
    WebCommandResult r;
    r.status = status;
    r.message = message;
    return r;
}
} // namespace

bool isRoomAction(const QString& action) { return oneOf(kRoomActions, action); }
bool isGroupAction(const QString& action) { return oneOf(kGroupActions, action); }

bool mayCommand(WebSettings::Commands setting, int role, const QString& action)
{
    // Any other role, kRoleNone included, may command nothing, whatever the setting.
    if (role != kRoleAdministrator && role != kRoleOperator)
        return false;
    switch (setting) {
    case WebSettings::Commands::Off:
        return false;
    case WebSettings::Commands::Acknowledge:
        return action == QLatin1String("acknowledge");
    case WebSettings::Commands::All:
        // all_off is decided before the general rule, so under All an operator may send all_on but
        // not all_off.
        if (action == QLatin1String("all_off"))
            return role == kRoleAdministrator;   // a whole group dark: the administrator's
        return isRoomAction(action) || isGroupAction(action);
    }
    // Reached only for a setting value outside the three listed.
    return false;
}

// Keeps the arrays' order, room actions then group actions; under Acknowledge the list is just
// "acknowledge", and under Off, or for a role with no rights, it is empty.
QStringList allowedActions(WebSettings::Commands setting, int role)
{
    QStringList out;
    for (const char* a : kRoomActions)
        if (mayCommand(setting, role, QLatin1String(a)))
            out << QLatin1String(a);
    for (const char* a : kGroupActions)
        if (mayCommand(setting, role, QLatin1String(a)))
            out << QLatin1String(a);
    return out;
}

std::optional<WebCommand> parseWebCommand(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A parse error and valid JSON that is not an object, such as an array, are both refused the
    // same way.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    WebCommand cmd;
    // A missing or non-string field gives an empty text; the cuts bound what later reaches
    // messages and the record.
    cmd.action = o.value(QStringLiteral("action")).toString().left(32);
    cmd.room = o.value(QStringLiteral("room")).toString().left(64);
    cmd.group = o.value(QStringLiteral("group")).toString().left(256);
    // A missing or non-numeric count becomes -1, which matches no group size, so such a group
    // command ends in 409.
    cmd.count = o.value(QStringLiteral("count")).toInt(-1);
    if (!isRoomAction(cmd.action) && !isGroupAction(cmd.action))
        return std::nullopt;
    return cmd;
}

console::ClassroomCommands::Log WebCommandRunner::logFor(const WebCommand& command, const QString& what) const
{
    // The console's own text, under the web category, by the account, naming the classroom
    // or group and the client address.
    const QString target = QStringLiteral("%1（网页 %2）").arg(what, command.address);
    // The lambda keeps copies of the user and target, so it stays valid after the command is gone;
    // it ignores the two other texts ClassroomCommands passes.
    return [user = command.user, target](const QString& operation, const QString&, const QString&) {
        OperationLog::main().WriteLogRecord(user, operation, target, QLatin1String(WebService::kWebCategory));
    };
}

WebCommandResult WebCommandRunner::run(const WebCommand& command)
{
    // A standby console commands nothing, from here either.
    if (!consoleActive()) {
        // An empty name is shown as the word for none in the refusal message.
        const QString active = activeConsoleName();
        return refusal(503, QStringLiteral("本机为备用控制台, 命令未发送。当前主控: %1")
                                .arg(active.isEmpty() ? QStringLiteral("无") : active));
    }
    // Room actions are tried first; the two lists share no name, so the order decides nothing.
    if (isRoomAction(command.action))
        return runOnRoom(command);
    if (isGroupAction(command.action))
        return runOnGroup(command);
    return refusal(400, QStringLiteral("未知的命令"));
}

WebCommandResult WebCommandRunner::runOnRoom(const WebCommand& command)
{
    console::ClassroomCommands commands(m_link);
    bool found = false;
    // room holds a controller address; an unknown one ends in 404 before anything is sent or
    // recorded.
    const console::CommandTarget t = commands.target(command.room, &found);
    if (!found)
        return refusal(404, QStringLiteral("没有这个教室"));
    const auto log = logFor(command, t.name);
    const QString& a = command.action;
    WebCommandResult r;
    // Handled before the version and rate checks, so an alarm can be acknowledged on a controller
    // with no version set.
    if (a == QLatin1String("acknowledge")) {
        // The console's acknowledgement (its own bound does not apply: it changes one value).
        const bool done = commands.acknowledge(t.ip, true, log);
        // 202 when an alarm was cleared and 200 when none stood; pending is set only for a
        // kVersion10 controller.
        r.status = done ? 202 : 200;
        r.message = done ? QStringLiteral("已解除%1的报警").arg(t.name) : QStringLiteral("%1没有未解除的报警").arg(t.name);
        r.pending = done && t.version == kVersion10;
        r.sent = done ? 1 : 0;
        return r;
    }
    // A null version is always refused; any version other than kVersion10 or kVersion09 is refused
    // too, except for unlock.
    if (t.version.isNull() || (t.version != kVersion10 && t.version != kVersion09 && a != QLatin1String("unlock")))
        return refusal(409, QStringLiteral("%1未设置中控版本，命令未发送").arg(t.name));
    // Uses the bound this controller shares with the remote stations; a refusal returns 429 before
    // anything is sent.
    if (!m_link.remoteCommands().admit(t.ip))
        return refusal(429, QStringLiteral("%1的命令过于频繁，请稍后再试").arg(t.name));
    if (a == QLatin1String("on")) {
        commands.powerOn(t, log);
    } else if (a == QLatin1String("off")) {
        // Power-off takes two calls, the send and then the finish with the record.
        commands.sendPowerOff(t);
        commands.finishPowerOff(t, log);
    } else if (a == QLatin1String("unlock")) {
        commands.unlock(t, log);
    } else {
        // Maps the remaining action names to the fixed command ids; reached through run(), the
        // action is always one of these four.
        static const std::pair<const char*, int> kFixed[] = {
            {"projector_on", console::ctl::ProjectorOn}, {"projector_off", console::ctl::ProjectorOff},
            {"screen_up", console::ctl::ScreenUp},       {"screen_down", console::ctl::ScreenDown},
        };
        const auto it = std::find_if(std::begin(kFixed), std::end(kFixed),
                                     [&](const auto& f) { return a == QLatin1String(f.first); });
        if (it == std::end(kFixed))
            return refusal(400, QStringLiteral("未知的命令"));
        // Channel 1, as the panel starts.
        commands.fixed(t, *console::findFixedCommand(it->second), 1, log);
    }
    r.status = 202;
    r.sent = 1;
    r.pending = true;
    r.message = QStringLiteral("命令已发送到%1").arg(t.name);
    return r;
}

WebCommandResult WebCommandRunner::runOnGroup(const WebCommand& command)
{
    console::ClassroomCommands commands(m_link);
    QList<console::CommandTarget> targets;
    const auto campus = m_link.feed().snapshot();
    campus->forEach([&](const live::Room& room) {
        // An empty group name matches nothing, even classrooms whose group is empty, so it ends in
        // 404.
        if (!command.group.isEmpty() && room.group == command.group)
            targets << console::CommandTarget{room.ip, room.moduleIp, room.name, QString()};
    });
    if (targets.isEmpty())
        return refusal(404, QStringLiteral("没有这个分组"));
    // What is sent is what the person was asked about.
    if (command.count != int(targets.size())) {
        // For example, the person confirmed 12 classrooms but the group now has 13: nothing is
        // sent, and count 13 goes back so the page can ask again.
        WebCommandResult r = refusal(409, QStringLiteral("%1现有 %2 间教室，请重新确认").arg(command.group).arg(targets.size()));
        r.count = int(targets.size());
        return r;
    }
    for (console::CommandTarget& t : targets)
        t.version = m_link.state().version(t.ip);
    const bool on = command.action == QLatin1String("all_on");
    const QString scope = QStringLiteral("%1（%2 间教室）").arg(command.group, QString::number(targets.size()));
    const auto result = commands.allOnOff(targets, on, scope, command.group, logFor(command, command.group),
                                          [this](const QString& ip) { return m_link.remoteCommands().admit(ip); });
    WebCommandResult r;
    // 202 if any classroom was sent a command; otherwise 429 when some were refused by the bound,
    // else 409. For example, 0 sent and 2 refused gives 429.
    r.status = result.sent ? 202 : result.refused ? 429 : 409;
    r.sent = result.sent;
    r.refused = result.refused;
    r.skipped = result.skipped;
    r.count = int(targets.size());
    r.pending = result.sent > 0;
    // The message always states the number sent and adds the refused and skipped counts only when
    // they are non-zero.
    r.message = QStringLiteral("%1命令已发送到 %2 间教室").arg(on ? QStringLiteral("全开") : QStringLiteral("全关")).arg(result.sent);
    if (result.refused)
        r.message += QStringLiteral("，%1 间命令过于频繁未发送").arg(result.refused);
    if (!result.skipped.isEmpty())
        r.message += QStringLiteral("，%1 间未设置中控版本").arg(result.skipped.size());
    return r;
}

} // namespace torvel::web
