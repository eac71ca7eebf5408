/*
 * Turns console actions on one classroom or a set of them into controller datagrams sent through
 * ControllerLink, picking the 10 or 09 codes by the classroom's stored generation, and records
 * each action through the caller's Log callback. target reads the classroom from the link's live
 * state, so the other methods get address, agent address, name and generation in one
 * CommandTarget. Power-off is split in two: sendPowerOff may be repeated by the caller, and
 * finishPowerOff then adds the agent's close and the record.
 */
#include "console/ClassroomCommands.h"

#include "console/ControlIds.h"
#include "data/StoredNumbers.h"
#include "link/ControllerLink.h"

namespace torvel::console {

namespace {
const QString kController = QStringLiteral("zhongkong");   // the log's 中控 column
}

// An unknown address gives an empty CommandTarget whose null version matches neither generation,
// so the generation-dependent sends do nothing for it.
CommandTarget ClassroomCommands::target(const QString& ip, bool* found) const
{
    ClassroomStateWriter& state = m_link.state();
    const SenderRow row = state.readClassroom(ip);
    if (found)
        *found = row.found;
    if (!row.found)
        return {};
    return {ip, row.computerIp, row.name, state.version(ip)};
}

void ClassroomCommands::powerOn(const CommandTarget& t, const Log& log)
{
    // The 10 pair repeats the same power-on code, and a 09 controller gets kFirst09 and its own
    // code. A classroom of neither generation gets only the agent command and the record.
    if (t.version == kVersion10)
        m_link.SendCommand10(t.ip, kPowerOn10, kPowerOn10);
    else if (t.version == kVersion09)
        m_link.SendCommand09(t.ip, kFirst09, kPowerOn09);
    m_link.SendAgentCommand(t.moduleIp, link::kAgentOpen);
    log(QStringLiteral("向%1发送开机命令").arg(t.name), kController, t.ip);
}

void ClassroomCommands::sendPowerOff(const CommandTarget& t)
{
    if (t.version == kVersion10)
        m_link.SendCommand10(t.ip, kPowerOff10, kPowerOff10);
    else if (t.version == kVersion09)
        m_link.SendCommand09(t.ip, kFirst09, kPowerOff09);
}

void ClassroomCommands::finishPowerOff(const CommandTarget& t, const Log& log)
{
    m_link.SendAgentCommand(t.moduleIp, link::kAgentClose);
    log(QStringLiteral("向%1发送关机命令").arg(t.name), kController, t.ip);
}

bool ClassroomCommands::fixed(const CommandTarget& t, const FixedCommand& cmd, int channel, const Log& log)
{
    // The link's repeat guard is cleared on every call, even when nothing ends up being sent.
    m_link.clearRepeatGuard();
    bool sent = false;
    if (t.version == kVersion10) {
        // A command with one code for both channels is sent on any channel, so ch1 = ch2 with
        // channel 0 sends ch1. Otherwise channel 1 or 2 picks the code, and any other channel
        // sends nothing and returns false.
        if (cmd.ch1 == cmd.ch2 || channel == 1)
            m_link.SendCommand10(t.ip, cmd.ch1, cmd.ch1), sent = true;
        else if (channel == 2)
            m_link.SendCommand10(t.ip, cmd.ch2, cmd.ch2), sent = true;
    } else if (t.version == kVersion09) {
        m_link.SendCommand09(t.ip, kFirst09, cmd.code09);
        sent = true;
    }
    // cmd.text is a UTF-8 pattern whose %1 takes the classroom name; the category is read as
    // Latin-1.
    if (sent)
        log(QString::fromUtf8(cmd.text).arg(t.name), QString::fromLatin1(cmd.category), t.ip);
    return sent;
}

void ClassroomCommands::unlock(const CommandTarget& t, const Log& log)
{
    m_link.clearRepeatGuard();
    // There is no generation check: the 10 unlock pair goes out whatever t.version holds.
    m_link.SendCommand10(t.ip, kUnlock10, kUnlock10);
    log(QStringLiteral("向%1发送开锁命令").arg(t.name), kController, t.ip);
}

bool ClassroomCommands::acknowledge(const QString& ip, bool toController, const Log& log)
{
    // The classroom's alarm as the live state holds it (which the list, 当前报警 and the web
    // side show); written through the state, so every view hears of it at once.
    ClassroomStateWriter& state = m_link.state();
    // An empty address skips the lookup, leaving row.found false, so the method returns false
    // right after silencing.
    const SenderRow row = ip.isEmpty() ? SenderRow{} : state.readClassroom(ip);
    // Silencing comes before any check, so the console goes quiet even when there is nothing to
    // acknowledge.
    m_link.silenceAlarm();
    static const char* const texts[] = {"解除%1的投影仪断开警报", "解除%1的门异常打开警报",
                                        "解除%1的投影仪断开同时门异常打开警报"};
    // Only values 1 to 3 pick one of the texts above and are stored as 4 to 6: 2 becomes 5 and
    // logs the second text. Any other value, including an already acknowledged 4 to 6, returns
    // false.
    const qint64 alarm = row.found ? digitValue(row.yichang) : 0;
    if (!row.found || alarm < 1 || alarm > 3)
        return false;
    state.writeAlarmState(ip, QString::number(alarm + 3));
    // The generation is read from the state again by ip, and only a 10 controller with
    // toController set gets the acknowledgement code.
    if (toController && state.version(ip) == kVersion10) {
        m_link.clearRepeatGuard();
        m_link.SendCommand10(ip, link::code::kAcknowledgeAlarm, link::code::kAcknowledgeAlarm);
    }
    log(QString::fromUtf8(texts[alarm - 1]).arg(row.name), kController, ip);
    return true;
}

ClassroomCommands::AllResult ClassroomCommands::allOnOff(const QList<CommandTarget>& targets, bool on,
                                                         const QString& scope, const QString& logTarget,
                                                         const Log& log,
                                                         const std::function<bool(const QString&)>& admit)
{
    AllResult r;
    for (const CommandTarget& t : targets) {
        // Checked before admit, so a classroom without a generation is never passed to admit and
        // does not count as refused.
        if (t.version.isNull()) {
            r.skipped << t.name;   // no generation: this classroom cannot be addressed
            continue;
        }
        if (admit && !admit(t.ip)) {
            ++r.refused;
            continue;
        }
        if (t.version == kVersion10)
            m_link.SendCommand10(t.ip, on ? kPowerOn10 : kPowerOff10, on ? kPowerOn10 : kPowerOff10);
        else if (t.version == kVersion09)
            m_link.SendCommand09(t.ip, kFirst09, on ? kPowerOn09 : kPowerOff09);
        m_link.SendAgentCommand(t.moduleIp, on ? link::kAgentOpen : link::kAgentClose);
        ++r.sent;
    }
    // One record covers the whole set and is written even when nothing was sent: with one
    // classroom skipped the text ends in ，其中 1 间未设置中控版本，未发送.
    QString text = QStringLiteral("发送%1命令：%2").arg(on ? QStringLiteral("全开") : QStringLiteral("全关"), scope);
    if (!r.skipped.isEmpty())
        text += QStringLiteral("，其中 %1 间未设置中控版本，未发送").arg(r.skipped.size());
    if (r.refused)
        text += QStringLiteral("，其中 %1 间命令过于频繁，未发送").arg(r.refused);
    log(text, kController, logTarget);
    return r;
}

} // namespace torvel::console
