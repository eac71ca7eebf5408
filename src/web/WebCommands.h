#pragma once
// Commands from the web page: what a session may command (the one rule, by the [web]
// commands setting and the account's role), and their running on the window's thread through
// the console's own handlers (console/ClassroomCommands.h): the same datagrams for both
// generations, the same agent text, the same record, under the web category with the
// account, the client address and the classroom or group. Commands to one controller share
// the link's bound with the remote stations (link/CommandRate.h).

#include "console/ClassroomCommands.h"
#include "data/Settings.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace torvel {
class ControllerLink;
}

namespace torvel::web {

// The page's actions: on one classroom, and on a group.
inline constexpr const char* kRoomActions[] = {"on", "off", "projector_on", "projector_off",
                                               "screen_up", "screen_down", "unlock", "acknowledge"};
inline constexpr const char* kGroupActions[] = {"all_on", "all_off"};
bool isRoomAction(const QString& action);
bool isGroupAction(const QString& action);

// Whether an account of the role may take the action under the setting; and every action it
// may (for the page to show its buttons).
bool mayCommand(WebSettings::Commands setting, int role, const QString& action);
QStringList allowedActions(WebSettings::Commands setting, int role);

struct WebCommand {
    QString action;
    QString room;        // controller address (classroom actions)
    QString group;       // group name (group actions)
    int count = -1;      // group actions: the number of classrooms the person was asked about
    QString user;        // account
    QString address;     // client address
};

// The command a request body names (JSON: action, room, group, count), texts cut to their
// bounds; nullopt when the body is no JSON object or names no known action.
std::optional<WebCommand> parseWebCommand(const QByteArray& body);

struct WebCommandResult {
    int status = 500;    // HTTP status: 202 sent, 200 nothing to do, 404/409/429/503 refused
    QString message;     // for the person, in the console's language
    int sent = 0, refused = 0, count = 0;
    QStringList skipped;
    bool pending = false;   // a datagram went to a controller: its report will show the result
};

// Runs the page's commands on the window's thread (where the link lives).
class WebCommandRunner {
public:
    explicit WebCommandRunner(ControllerLink& link) : m_link(link) {}
    WebCommandResult run(const WebCommand& command);

private:
    WebCommandResult runOnRoom(const WebCommand& command);
    WebCommandResult runOnGroup(const WebCommand& command);
    console::ClassroomCommands::Log logFor(const WebCommand& command, const QString& what) const;

    ControllerLink& m_link;
};

} // namespace torvel::web
