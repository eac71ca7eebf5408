/*
 * Splits a simulated campus across child processes of the same program, each running up to
 * perProcess controllers, and relays script lines and output between this process and the workers.
 * start launches every worker with its slice of addresses and numbers, then waits for each one's
 * start line. readWorker splits worker output into lines, forwards them to the log and merges the
 * per-worker "sent" counts into campus totals. execute routes each script line through
 * routeScriptLine to one worker or to all, renumbering controllers into the worker's local
 * numbering.
 */
#include "SimWorkers.h"

#include <QStringList>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace torvel::sim {

bool routeScriptLine(const QString& line, int perProcess, int controllers, QList<RoutedLine>* out, QString* error)
{
    out->clear();
    // Splitting on spaces and joining again collapses runs of spaces in the forwarded line.
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Blank lines and '#' comments succeed and route nothing.
    if (w.isEmpty() || w[0].startsWith(QLatin1Char('#')))
        return true;
    const QString& verb = w[0];
    // Worker -1 means every worker.
    if (verb == QLatin1String("sent")) {
        out->append({-1, w.join(QLatin1Char(' '))});
        return true;
    }
    // These go only to the first worker, the one started with the stations.
    if (verb == QLatin1String("login") || verb == QLatin1String("relay")) {
        out->append({0, w.join(QLatin1Char(' '))});
        return true;
    }
    if (w.size() > 1 && w[1] == QLatin1String("all")) {
        out->append({-1, w.join(QLatin1Char(' '))});
        return true;
    }
    bool ok = false;
    const qint64 number = w.value(1).toLongLong(&ok);
    // A missing, non-numeric or out-of-range controller number rejects the line.
    if (!ok || number < 1 || number > controllers) {
        if (error)
            *error = QStringLiteral("no such controller: %1").arg(w.value(1));
        return false;
    }
    QStringList local = w;
    // With perProcess 1000, controller 2500 goes to worker (2499) / 1000 = 2 as local controller
    // 2499 % 1000 + 1 = 500.
    local[1] = QString::number((number - 1) % perProcess + 1);
    out->append({int((number - 1) / perProcess), local.join(QLatin1Char(' '))});
    return true;
}

SimWorkers::SimWorkers(CampusConfig config, int perProcess, QString program, Logger log)
    : m_config(std::move(config)), m_perProcess(perProcess), m_program(std::move(program)), m_log(std::move(log))
{
}

SimWorkers::~SimWorkers()
{
    for (QProcess* p : m_processes) {
        // Disconnecting first keeps the finished handler from running, and allFinished from being
        // emitted, during teardown.
        p->disconnect(this);
        p->terminate();
        p->waitForFinished(5000);
        delete p;
    }
}

