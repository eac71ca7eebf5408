/*
 * Builds the /metrics body in the Prometheus text format. One pass over the campus snapshot counts
 * linked, powered and lamp-due classrooms and alarms per group. A Writer then appends HELP and
 * TYPE lines and samples for those counts, the link figures, the database state and the web
 * figures. Labelled families write one head followed by one sample per label value; single-valued
 * ones use gauge() or counter(). The text is built anew on each call.
 */
#include "web/Metrics.h"

#include <QMap>

namespace torvel::web {

namespace {

// A label value as the exposition format quotes it.
QByteArray labelValue(const QString& v)
{
    // Backslashes are escaped first, so the backslashes added for quotes and newlines are not
    // doubled; for example a"b becomes a\"b.
    QByteArray out = v.toUtf8();
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return out;
}

struct Writer {
    QByteArray text;
    // One HELP and one TYPE line per family; the help text goes in unescaped.
    void head(const char* name, const char* type, const char* help)
    {
        text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    // Labels come already formatted as name="value" pairs joined by commas; an empty labels value
    // writes a bare sample.
    void sample(const char* name, double value, const QByteArray& labels = {})
    {
        text += name;
        if (!labels.isEmpty())
            text += '{' + labels + '}';
        // Fifteen significant digits in 'g' form print whole counts below 10^15 without an
        // exponent, so 42 becomes "42" and 0.5 becomes "0.5".
        text += ' ' + QByteArray::number(value, 'g', 15) + '\n';
    }
    // gauge() and counter() are for families with a single unlabelled sample; labelled families
    // call head() once and sample() per value.
    void gauge(const char* name, const char* help, double value)
    {
        head(name, "gauge", help);
        sample(name, value);
    }
    void counter(const char* name, const char* help, double value)
    {
        head(name, "counter", help);
        sample(name, value);
    }
};

} // namespace

QByteArray metricsText(const live::Snapshot& campus, const LinkFigures& link, const WebFigures& web)
{
    int linked = 0, powered = 0, lampsDue = 0;
    QMap<QString, int> groups;   // every group, with its classrooms in alarm
    // A single pass over the snapshot gives every count, so the figures are consistent with one
    // another.
    campus.forEach([&](const Room& r) {
        linked += r.linked();
        powered += r.powered();
        lampsDue += r.lampDue();
        // Adding 0 still creates the group's entry, so a group with no alarm is reported as 0
        // rather than left out; QMap keeps the groups sorted by name.
        groups[r.group] += r.causes() ? 1 : 0;
    });
    Writer w;
    w.gauge("torvel_classrooms", "Classrooms known to the console.", campus.size());
    w.gauge("torvel_classrooms_linked", "Classrooms whose controller was heard within the link timeout.", linked);
    w.gauge("torvel_classrooms_powered", "Linked classrooms whose power is on.", powered);
    // The head is written once before the loop, as the format expects all samples of a family to
    // follow its one TYPE line.
    w.head("torvel_classrooms_in_alarm", "gauge", "Classrooms with a standing alarm (door or projector link), by group.");
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        w.sample("torvel_classrooms_in_alarm", it.value(), "group=\"" + labelValue(it.key()) + '"');
    w.gauge("torvel_projector_lamps_past_lifetime", "Classrooms whose projector lamp has reached its lifetime.", lampsDue);
    w.counter("torvel_datagrams_received_total", "Datagrams read from the controller socket.", double(link.received));
    w.counter("torvel_datagrams_sent_total", "Datagrams the kernel took from the controller socket.", double(link.sent));
    w.head("torvel_datagrams_dropped_total", "counter", "Datagrams dropped: received while too many waited, or refused for sending.");
    // Both directions share one family, told apart by the direction label.
    w.sample("torvel_datagrams_dropped_total", double(link.droppedReceived), "direction=\"received\"");
    w.sample("torvel_datagrams_dropped_total", double(link.droppedSent), "direction=\"sent\"");
    w.gauge("torvel_handler_longest_seconds", "Longest single stretch of handling received datagrams since start.",
            link.longestHandlerSeconds);
    w.gauge("torvel_record_queue_depth", "Records waiting for the database to come back.", link.recordQueue);
    w.counter("torvel_remote_commands_refused_total",
              "Commands from the web page or remote stations refused by the per-controller rate bound.",
              double(link.remoteCommandsRefused));
    w.gauge("torvel_console_active",
            "1 while this console supervises the campus (it holds the lease, or there is none); 0 standing by.",
            link.active ? 1 : 0);
    w.head("torvel_database_state", "gauge", "State of the main database connection (1 for the current state).");
    // Each of the three states gets a sample: 1 for the snapshot's current state and 0 for the
    // others.
    for (DbState s : {DbState::Up, DbState::Lost, DbState::Reconnecting})
        w.sample("torvel_database_state", campus.db == s ? 1 : 0, "state=\"" + QByteArray(live::dbStateName(s)) + '"');
    w.gauge("torvel_web_sessions", "Logged-in sessions of the web status page.", web.sessions);
    w.gauge("torvel_web_live_clients", "Open live connections of the web status page.", web.liveClients);
    w.gauge("torvel_web_connections", "Open connections of the web server (live pages included).", web.connections);
    w.counter("torvel_web_connections_refused_total", "Connections refused: too many from one address, or in all.",
              double(web.refusedConnections));
    w.head("torvel_webhook_deliveries_total", "counter",
           "Alert webhook deliveries by receiver and result (dropped: pushed out of a full backlog).");
    for (const WebFigures::Receiver& r : web.receivers) {
        // The trailing comma lets each sample append its result label to the same receiver label.
        const QByteArray receiver = "receiver=\"" + labelValue(r.name) + "\",";
        w.sample("torvel_webhook_deliveries_total", double(r.delivered), receiver + "result=\"delivered\"");
        w.sample("torvel_webhook_deliveries_total", double(r.failed), receiver + "result=\"failed\"");
        w.sample("torvel_webhook_deliveries_total", double(r.dropped), receiver + "result=\"dropped\"");
    }
    w.head("torvel_webhook_queue_depth", "gauge", "Alert webhook deliveries waiting, by receiver.");
    // A second loop keeps all queue-depth samples after their own head instead of interleaving
    // them with the delivery samples.
    for (const WebFigures::Receiver& r : web.receivers)
        w.sample("torvel_webhook_queue_depth", r.queued, "receiver=\"" + labelValue(r.name) + '"');
    return w.text;
}

} // namespace torvel::web
