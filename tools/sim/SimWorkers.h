#pragma once
// A campus larger than one process may hold: every controller has a socket of its own, and
// a process that may not raise its open-file limit (no CAP_SYS_RESOURCE) stops at it. The
// campus then runs in worker processes of torvel-sim, each with a contiguous range of
// controllers (their own addresses, numbers and generations, as in one process); this
// process passes the script on, numbered as the workers know their controllers, and adds
// up their counts.

#include "SimCampus.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <deque>
#include <vector>

namespace torvel::sim {

// One script line as a worker receives it; worker -1: every worker.
struct RoutedLine {
    int worker = -1;
    QString line;
    bool operator==(const RoutedLine& o) const { return worker == o.worker && line == o.line; }
};

// Where a script line goes when a campus of `controllers` is cut into ranges of perProcess: a controller number is rewritten into its worker's own
// numbering, "all" and "sent" go to every worker, the stations' verbs to the first (which
// holds the stations). Empty lines and comments go nowhere. False with a message for a
// controller that no worker holds.
bool routeScriptLine(const QString& line, int perProcess, int controllers, QList<RoutedLine>* out,
                     QString* error = nullptr);

// The worker processes of one campus.
class SimWorkers : public QObject {
    Q_OBJECT
public:
    // program: torvel-sim itself.
    SimWorkers(CampusConfig config, int perProcess, QString program, Logger log);
    ~SimWorkers() override;
    int workers() const { return int(m_processes.size()); }
    // Starts every worker and waits until each has bound its controllers.
    bool start(QString* error = nullptr);
    bool execute(const QString& line, QString* error = nullptr);
    // No more script: the workers end once they have run what they were given.
    void closeInput();

signals:
    void allFinished();

private:
    void readWorker(int index);
    void sendTo(int worker, const QString& line);

    CampusConfig m_config;
    int m_perProcess;
    QString m_program;
    Logger m_log;
    std::vector<QProcess*> m_processes;
    std::vector<QByteArray> m_pending;            // a worker's output not yet a whole line
    std::vector<std::deque<quint64>> m_sent;      // answers to "sent" not yet added up
    std::vector<bool> m_ready;
    int m_running = 0;
};

} // namespace torvel::sim