bool SimWorkers::start(QString* error)
{
    // Ceiling division: 2500 controllers at 1000 per process give 3 workers, the last with 500.
    const int count = (m_config.controllers + m_perProcess - 1) / m_perProcess;
    for (int k = 0; k < count; ++k) {
        const int from = k * m_perProcess;
        const int size = std::min(m_perProcess, m_config.controllers - from);
        // Each worker gets the first address and number offset by from, and only worker 0 gets the
        // stations.
        QStringList args{QStringLiteral("-n"), QString::number(size),
                         QStringLiteral("--first"), nthAddress(m_config.firstAddress, from),
                         QStringLiteral("--number-from"), QString::number(m_config.firstNumber + from),
                         QStringLiteral("--generation"), m_config.generation,
                         QStringLiteral("--port"), QString::number(m_config.port),
                         QStringLiteral("--console"), QStringLiteral("%1:%2").arg(m_config.console).arg(m_config.consolePort),
                         QStringLiteral("--agent-port"), QString::number(m_config.agentPort),
                         QStringLiteral("--stations"), QString::number(k == 0 ? m_config.stations : 0),
                         QStringLiteral("--report-every"), QString::number(m_config.reportEveryMs),
                         QStringLiteral("--per-process"), QString::number(size),
                         QStringLiteral("--exit")};
        if (m_config.agents)
            args << QStringLiteral("--agents");
        if (m_config.trace)
            args << QStringLiteral("--trace");
        auto* p = new QProcess(this);
        p->setProgram(m_program);
        p->setArguments(args);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });   // never outlives this one
        m_processes.push_back(p);
        // These per-worker vectors stay indexed in step with m_processes.
        m_pending.emplace_back();
        m_sent.emplace_back();
        m_ready.push_back(false);
        connect(p, &QProcess::readyReadStandardOutput, this, [this, k] { readWorker(k); });
        // m_running counts started workers; allFinished fires when the last of them exits.
        connect(p, &QProcess::finished, this, [this] {
            if (--m_running == 0)
                emit allFinished();
        });
        p->start();
        // On failure, workers already started stay in m_processes, so the destructor still
        // terminates them.
        if (!p->waitForStarted(10000)) {
            if (error)
                *error = QStringLiteral("cannot start worker %1 (%2)").arg(k + 1).arg(p->errorString());
            return false;
        }
        ++m_running;
    }
    // Each worker says one line once its controllers are bound (or exits with the reason).
    for (int k = 0; k < count; ++k) {
        QProcess* p = m_processes[size_t(k)];
        while (!m_ready[size_t(k)]) {
            // Each wait allows two minutes; a worker that exits or stays quiet fails the whole
            // start.
            if (p->state() != QProcess::Running || !p->waitForReadyRead(120000)) {
                if (error)
                    *error = QStringLiteral("worker %1 of %2 did not start its controllers").arg(k + 1).arg(count);
                return false;
            }
            readWorker(k);
        }
    }
    return true;
}

void SimWorkers::readWorker(int index)
{
    const size_t k = size_t(index);
    // A partial line stays in m_pending until its newline arrives.
    m_pending[k] += m_processes[k]->readAllStandardOutput();
    qsizetype nl;
    while ((nl = m_pending[k].indexOf('\n')) >= 0) {
        const QByteArray line = m_pending[k].left(nl);
        m_pending[k].remove(0, nl + 1);
        // The first line from each worker only marks it ready and is not logged.
        if (!m_ready[k]) {   // its start line: this process says one for all
            m_ready[k] = true;
            continue;
        }
        if (line.startsWith("sent ")) {
            // Each worker's counts queue up in order; once every queue has one, the fronts are
            // summed, so workers reporting 10, 20 and 5 log "sent 35". A non-numeric count adds 0.
            m_sent[k].push_back(line.mid(5).trimmed().toULongLong());
            // Every worker has answered the oldest "sent": their sum is the campus's.
            while (std::all_of(m_sent.begin(), m_sent.end(), [](const auto& q) { return !q.empty(); })) {
                quint64 sum = 0;
                for (auto& q : m_sent) {
                    sum += q.front();
                    q.pop_front();
                }
                if (m_log)
                    m_log(QStringLiteral("sent %1").arg(sum));
            }
            continue;
        }
        if (m_log)
            m_log(QString::fromUtf8(line));
    }
}

void SimWorkers::sendTo(int worker, const QString& line)
{
    // Workers read newline-terminated UTF-8 lines.
    const QByteArray bytes = line.toUtf8() + '\n';
    if (worker >= 0) {
        m_processes[size_t(worker)]->write(bytes);
        return;
    }
    for (QProcess* p : m_processes)
        p->write(bytes);
}

bool SimWorkers::execute(const QString& line, QString* error)
{
    QList<RoutedLine> routed;
    if (!routeScriptLine(line, m_perProcess, m_config.controllers, &routed, error))
        return false;
    for (const RoutedLine& r : routed)
        sendTo(r.worker, r.line);
    return true;
}

// Each worker then reads end of input once its pending writes are sent.
void SimWorkers::closeInput()
{
    for (QProcess* p : m_processes)
        p->closeWriteChannel();
}

} // namespace torvel::sim
