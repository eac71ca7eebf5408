#pragma once
// The commands on one classroom and on a set of classrooms as the console sends them: the
// datagrams in the classroom's generation, the PC agent's text and the operation-log text.
// The console's buttons and list menu, and the web page, go through these, so a command
// from the phone is the console's command on the wire and in the log.

#include "console/DeviceCommands.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace torvel {
class ControllerLink;
}

namespace torvel::console {

// A classroom to command: its controller's address, its PC agent's (module) address, its
// name, and its generation ("10版本", "09版本"; null: the controller has no generation row).
struct CommandTarget {
    QString ip, moduleIp, name, version;
};

class ClassroomCommands {
public:
    // Where a command's record goes: the operation text, the category column, the target.
    using Log = std::function<void(const QString& operation, const QString& category, const QString& target)>;

    explicit ClassroomCommands(ControllerLink& link) : m_link(link) {}

    // The classroom at the controller address as the live state holds it (found: it is one).
    CommandTarget target(const QString& ip, bool* found = nullptr) const;

    // Power on: the power-on pair and the agent's "open", logged. Nothing for a classroom
    // without a generation but the agent's text and the record, as the console always did.
    void powerOn(const CommandTarget& t, const Log& log);
    // The power-off pair alone (the console's classroom button sends a second one later).
    void sendPowerOff(const CommandTarget& t);
    // After the last power-off: the agent's "close", logged.
    void finishPowerOff(const CommandTarget& t, const Log& log);
    // A command of the panel's table (projector, screen, sources, ...) on the channel (10
    // generation: 1 or 2; 0 sends nothing for a command that has one code per channel).
    // False when nothing was sent.
    bool fixed(const CommandTarget& t, const FixedCommand& cmd, int channel, const Log& log);
    // The lectern's lock: the 10 unlock pair (sent whatever the stored generation), logged.
    void unlock(const CommandTarget& t, const Log& log);
    // Acknowledges the classroom's standing alarm in the live state (1-3 become 4-6; every
    // view hears of it at once), silences the console, and logs it. With `toController` a
    // 10 controller also gets the acknowledgement code a remote station relays. False when
    // there was nothing to acknowledge (the console is silenced all the same).
    bool acknowledge(const QString& ip, bool toController, const Log& log);

    // 全开 / 全关 over the classrooms, each in its own generation; those without a generation
    // row are skipped and named in the result. `admit` (when set) may refuse a classroom (the
    // remote-command bound); those refused are counted. One record for the whole set, on
    // logTarget (the console: the tree's node; the page: the group).
    struct AllResult {
        int sent = 0, refused = 0;
        QStringList skipped;   // names of classrooms without a generation
    };
    AllResult allOnOff(const QList<CommandTarget>& targets, bool on, const QString& scope, const QString& logTarget,
                       const Log& log, const std::function<bool(const QString& ip)>& admit = {});

private:
    ControllerLink& m_link;
};

} // namespace torvel::console
