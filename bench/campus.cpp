// A campus of N classroom controllers (the simulator, a separate process, on loopback
// addresses) against one console bound to 127.0.0.1, measured in the same run:
//
//   ingestion   datagrams per CPU-second of the console's thread through its real dispatch
//               path, and two references fed by the same controllers on the same port: the
//               database floor (a bare socket loop that runs one prepared keyed UPDATE per
//               datagram on the same database) and the socket floor (a bare loop that decodes
//               every report with the link's decoder and keeps the fields in memory)
//   handler     the longest single event handler of the console during the full-load minute
//               (every event the application delivers is timed)
//   tick        the supervision work of each two-second period: every handler of timer 113
//               and of the slices it spreads its work over, summed per period; median, worst
//   stall       the worst lateness of a 10 ms probe timer while everything runs
//   KONGZHI     the time from a switched classroom's report to its row in KONGZHI, read by a
//               thread of its own over a connection of its own; median, worst
//   lost        datagrams the simulator sent during the full-load minute that the console
//               never read, and the kernel's receive-buffer drops of the console's socket
//   RSS         peak resident memory of the console process
//   start-up    from opening the database (the login's step) to a filled, painted list
//
//   bench_campus [--quick] [--n N] [--sizes 100,1000,10000] [--db sqlite|postgres|both]
//                [--seconds S] [--ingest-seconds S]
//
// Without --n, --sizes or --db it runs every row: SQLite, then PostgreSQL on a throw-away
// server it starts itself (tools/test-env.sh) unless TORVEL_TEST_PG_* already name one, each
// at 100, 1,000, 10,000 and 20,000 (the last with a shorter measuring time). Every row runs
// in a child process of its own (so that memory figures do not mix); the parent prints the
// tables. The figures are reported, never asserted.

#include "console/ClassroomConsole.h"
#include "ui/MessageBox.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "link/LiveRules.h"
#include "link/Datagrams.h"
#include "link/ReportDecoder.h"
#include "support/TestDatabase.h"
#include "admin/Passwords.h"
#include "web/WebService.h"
#include "CampusDay.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <deque>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace torvel;

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;   // kilobytes on Linux
}

// Lets the event loop run for a while (timers, sockets, painting).
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Every event the application delivers is timed while `measuring` is set: the longest
// outermost handler (with what it was), and the supervision work (timer 113 and its
// slices, told by their objectName) summed per two-second period.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool measuring = false;
    double longest = 0;
    QString longestWhat;
    QElapsedTimer since;   // started with the measurement
    QMap<qint64, double> supervisionByPeriod;

    // The handlers' time per second of the measurement, by kind (class/name/event type).
    QMap<qint64, QHash<QString, double>> bySecond;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Only the console's thread is measured (the benchmark's clients run threads of their
        // own, whose events come here too).
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (!measuring || m_depth > 0) {
            ++m_depth;
            const bool r = QApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const int type = int(event->type());
        const QString name = receiver->objectName();
        const char* cls = receiver->metaObject()->className();
        const bool r = QApplication::notify(receiver, event);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        --m_depth;
        if (name.startsWith(QLatin1String("bench-")))
            return r;
        const QString what =
            QStringLiteral("%1/%2/%3").arg(QString::fromLatin1(cls), name.isEmpty() ? QStringLiteral("-") : name).arg(type);
        if (ms > longest) {
            longest = ms;
            longestWhat = what;
        }
        bySecond[since.elapsed() / 1000][what] += ms;
        if (name == QLatin1String("timer-113") || name.startsWith(QLatin1String("supervision")))
            supervisionByPeriod[since.elapsed() / 2000] += ms;
        return r;
    }

private:
    int m_depth = 0;
};

// The kernel's count of datagrams dropped for a full receive buffer: for the socket bound
// to 127.0.0.1:port (the "drops" column of /proc/net/udp), and system-wide (RcvbufErrors).
qint64 socketDrops(quint16 port)
{
    QFile f(QStringLiteral("/proc/net/udp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() > 12 && w[1] == local)
            return w.last().toLongLong();
    }
    return -1;
}

qint64 systemRcvbufErrors()
{
    QFile f(QStringLiteral("/proc/net/snmp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    QList<QByteArray> names;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("Udp:"))
            continue;
        const QList<QByteArray> w = line.simplified().split(' ');
        if (names.isEmpty()) {
            names = w;
            continue;
        }
        const int i = int(names.indexOf("RcvbufErrors"));
        return i > 0 && i < w.size() ? w[i].toLongLong() : -1;
    }
    return -1;
}

// Small campuses stay in 127.0.1.x; large ones take 127.1.x.y so that they never reach the
// addresses of modules, agents and stations (127.0.2.x, 127.0.3.x).
QString firstAddressFor(int n) { return n <= 200 ? QStringLiteral("127.0.1.1") : QStringLiteral("127.1.0.1"); }

enum class Engine { Sqlite, Postgres };
const char* engineName(Engine e) { return e == Engine::Postgres ? "postgres" : "sqlite"; }

QString nthAddress(const QString& first, int i)
{
    return QHostAddress(QHostAddress(first).toIPv4Address() + quint32(i)).toString();
}

// The time from a report's arrival to its row in KONGZHI. The benchmark orders a classroom
// to switch (the controller applies it and reports at once) and notes the time; a thread of
// its own reads KONGZHI over a connection of its own every few milliseconds until the row
// shows the new value. The figure includes the order's way through the simulator (well under
// a millisecond) and is as fine as the reading period.
class RowWatcher {
public:
    static constexpr int kPeriodMs = 5;
    static constexpr qint64 kGiveUpNs = 30'000'000'000;

    explicit RowWatcher(DbSettings db) : m_settings(std::move(db)) {}
    ~RowWatcher() { stop(); }
    void start()
    {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
    }
    void stop()
    {
        if (!m_thread)
            return;
        m_stop = true;
        m_thread->wait();
        m_thread.reset();
        std::lock_guard lock(m_mutex);
        m_missed += int(m_pending.size());
        m_pending.clear();
    }
    void expect(const QString& ip, const QString& kaiji)
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back({ip, kaiji, now()});
    }
    int pending() const { std::lock_guard lock(m_mutex); return int(m_pending.size()); }
    QList<double> latencies() const { std::lock_guard lock(m_mutex); return m_latencies; }
    int missed() const { std::lock_guard lock(m_mutex); return m_missed; }
    QString error() const { std::lock_guard lock(m_mutex); return m_error; }

private:
    struct Pending {
        QString ip, want;
        qint64 since;
    };
    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void run()
    {
        Database db(QStringLiteral("bench-watch"));
        QString error;
        db.setErrorReporter([this](const QString& text) {
            std::lock_guard lock(m_mutex);
            m_error = text;
        });
        if (!db.OpenMainDatabase(m_settings, &error)) {
            std::lock_guard lock(m_mutex);
            m_error = error;
            return;
        }
        while (!m_stop) {
            std::vector<Pending> asked;
            {
                std::lock_guard lock(m_mutex);
                asked = m_pending;
            }
            if (asked.empty()) {
                QThread::msleep(1);
                continue;
            }
            QStringList marks;
            QVariantList ips;
            for (const Pending& p : asked) {
                marks << QStringLiteral("?");
                ips << p.ip;
            }
            const qint64 read = now();
            QHash<QString, QString> seen;
            for (Cursor c = db.OpenQuery(QStringLiteral("select ctl_ip, kaiji from KONGZHI where ctl_ip in (%1)")
                                             .arg(marks.join(QLatin1Char(','))),
                                         ips);
                 c.ok() && !c.IsEnd(); c.MoveNext())
                seen.insert(c.GetText(0), c.GetText(1));
            {
                std::lock_guard lock(m_mutex);
                std::erase_if(m_pending, [&](const Pending& p) {
                    if (p.since <= read && seen.value(p.ip) == p.want) {
                        m_latencies << double(read - p.since) / 1e6;
                        return true;
                    }
                    if (read - p.since > kGiveUpNs) {
                        ++m_missed;
                        return true;
                    }
                    return false;
                });
            }
            QThread::msleep(kPeriodMs);
        }
    }

    DbSettings m_settings;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Pending> m_pending;
    QList<double> m_latencies;
    int m_missed = 0;
    QString m_error;
};

// CPU seconds of a process and of the processes it started (the simulator's workers).
double processTreeCpuSeconds(qint64 pid)
{
    double total = 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> w = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (w.size() > 13)
            total += double(w[11].toLongLong() + w[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray& child : children.readAll().split(' '))
            if (!child.trimmed().isEmpty())
                total += processTreeCpuSeconds(child.trimmed().toLongLong());
    return total;
}

// A bare loop on the console's port (the console's link closed meanwhile): every datagram
// is read as the console reads it (40 bytes at most) and handed to `take` with its sender;
// datagrams per CPU-second of this thread over `seconds`.
bool measureFloor(const AppSettings& settings, int seconds, quint64* datagrams, double* rate,
                  const std::function<void(const QByteArray& data, quint32 from)>& take)
{
    QUdpSocket bare;
    if (!bare.bind(QHostAddress(settings.bindAddress), settings.controllerPort)) {
        std::fprintf(stderr, "bench_campus: cannot bind a floor's socket on port %u\n", unsigned(settings.controllerPort));
        return false;
    }
    quint64 count = 0;
    // Each turn reads for a few milliseconds at most: a loop slower than the campus (one
    // round trip to a server per datagram) would otherwise never give the event loop back,
    // and the measurement would never end.
    QObject::connect(&bare, &QUdpSocket::readyRead, &bare, [&] {
        char buffer[link::kMaxDatagram];
        QHostAddress from;
        quint16 port = 0;
        QElapsedTimer turn;
        turn.start();
        while (bare.hasPendingDatagrams() && turn.nsecsElapsed() < 5'000'000) {
            const qint64 size = bare.readDatagram(buffer, sizeof buffer, &from, &port);
            if (size < 0)
                continue;
            take(QByteArray(buffer, int(size)), from.toIPv4Address());
            ++count;
        }
    });
    const double c0 = threadCpuSeconds();
    runFor(seconds * 1000);
    const double cpu = threadCpuSeconds() - c0;
    *datagrams = count;
    *rate = cpu > 0 ? double(count) / cpu : 0;
    return true;
}

struct Result {
    int n = 0;
    QString engine = QStringLiteral("sqlite");
    double consoleRate = 0, floorRate = 0, socketRate = 0;
    quint64 consoleDatagrams = 0, floorDatagrams = 0, socketDatagrams = 0;
    double latencyMedian = -1, latencyWorst = -1;   // report to KONGZHI row, ms
    int latencySeen = 0, latencyMissed = 0;
    quint64 flushWaits = 0;   // the console's waits for its writing thread (before reads, shutdown)
    double flushWaitLongest = 0;   // ms
    double batchLongest = 0;       // ms the writing thread took for its longest batch
    double simCpu = 0;        // the simulator's CPU over the full load, share of one core
    double tickMedian = 0, tickWorst = 0;   // supervision work per two-second period
    int ticks = 0;
    double rowsTouched = 0;   // rows repainted per list refresh, median
    double stall = 0, rss = 0, startup = 0;
    double longest = 0;       // longest single handler
    QString longestWhat;
    qint64 sent = 0, received = 0, lost = 0, socketDrops = -1, systemDrops = -1;
    int rcvbuf = 0;           // receive buffer the kernel granted, bytes
    int seconds = 0;          // of full load
    QString error;
};

// ---------------------------------------------------------------------------------------
// One campus size, in this process.

// The simulator's stdout, line by line; the answer to "sent" is kept.
struct SimOutput {
    QProcess* sim = nullptr;
    QByteArray pending;
    qint64 lastSent = -1;
    void drain()
    {
        pending += sim->readAllStandardOutput();
        int nl;
        while ((nl = int(pending.indexOf('\n'))) >= 0) {
            const QByteArray line = pending.left(nl).trimmed();
            pending.remove(0, nl + 1);
            if (line.startsWith("sent "))
                lastSent = line.mid(5).toLongLong();
        }
    }
};

// The campus of one row: its database (N classrooms), the simulator (every controller answers
// queries and reports on its own every 2 s) and the console, its window open, its link bound
// and its list filled and painted.
struct Campus {
    QTemporaryDir dir;
    AppSettings settings;
    QString first;
    QProcess sim;
    SimOutput simOut;
    Database db;
    std::unique_ptr<console::ClassroomConsole> console;
    double startupMs = 0;
    int rcvbuf = 0;

    // `prepare` adds to the campus's database before anything is timed (cards, accounts).
    bool open(int n, Engine engine, const std::function<void(Database&)>& prepare = {})
    {
        settings.dataDir = dir.path();
        settings.bindAddress = QStringLiteral("127.0.0.1");
        settings.controllerPort = test::freeUdpPort();
        settings.agentPort = test::freeUdpPort();
        if (engine == Engine::Postgres) {
            QString why;
            if (!test::TestDatabase::available(test::Target::Postgres, &why)
                || !test::TestDatabase::emptyServer(test::Target::Postgres, &why)) {
                std::fprintf(stderr, "bench_campus: PostgreSQL: %s\n", qPrintable(why));
                return false;
            }
            settings.db = test::TestDatabase::settingsFor(test::Target::Postgres);
        } else {
            settings.db.engine = DbEngine::Sqlite;
            settings.db.sqlitePath = dir.filePath(QStringLiteral("torvel.db"));
        }
        setAppSettings(settings);

        // The campus in the database, written before anything is timed.
        first = firstAddressFor(n);
        {
            Database setup(QStringLiteral("bench-setup"));
            QString error;
            if (!setup.OpenMainDatabase(settings.db, &error) || !setup.createSchema(&error)) {
                std::fprintf(stderr, "bench_campus: database: %s\n", qPrintable(error));
                return false;
            }
            setup.beginTransaction();
            for (int i = 0; i < n; ++i) {
                const QString ip = nthAddress(first, i);
                setup.execCached(QStringLiteral(
                    "insert into KONGZHI (lianjie,name,ctl_ip,computer_ip,kaiji,tou,video,[note],tai,chuanglian,"
                    "dengguang1,dengguang2,luxiang,luyin,meiti,moni,shuzi,yinmu,shouming,shijian,Tree) values "
                    "('0',?,?,'','0','0','0','0','0','0','0','0','0','0','0','0','0','0','6000','0',?)"),
                    {QStringLiteral("R%1").arg(i + 1, 5, 10, QLatin1Char('0')), ip, QStringLiteral("G%1").arg(i / 50)});
                setup.execCached(QStringLiteral("insert into ZKKIND (IPADDR, ZKKIND) values (?, ?)"),
                                 {ip, i % 2 == 0 ? kVersion10 : kVersion09});
            }
            if (prepare)
                prepare(setup);
            setup.commit();
        }

        sim.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/torvel-sim"));
        sim.setArguments({QStringLiteral("-n"), QString::number(n), QStringLiteral("--first"), first,
                          QStringLiteral("--port"), QString::number(settings.controllerPort),
                          QStringLiteral("--console"), QStringLiteral("127.0.0.1:%1").arg(settings.controllerPort),
                          QStringLiteral("--report-every"), QStringLiteral("2000")});
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });   // never outlives the run
        sim.start();
        if (!sim.waitForStarted(10000)) {
            std::fprintf(stderr, "bench_campus: cannot start %s\n", qPrintable(sim.program()));
            return false;
        }
        QElapsedTimer simStart;
        simStart.start();
        while (!sim.canReadLine() && sim.state() == QProcess::Running && simStart.elapsed() < 120000)
            sim.waitForReadyRead(1000);
        if (sim.state() != QProcess::Running) {
            std::fprintf(stderr, "bench_campus: the simulator ended: %s\n", sim.readAll().constData());
            return false;
        }
        sim.readAllStandardOutput();
        simOut.sim = &sim;
        QObject::connect(&sim, &QProcess::readyReadStandardOutput, &sim, [this] { simOut.drain(); });

        // Start-up: the login's database step, the reset of the live state, the window, the
        // socket, the opening poll and a list that is filled and painted.
        QElapsedTimer clock;
        clock.start();
        Database::setMain(&db);
        if (!db.OpenMainDatabase(settings.db)) {
            std::fprintf(stderr, "bench_campus: cannot open the database\n");
            return false;
        }
        db.ExecuteStatement(QStringLiteral(
            "update KONGZHI set lianjie='0',kaiji='0',tou='0',yichang='0',video='0',[note]='0',tai='0',yinmu='0',"
            "chuanglian='0',dengguang1='0',dengguang2='0',luxiang='0',meiti='0',luyin='0',moni='0',shuzi='0',"
            "socket_no='',CtIp='0',CtPort='0',CoIp='0',CoPort='0'"));
        console = std::make_unique<console::ClassroomConsole>();
        console->resize(1400, 900);
        console->show();
        if (!console->link().open()) {
            std::fprintf(stderr, "bench_campus: cannot bind 127.0.0.1:%u\n", unsigned(settings.controllerPort));
            return false;
        }
        console->start(true);
        QCoreApplication::processEvents();
        startupMs = double(clock.nsecsElapsed()) / 1e6;
        if (console->rowCount() != n) {
            std::fprintf(stderr, "bench_campus: the list holds %d rows, not %d\n", console->rowCount(), n);
            return false;
        }
        socklen_t len = sizeof rcvbuf;
        getsockopt(int(console->link().socket().socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
        return true;
    }

    // The controllers fall silent, the console reads what is on its way, and the counts are
    // taken on both sides: what the simulator sent, what the console handled.
    void quietCounts(qint64* sent, qint64* received)
    {
        simOut.lastSent = -1;
        sim.write("silence all\nsent\n");
        QElapsedTimer w;
        w.start();
        while (simOut.lastSent < 0 && w.elapsed() < 10000)
            runFor(20);
        runFor(300);
        while (console->link().waitingToHandle() > 0 && w.elapsed() < 30000)
            runFor(20);
        *sent = simOut.lastSent;
        *received = qint64(console->link().handledCount());
    }

    void close()
    {
        console.reset();
        sim.terminate();
        sim.waitForFinished(10000);
    }
};

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double worst(const QList<double>& v) { return v.isEmpty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

int runOne(int n, Engine engine, int loadSeconds, int ingestSeconds)
{
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    Result res;
    res.n = n;
    res.engine = QString::fromLatin1(engineName(engine));
    res.seconds = loadSeconds;
    MessageBox::setAutoAnswer(true);

    Campus campus;
    if (!campus.open(n, engine))
        return 1;
    const AppSettings& settings = campus.settings;
    const QString& first = campus.first;
    QProcess& sim = campus.sim;
    Database& db = campus.db;
    auto& console = campus.console;
    res.startup = campus.startupMs;
    res.rcvbuf = campus.rcvbuf;
    runFor(2500);   // the first reports arrive

    // Ingestion, console: the timers rest, only the controllers' own reports arrive.
    const QList<int> resting = {console::kTimerSelectedQuery, console::kTimerMinutes, console::kTimerRotating,
                                console::kTimerLinks};
    for (int id : resting)
        console->StopWindowTimer(id);
    runFor(500);   // a supervision pass under way ends
    {
        const quint64 d0 = console->link().dispatchedCount();
        const double c0 = threadCpuSeconds();
        runFor(ingestSeconds * 1000);
        const double cpu = threadCpuSeconds() - c0;
        res.consoleDatagrams = console->link().dispatchedCount() - d0;
        res.consoleRate = cpu > 0 ? double(res.consoleDatagrams) / cpu : 0;
    }

    // Ingestion, floor: the same datagrams into a bare socket on the console's port, one
    // prepared keyed UPDATE each, on the same connection and settings.
    console->link().close();
    // A console that fell behind still handles what it has read: the floors are measured once
    // it is done, so that its work is not counted in theirs.
    {
        QElapsedTimer w;
        w.start();
        while (console->link().waitingToHandle() > 0 && w.elapsed() < 60000)
            runFor(20);
        runFor(200);
    }
    QSqlQuery& update = db.cached(QStringLiteral("update KONGZHI set lianjie = '90' where ctl_ip = ?"));
    if (!measureFloor(settings, ingestSeconds, &res.floorDatagrams, &res.floorRate,
                      [&](const QByteArray&, quint32 from) {
                          update.bindValue(0, QHostAddress(from).toString());
                          update.exec();
                      }))
        return 1;
    // Ingestion, socket floor: the same port read by a bare loop that decodes every report
    // with the link's own decoder and keeps each classroom's fields in memory; no database.
    QHash<quint32, std::array<QString, link::FieldCount>> live;
    live.reserve(n);
    if (!measureFloor(settings, ingestSeconds, &res.socketDatagrams, &res.socketRate,
                      [&](const QByteArray& data, quint32 from) {
                          const QString kind = link::typeCode(data);
                          link::DecodedReport report;
                          if (kind == link::kind::kFeedback10) {
                              const char octets[4] = {char(from >> 24), char(from >> 16), char(from >> 8), char(from)};
                              report = link::decodeReport10(data, QByteArray(octets, 4), 1);
                          } else if (kind == link::kind::kStatus09) {
                              report = link::decodeReport09(data);
                          }
                          auto& fields = live[from];
                          for (int f = 0; f < link::FieldCount; ++f)
                              if (report.fields.value[f])
                                  fields[size_t(f)] = *report.fields.value[f];
                      }))
        return 1;
    if (!console->link().open()) {
        std::fprintf(stderr, "bench_campus: cannot bind the console again\n");
        return 1;
    }

    // The loss count covers exactly the full-load time: the controllers fall silent, the
    // console reads what is on its way, and the counts are taken on both sides.
    auto quietCounts = [&](qint64* sent, qint64* received) { campus.quietCounts(sent, received); };
    qint64 sent0 = 0, received0 = 0, sent1 = 0, received1 = 0;
    quietCounts(&sent0, &received0);
    const qint64 drops0 = socketDrops(settings.controllerPort);
    const qint64 sysDrops0 = systemRcvbufErrors();
    sim.write("resume all\n");

    // Full load: every timer runs, the supervision timer among them, the probe watches the
    // event loop and every handler is timed.
    for (int id : resting)
        console->StartWindowTimer(id, id == console::kTimerSelectedQuery ? 1000
                                      : id == console::kTimerMinutes    ? 60000
                                      : id == console::kTimerLinks      ? 2000
                                                                        : 5000);
    console->OnListClick(0);   // a selected classroom, as an operator would have
    QList<double> touched;
    int rowsThisPeriod = 0;
    QObject::connect(console->model(), &QAbstractItemModel::dataChanged, console.get(),
                     [&](const QModelIndex& a, const QModelIndex& b) { rowsThisPeriod += b.row() - a.row() + 1; });
    QObject::connect(console->model(), &QAbstractItemModel::modelReset, console.get(),
                     [&] { rowsThisPeriod += console->rowCount(); });
    // Ten classrooms switch at the lectern every two seconds (one every 200 ms), so that the
    // list has rows that changed and many that did not; each switch is watched until its row
    // in KONGZHI shows it.
    RowWatcher watcher(settings.db);
    watcher.start();
    QTimer switcher;
    switcher.setObjectName(QStringLiteral("bench-switcher"));
    int switching = 0;
    QObject::connect(&switcher, &QTimer::timeout, &switcher, [&] {
        const int number = switching % n + 1;
        const bool on = (switching / n) % 2 == 0;
        sim.write(QStringLiteral("power %1 %2\n").arg(number).arg(on ? QStringLiteral("on") : QStringLiteral("off")).toLatin1());
        watcher.expect(nthAddress(first, number - 1), on ? QStringLiteral("1") : QStringLiteral("0"));
        if (++switching % 10 == 0) {
            touched << rowsThisPeriod;
            rowsThisPeriod = 0;
        }
    });
    switcher.start(200);
    const double simCpu0 = processTreeCpuSeconds(sim.processId());
    QElapsedTimer loadClock;
    loadClock.start();

    QTimer probe;
    probe.setObjectName(QStringLiteral("bench-probe"));
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    double worst = 0;
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const double late = double(since.nsecsElapsed()) / 1e6 - 10.0;
        worst = std::max(worst, late);
        since.restart();
    });
    app->since.start();
    app->measuring = true;
    since.start();
    probe.start(10);
    runFor(loadSeconds * 1000);
    app->measuring = false;
    probe.stop();
    switcher.stop();
    res.simCpu = (processTreeCpuSeconds(sim.processId()) - simCpu0) / (double(loadClock.elapsed()) / 1000);
    res.stall = worst;
    res.longest = app->longest;
    res.longestWhat = app->longestWhat;

    quietCounts(&sent1, &received1);
    // The last switches may still be on their way to KONGZHI (a console that writes behind):
    // the console runs meanwhile; what has not shown three seconds later counts as not seen, as
    // does a switch that took more than half a minute.
    {
        QElapsedTimer w;
        w.start();
        while (watcher.pending() > 0 && w.elapsed() < 3000)
            runFor(20);
    }
    watcher.stop();
    {
        const QList<double> l = watcher.latencies();
        res.latencySeen = int(l.size());
        res.latencyMissed = watcher.missed();
        if (!l.isEmpty()) {
            res.latencyMedian = median(l);
            res.latencyWorst = *std::max_element(l.begin(), l.end());
        }
        if (!watcher.error().isEmpty())
            std::fprintf(stderr, "bench_campus: reading KONGZHI: %s\n", qPrintable(watcher.error()));
    }
    const qint64 drops1 = socketDrops(settings.controllerPort);
    const qint64 sysDrops1 = systemRcvbufErrors();
    res.sent = sent1 - sent0;
    res.received = received1 - received0;
    res.lost = res.sent - res.received;
    res.socketDrops = drops0 >= 0 && drops1 >= 0 ? drops1 - drops0 : -1;
    res.systemDrops = sysDrops0 >= 0 && sysDrops1 >= 0 ? sysDrops1 - sysDrops0 : -1;
    if (sent0 < 0 || sent1 < 0)
        res.sent = res.lost = -1;

    // Whole periods only: the first and the last may be cut by the measurement.
    QList<double> periods = app->supervisionByPeriod.values();
    if (periods.size() > 2)
        periods = periods.mid(1, periods.size() - 2);
    res.ticks = int(periods.size());
    res.tickMedian = median(periods);
    res.tickWorst = periods.isEmpty() ? 0 : *std::max_element(periods.begin(), periods.end());
    res.rowsTouched = median(touched);
    res.rss = peakRssMb();
    res.flushWaits = console->link().state().flushWaits();
    res.flushWaitLongest = double(console->link().state().longestFlushWaitNs()) / 1e6;
    res.batchLongest = double(console->link().state().longestBatchNs()) / 1e6;

    campus.close();

    std::printf("RESULT %d %s %.0f %.0f %llu %llu %.2f %.2f %d %.0f %.1f %.1f %.0f %.2f %s %lld %lld %lld %lld %lld %d %d "
                "%.0f %llu %.1f %.1f %d %d %.3f %llu %.2f %.2f\n",
                res.n, qPrintable(res.engine), res.consoleRate, res.floorRate,
                static_cast<unsigned long long>(res.consoleDatagrams),
                static_cast<unsigned long long>(res.floorDatagrams), res.tickMedian, res.tickWorst, res.ticks,
                res.rowsTouched, res.stall, res.rss, res.startup, res.longest, qPrintable(res.longestWhat),
                static_cast<long long>(res.sent), static_cast<long long>(res.received),
                static_cast<long long>(res.lost), static_cast<long long>(res.socketDrops),
                static_cast<long long>(res.systemDrops), res.rcvbuf, res.seconds, res.socketRate,
                static_cast<unsigned long long>(res.socketDatagrams), res.latencyMedian, res.latencyWorst, res.latencySeen,
                res.latencyMissed, res.simCpu, static_cast<unsigned long long>(res.flushWaits), res.flushWaitLongest, res.batchLongest);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------
// A campus day: the controllers' reports as in the clean rows, and around them what a campus
// does all day long, each driven from outside the console (the simulator's controllers, web
// clients, webhook receivers, another database session) on threads of their own:
//   - ten classrooms switched at the lectern every 2 s (their changes watched on the pages),
//   - 2 card swipes a second at random classrooms (registered cards),
//   - 1 alarm raised (a lectern door) and 1 cleared a second,
//   - an operator command every 2 s through the console's own handlers,
//   - 50 live pages reading every change, and a scrape of /metrics every 5 s,
//   - webhooks to one healthy, one slow (answers after 3 s) and one dead receiver,
//   - another connection changing a classroom every 10 s, and once a minute a KONGZHI row
//     locked by it for 20 s (a server) or the SQLite write lock held 2 s.

const int kDayPages = qEnvironmentVariableIsSet("BENCH_DAY_PAGES") ? qEnvironmentVariableIntValue("BENCH_DAY_PAGES") : 50;
const QString kDayToken = QStringLiteral("bench-metrics-token");

struct DayResult {
    QHash<QString, QString> v;   // name=value, as the row prints them
    double d(const char* k) const { return v.value(QLatin1String(k)).toDouble(); }
    QString s(const char* k) const { return v.value(QLatin1String(k)); }
};

// The session cookie of a login to the web side (the bench's account), or empty.
QByteArray webLogin(quint16 port)
{
    QNetworkAccessManager net;
    net.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);   // the cookie comes with the redirect
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/login").arg(port)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = net.post(req, QByteArray("user=tr&password=demo"));
    QElapsedTimer w;
    w.start();
    while (!reply->isFinished() && w.elapsed() < 30000)
        runFor(10);
    QByteArray cookie;
    for (const QByteArray& c : reply->rawHeader("Set-Cookie").split('\n'))
        if (!c.isEmpty())
            cookie = c.left(c.indexOf(';'));
    reply->deleteLater();
    return cookie;
}

int runDay(int n, Engine engine, int seconds)
{
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    MessageBox::setAutoAnswer(true);
    passwords::useMinimalCostForTests();
    bench::LatencyBook pushes(kDayPages), alerts(1);
    bench::WebhookReceivers hooks(alerts);
    hooks.start();
    if (!hooks.waitStarted()) {
        std::fprintf(stderr, "bench_campus: cannot listen for webhooks\n");
        return 1;
    }
    constexpr int kCards = 20;
    auto card = [](int i) { return QStringLiteral("%1").arg(qulonglong(10000 + i), 10, 10, QLatin1Char('0')); };
    Campus campus;
    if (!campus.open(n, engine, [&](Database& d) {
            d.execCached(QStringLiteral("insert into user_tab (id, quanxian, password) values ('tr', '管理员', ?)"),
                         {passwords::hash(QStringLiteral("demo"))});
            for (int i = 0; i < kCards; ++i)
                d.execCached(QStringLiteral("insert into ka_tab (kahao, name) values (?, ?)"),
                             {card(i), QStringLiteral("教师%1").arg(i)});
        }))
        return 1;
    auto& console = campus.console;
    ClassroomStateWriter& state = console->link().state();

    WebSettings web;
    web.enabled = true;
    web.address = QStringLiteral("127.0.0.1");
    web.port = 0;
    web.metricsToken = kDayToken;
    web.webhookUrls = hooks.urls();
    web.webhookSecret = QStringLiteral("bench-webhook-secret");
    web.maxConnections = 128;
    web.maxConnectionsPerAddress = 128;   // every page of the day comes from this one address
    auto service = std::make_unique<web::WebService>(web, &console->link());
    QString why;
    if (!service->start(&why)) {
        std::fprintf(stderr, "bench_campus: the web side does not start: %s\n", qPrintable(why));
        return 1;
    }
    const quint16 port = service->server().port();
    const QByteArray cookie = webLogin(port);
    if (cookie.isEmpty()) {
        std::fprintf(stderr, "bench_campus: no web session\n");
        return 1;
    }
    bench::WebClients pages(port, cookie, kDayToken, kDayPages, pushes);
    pages.start();
    {
        QElapsedTimer w;
        w.start();
        while (pages.ready() < kDayPages && w.elapsed() < 60000)
            runFor(50);
        if (pages.ready() < kDayPages) {
            std::fprintf(stderr, "bench_campus: %d of %d pages opened\n", pages.ready(), kDayPages);
            return 1;
        }
    }
    console->OnListClick(0);   // a selected classroom, as an operator would have
    runFor(2500);              // the first reports arrive

    qint64 sent0 = 0, received0 = 0, sent1 = 0, received1 = 0;
    campus.quietCounts(&sent0, &received0);
    campus.sim.write("resume all\n");
    const int ownBefore = state.ownReloads(), othersBefore = state.othersReloads();
    const quint64 rowReloadsBefore = state.rowReloads(), rowsBefore = state.rowsReloaded();
    const int shuakaBefore = campus.db.OpenQuery(QStringLiteral("select count(*) from shuaka")).GetText(0).toInt();

    QStringList addresses;
    for (int i = 0; i < n; ++i)
        addresses << nthAddress(campus.first, i);
    bench::OtherSession other(campus.settings.db, addresses, std::min(15000, seconds * 1000 / 4));
    other.start();

    QRandomGenerator random(7);
    QList<QTimer*> timers;
    auto every = [&](int ms, std::function<void()> work) {
        auto* t = new QTimer;
        t->setObjectName(QStringLiteral("bench-day"));
        QObject::connect(t, &QTimer::timeout, t, std::move(work));
        t->start(ms);
        timers << t;
    };
    auto say = [&](const QString& line) { campus.sim.write(line.toLatin1() + '\n'); };
    int switching = 0, swipes = 0, raised = 0, cleared = 0, commands = 0;
    every(200, [&] {   // ten switches every 2 s, of every classroom but the operator's (the first)
        const int number = switching % (n - 1) + 2;
        const bool on = (switching / (n - 1)) % 2 == 0;
        say(QStringLiteral("power %1 %2").arg(number).arg(on ? QStringLiteral("on") : QStringLiteral("off")));
        // A change the page is to show: not when the classroom already shows it (no push then).
        const QString ip = nthAddress(campus.first, number - 1);
        const SenderRow row = state.readClassroom(ip);
        if (live::isPowered(row.lianjie, row.kaiji) != on)
            pushes.expect(ip + (on ? QStringLiteral("/1") : QStringLiteral("/0")), bench::nowNs());
        ++switching;
    });
    every(500, [&] {   // two swipes a second
        say(QStringLiteral("swipe %1 %2").arg(random.bounded(n) + 1).arg(card(int(random.bounded(kCards)))));
        ++swipes;
    });
    std::deque<int> inAlarm;
    QSet<int> alarmed;
    every(1000, [&] {   // one door opened, one closed, a second
        int k = 0;
        for (int tries = 0; tries < 10 && (k == 0 || alarmed.contains(k)); ++tries)
            k = int(random.bounded(n)) + 1;
        if (k && !alarmed.contains(k)) {
            say(QStringLiteral("door %1").arg(k));
            alerts.expect(nthAddress(campus.first, k - 1) + QStringLiteral("/alarm_raised"), bench::nowNs());
            inAlarm.push_back(k);
            alarmed.insert(k);
            ++raised;
        }
        if (inAlarm.size() > 2) {
            const int j = inAlarm.front();
            inAlarm.pop_front();
            alarmed.remove(j);
            say(QStringLiteral("clear %1").arg(j));
            alerts.expect(nthAddress(campus.first, j - 1) + QStringLiteral("/alarm_cleared"), bench::nowNs());
            ++cleared;
        }
    });
    every(2000, [&] {   // the operator switches the selected classroom
        console->OnControl(commands % 2 ? console::ctl::ClassroomOff : console::ctl::ClassroomOn);
        ++commands;
    });
    every(1000, [&] {
        pushes.sweep(30'000'000'000);
        alerts.sweep(30'000'000'000);
    });

    QTimer probe;
    probe.setObjectName(QStringLiteral("bench-probe"));
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    double stall = 0;
    qint64 stallAt = -1;   // the second of the measurement the worst stall ended in
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const double late = double(since.nsecsElapsed()) / 1e6 - 10.0;
        if (late > stall) {
            stall = late;
            stallAt = app->since.elapsed() / 1000;
        }
        since.restart();
    });
    app->longest = 0;
    app->bySecond.clear();
    app->since.start();
    app->measuring = true;
    since.start();
    probe.start(10);
    runFor(seconds * 1000);
    app->measuring = false;
    probe.stop();
    qDeleteAll(timers);
    other.stop();   // a lock it holds goes with it

    campus.quietCounts(&sent1, &received1);
    // What is on its way (alerts, pushes, records, rows) is given time to arrive.
    {
        QElapsedTimer w;
        w.start();
        while ((pushes.pending() > 0 || alerts.pending() > 0 || campus.db.pendingRecords() > 0 || state.dirtyCount() > 0)
               && w.elapsed() < 15000)
            runFor(50);
    }
    pushes.sweep(0);
    alerts.sweep(0);
    const int shuaka = campus.db.OpenQuery(QStringLiteral("select count(*) from shuaka")).GetText(0).toInt() - shuakaBefore;

    QStringList out;
    auto put = [&](const char* key, const QString& value) { out << QStringLiteral("%1=%2").arg(QLatin1String(key), value); };
    auto num = [&](const char* key, double value, int decimals = 1) { put(key, QString::number(value, 'f', decimals)); };
    const QList<double> pushMs = pushes.latenciesMs(), alertMs = alerts.latenciesMs();
    put("n", QString::number(n));
    put("engine", QString::fromLatin1(engineName(engine)));
    put("seconds", QString::number(seconds));
    put("sent", QString::number(sent1 - sent0));
    put("lost", QString::number((sent1 - sent0) - (received1 - received0)));
    put("swipes", QString::number(swipes));
    put("swipes_lost", QString::number(swipes - shuaka));
    put("records_waiting", QString::number(campus.db.pendingRecords()));
    put("records_refused", QString::number(campus.db.refusedRecords()));
    put("records_busy", QString::number(campus.db.busyRecords()));
    put("unwritten", QString::number(state.dirtyCount()));
    num("stall", stall);
    put("stall_at", QString::number(stallAt));
    {
        // What the console's thread did in that second (and the one before), most first.
        QHash<QString, double> busy = app->bySecond.value(stallAt);
        for (auto it = app->bySecond.value(stallAt - 1).constBegin(); it != app->bySecond.value(stallAt - 1).constEnd(); ++it)
            busy[it.key()] += it.value();
        QList<std::pair<double, QString>> kinds;
        for (auto it = busy.constBegin(); it != busy.constEnd(); ++it)
            kinds.append({it.value(), it.key()});
        std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList top;
        for (qsizetype i = 0; i < std::min<qsizetype>(4, kinds.size()); ++i)
            top << QStringLiteral("%1:%2ms").arg(kinds[i].second).arg(kinds[i].first, 0, 'f', 0);
        put("stall_busy", top.join(QLatin1Char(',')));
    }
    num("handler", app->longest);
    put("handler_what", app->longestWhat);
    put("own_reloads", QString::number(state.ownReloads() - ownBefore));
    put("others_reloads", QString::number(state.othersReloads() - othersBefore));
    put("row_reloads", QString::number(state.rowReloads() - rowReloadsBefore));
    put("rows_reloaded", QString::number(state.rowsReloaded() - rowsBefore));
    put("waits", QString::number(state.flushWaits()));
    num("wait_longest", double(state.longestFlushWaitNs()) / 1e6);
    num("batch_longest", double(state.longestBatchNs()) / 1e6);
    num("alert_median", median(alertMs), 0);
    num("alert_worst", worst(alertMs), 0);
    put("alerts", QString::number(alertMs.size()));
    put("alerts_missed", QString::number(alerts.missed()));
    num("push_median", median(pushMs), 0);
    num("push_worst", worst(pushMs), 0);
    put("pushes", QString::number(pushMs.size()));
    put("pushes_missed", QString::number(pushes.missed()));
    if (!pushes.missedKeys().isEmpty())
        std::fprintf(stderr, "pushes missed: %s\n", qPrintable(pushes.missedKeys().join(QStringLiteral(", "))));
    put("pages_closed", QString::number(pages.closedPages()));
    put("scrapes", QString::number(pages.scrapes()));
    put("scrapes_failed", QString::number(pages.failedScrapes()));
    num("scrape_worst", pages.worstScrapeMs());
    put("healthy", QString::number(hooks.healthyDeliveries()));
    put("slow", QString::number(hooks.slowDeliveries()));
    put("raised", QString::number(raised));
    put("cleared", QString::number(cleared));
    put("commands", QString::number(commands));
    put("other_changes", QString::number(other.changes()));
    put("locks", QString::number(other.locks()));
    num("rss", peakRssMb(), 0);
    num("startup", campus.startupMs, 0);
    put("source", state.changeSource().replace(QLatin1Char(' '), QLatin1Char('_')));
    if (!other.error().isEmpty())
        std::fprintf(stderr, "bench_campus: the other session: %s\n", qPrintable(other.error()));

    pages.stop();
    service.reset();
    hooks.stop();
    campus.close();
    std::printf("DAY %s\n", qPrintable(out.join(QLatin1Char(' '))));
    std::fflush(stdout);
    return 0;
}

DayResult parseDay(const QByteArray& line)
{
    DayResult r;
    for (const QByteArray& kv : line.simplified().split(' ').mid(1)) {
        const qsizetype eq = kv.indexOf('=');
        if (eq > 0)
            r.v.insert(QString::fromUtf8(kv.left(eq)), QString::fromUtf8(kv.mid(eq + 1)));
    }
    return r;
}

void printDayTable(const QString& engine, const QList<DayResult>& rows)
{
    std::printf("\n%s, a campus day\n", engine == QLatin1String("postgres") ? "PostgreSQL" : "SQLite");
    const char* head = "%6s | %9s | %5s | %6s | %7s | %7s | %7s | %9s | %8s | %9s | %11s | %11s | %6s\n";
    std::printf(head, "N", "sent", "lost", "swipes", "records", "stall", "handler", "reloads", "row", "wait for", "alert ms",
                "push ms", "RSS");
    std::printf(head, "", "(load)", "", "lost", "lost", "ms", "max ms", "own/oth.", "reloads", "writer ms",
                "med/worst", "med/worst", "MB");
    for (const DayResult& r : rows) {
        if (r.v.contains(QStringLiteral("error"))) {
            std::printf("%6s | %s\n", qPrintable(r.s("n")), qPrintable(r.s("error")));
            continue;
        }
        const QString reloads = r.s("own_reloads") + QLatin1Char('/') + r.s("others_reloads");
        const QString alert = r.s("alert_median") + QLatin1Char('/') + r.s("alert_worst");
        const QString push = r.s("push_median") + QLatin1Char('/') + r.s("push_worst");
        std::printf("%6s | %9s | %5s | %6s | %7.0f | %7s | %7s | %9s | %8s | %9s | %11s | %11s | %6s\n",
                    qPrintable(r.s("n")), qPrintable(r.s("sent")), qPrintable(r.s("lost")), qPrintable(r.s("swipes_lost")),
                    r.d("records_waiting") + r.d("records_refused"), qPrintable(r.s("stall")), qPrintable(r.s("handler")),
                    qPrintable(reloads), qPrintable(r.s("row_reloads")), qPrintable(r.s("wait_longest")), qPrintable(alert),
                    qPrintable(push), qPrintable(r.s("rss")));
    }
    std::printf(head, "target", "", "0", "0", "0", "<= 30", "<= 20", "0/-", "", "", "<= 2000", "<= 1000", "<= 200");
    for (const DayResult& r : rows)
        if (!r.v.contains(QStringLiteral("error")))
            std::printf("  N = %s: %s s; longest handler %s; alerts %s seen, %s not (healthy receiver %s deliveries, slow "
                        "%s); pushes %s seen, %s not, %s pages closed; scrapes %s (%s failed, worst %s ms); swipes %s; "
                        "alarms %s raised, %s cleared; %s operator commands; the other session changed %s classrooms and "
                        "held %s locks; %s rows read again in %s reads; the writing thread's longest batch %s ms; records "
                        "that met a busy database %s; changes seen by %s; start-up %s ms; the worst stall in second %s, "
                        "the thread's work then (2 s): %s\n",
                        qPrintable(r.s("n")), qPrintable(r.s("seconds")), qPrintable(r.s("handler_what")),
                        qPrintable(r.s("alerts")), qPrintable(r.s("alerts_missed")), qPrintable(r.s("healthy")),
                        qPrintable(r.s("slow")), qPrintable(r.s("pushes")), qPrintable(r.s("pushes_missed")),
                        qPrintable(r.s("pages_closed")), qPrintable(r.s("scrapes")), qPrintable(r.s("scrapes_failed")),
                        qPrintable(r.s("scrape_worst")), qPrintable(r.s("swipes")), qPrintable(r.s("raised")),
                        qPrintable(r.s("cleared")), qPrintable(r.s("commands")), qPrintable(r.s("other_changes")),
                        qPrintable(r.s("locks")), qPrintable(r.s("rows_reloaded")), qPrintable(r.s("row_reloads")),
                        qPrintable(r.s("batch_longest")), qPrintable(r.s("records_busy")),
                        qPrintable(r.s("source").replace(QLatin1Char('_'), QLatin1Char(' '))), qPrintable(r.s("startup")),
                        qPrintable(r.s("stall_at")), qPrintable(r.s("stall_busy")));
}

// ---------------------------------------------------------------------------------------
// The table.

Result parse(const QByteArray& line)
{
    Result r;
    const QList<QByteArray> w = line.simplified().split(' ');
    if (w.size() < 30 || w[0] != "RESULT") {
        r.error = QStringLiteral("no result");
        return r;
    }
    r.n = w[1].toInt();
    r.engine = QString::fromLatin1(w[2]);
    r.consoleRate = w[3].toDouble();
    r.floorRate = w[4].toDouble();
    r.consoleDatagrams = w[5].toULongLong();
    r.floorDatagrams = w[6].toULongLong();
    r.tickMedian = w[7].toDouble();
    r.tickWorst = w[8].toDouble();
    r.ticks = w[9].toInt();
    r.rowsTouched = w[10].toDouble();
    r.stall = w[11].toDouble();
    r.rss = w[12].toDouble();
    r.startup = w[13].toDouble();
    r.longest = w[14].toDouble();
    r.longestWhat = QString::fromLatin1(w[15]);
    r.sent = w[16].toLongLong();
    r.received = w[17].toLongLong();
    r.lost = w[18].toLongLong();
    r.socketDrops = w[19].toLongLong();
    r.systemDrops = w[20].toLongLong();
    r.rcvbuf = w[21].toInt();
    r.seconds = w[22].toInt();
    r.socketRate = w[23].toDouble();
    r.socketDatagrams = w[24].toULongLong();
    r.latencyMedian = w[25].toDouble();
    r.latencyWorst = w[26].toDouble();
    r.latencySeen = w[27].toInt();
    r.latencyMissed = w[28].toInt();
    r.simCpu = w[29].toDouble();
    if (w.size() > 31) {
        r.flushWaits = w[30].toULongLong();
        r.flushWaitLongest = w[31].toDouble();
        r.batchLongest = w.size() > 32 ? w[32].toDouble() : 0;
    }
    return r;
}

void printTable(const QString& engine, const QList<Result>& results)
{
    const bool pg = engine == QLatin1String("postgres");
    std::printf("\n%s\n", pg ? "PostgreSQL" : "SQLite");
    const char* head = "%6s | %9s | %9s | %6s | %9s | %6s | %7s | %8s | %8s | %6s | %7s | %7s | %9s | %6s | %6s | %6s | "
                       "%6s | %8s\n";
    std::printf(head, "N", "dg/cpu-s", "db floor", "floor/", "socket", "sock/", "handler", "tick med", "tick max",
                "rows/", "stall", "KONGZHI", "sent", "lost", "drops", "RSS", "start", "rcvbuf");
    std::printf(head, "", "console", "dg/cpu-s", "cons.", "dg/cpu-s", "cons.", "max ms", "ms/2 s", "ms/2 s", "refr.",
                "ms", "med/max", "(load)", "", "kernel", "MB", "ms", "KiB");
    for (const Result& r : results) {
        if (!r.error.isEmpty()) {
            std::printf("%6d | %s\n", r.n, qPrintable(r.error));
            continue;
        }
        const QString latency = r.latencySeen > 0 ? QStringLiteral("%1/%2").arg(r.latencyMedian, 0, 'f', 0).arg(r.latencyWorst, 0, 'f', 0)
                                                  : QStringLiteral("-");
        std::printf("%6d | %9.0f | %9.0f | %6.2f | %9.0f | %6.2f | %7.1f | %8.1f | %8.1f | %6.0f | %7.1f | %7s | %9lld | "
                    "%6lld | %6lld | %6.0f | %6.0f | %8d\n",
                    r.n, r.consoleRate, r.floorRate, r.consoleRate > 0 ? r.floorRate / r.consoleRate : 0.0, r.socketRate,
                    r.consoleRate > 0 ? r.socketRate / r.consoleRate : 0.0, r.longest, r.tickMedian, r.tickWorst,
                    r.rowsTouched, r.stall, qPrintable(latency), static_cast<long long>(r.sent),
                    static_cast<long long>(r.lost), static_cast<long long>(r.socketDrops), r.rss, r.startup,
                    r.rcvbuf / 1024);
    }
    std::printf("%6s | %9s | %9s | %6s | %9s | %6s | %7s | %8s | %8s | %6s | %7s | %7s | %9s | %6s | %6s | %6s | %6s |\n",
                "target", "", "", pg ? "<= 0.2" : "<= 0.5", "", "", "<= 20", "<= 20", "<= 20", "chgd", "<= 30",
                "<= 1000", "", "0", "0", "<= 200", "<= 1000");
    for (const Result& r : results)
        if (r.error.isEmpty())
            std::printf("  N = %d: %d s of full load; longest handler %s; system-wide RcvbufErrors +%lld; KONGZHI: %d "
                        "switches seen, %d not seen; simulator %.0f %% of a core; %llu waits for the writing thread, "
                        "longest %.1f ms; its longest batch %.1f ms\n",
                        r.n, r.seconds, qPrintable(r.longestWhat), static_cast<long long>(r.systemDrops), r.latencySeen,
                        r.latencyMissed, r.simCpu * 100, static_cast<unsigned long long>(r.flushWaits),
                        r.flushWaitLongest, r.batchLongest);
}

// The throw-away server must not outlive the benchmark, however it ends: a signal that ends
// the run (Ctrl-C, a kill, a crash) ends the row under way and stops the server first. The
// command is prepared beforehand; the handler only forks and executes it.
char g_stopCommand[4096];
volatile sig_atomic_t g_serverUp = 0;
volatile sig_atomic_t g_rowPid = 0;

void stopOnSignal(int sig)
{
    if (g_rowPid > 0)
        kill(pid_t(g_rowPid), SIGKILL);
    if (g_serverUp) {
        g_serverUp = 0;
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/bash", "bash", "-c", g_stopCommand, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    std::signal(sig, SIG_DFL);
    raise(sig);
}

// A throw-away PostgreSQL server for the PostgreSQL rows, started the way the tests start
// theirs; its variables go into this process's environment (and so to the children).
struct ServerEnv {
    QString dir;
    bool start()
    {
        // The folder is not exported by the script; without it nothing could stop the server.
        QProcess sh;
        sh.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                          QStringLiteral(". '%1/tools/test-env.sh' && torvel_test_env_start >&2 && export TORVEL_TEST_ENV_DIR && env -0")
                                              .arg(QStringLiteral(TORVEL_SOURCE_DIR))});
        if (!sh.waitForFinished(120000) || sh.exitCode() != 0)
            return false;
        for (const QByteArray& kv : sh.readAllStandardOutput().split('\0')) {
            const int eq = int(kv.indexOf('='));
            if (eq <= 0)
                continue;
            const QByteArray key = kv.left(eq);
            if (key.startsWith("TORVEL_TEST_") || key == "ODBCSYSINI" || key == "ODBCINI")
                qputenv(key.constData(), kv.mid(eq + 1));
            if (key == "TORVEL_TEST_ENV_DIR")
                dir = QString::fromLocal8Bit(kv.mid(eq + 1));
        }
        if (!dir.isEmpty()) {
            const QByteArray stop = stopCommand().toLocal8Bit();
            std::snprintf(g_stopCommand, sizeof g_stopCommand, "%s", stop.constData());
            g_serverUp = 1;
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE})
                std::signal(sig, stopOnSignal);
        }
        return qEnvironmentVariableIsSet("TORVEL_TEST_PG_HOST");
    }
    static QString stopCommand()
    {
        return QStringLiteral(". '%1/tools/test-env.sh' && torvel_test_env_stop").arg(QStringLiteral(TORVEL_SOURCE_DIR));
    }
    ~ServerEnv() { stop(); }
    void stop()
    {
        if (dir.isEmpty())
            return;
        g_serverUp = 0;
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), stopCommand()});
        dir.clear();
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Console against a simulated campus: ingestion, handlers, tick, stall, loss, memory, start-up."));
    p.addHelpOption();
    QCommandLineOption quick(QStringLiteral("quick"), QStringLiteral("N = 100 for a few seconds (CI)."));
    QCommandLineOption single(QStringLiteral("n"), QStringLiteral("One campus size only."), QStringLiteral("N"));
    QCommandLineOption sizes(QStringLiteral("sizes"), QStringLiteral("Campus sizes (default 100,1000,10000,20000)."),
                             QStringLiteral("LIST"));
    QCommandLineOption engines(QStringLiteral("db"), QStringLiteral("sqlite, postgres or both (default both)."),
                               QStringLiteral("ENGINE"), QStringLiteral("both"));
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Full-load time per size (default 60; "
                                                                         "30 at N = 20000)."),
                               QStringLiteral("S"));
    QCommandLineOption ingest(QStringLiteral("ingest-seconds"),
                              QStringLiteral("Time of each ingestion measurement (default 10)."), QStringLiteral("S"),
                              QStringLiteral("10"));
    QCommandLineOption daySizes(QStringLiteral("day-sizes"),
                                QStringLiteral("Campus sizes of the day rows (default 10000,20000; 0: none)."),
                                QStringLiteral("LIST"));
    QCommandLineOption dayOnly(QStringLiteral("day"), QStringLiteral("Only the day rows (sizes from --n, --sizes or "
                                                                     "--day-sizes)."));
    QCommandLineOption daySeconds(QStringLiteral("day-seconds"), QStringLiteral("Time of each day row (default 60)."),
                                  QStringLiteral("S"), QStringLiteral("60"));
    QCommandLineOption one(QStringLiteral("one"), QStringLiteral("Internal: run one size here."), QStringLiteral("N"));
    QCommandLineOption oneDay(QStringLiteral("one-day"), QStringLiteral("Internal: run one day row here."),
                              QStringLiteral("N"));
    p.addOptions({quick, single, sizes, engines, seconds, ingest, daySizes, dayOnly, daySeconds, one, oneDay});
    p.process(app);

    const int ingestS = p.value(ingest).toInt();
    auto loadFor = [&](int n) { return p.isSet(seconds) ? p.value(seconds).toInt() : n >= 20000 ? 30 : 60; };
    const Engine oneEngine = p.value(engines) == QLatin1String("postgres") ? Engine::Postgres : Engine::Sqlite;
    if (p.isSet(one))
        return runOne(p.value(one).toInt(), oneEngine, loadFor(p.value(one).toInt()), ingestS);
    if (p.isSet(oneDay))
        return runDay(p.value(oneDay).toInt(), oneEngine, p.value(daySeconds).toInt());

    // The rows: (engine, N, seconds of full load, seconds of each ingestion measurement), the
    // clean ones and the day ones.
    struct Row {
        Engine engine;
        int n, load, ingest;
        bool day = false;
    };
    QList<Row> rows;
    const QString which = p.value(engines);
    QList<Engine> es;
    if (which != QLatin1String("postgres"))
        es << Engine::Sqlite;
    if (which != QLatin1String("sqlite"))
        es << Engine::Postgres;
    auto list = [](const QString& text) {
        QList<int> ns;
        for (const QString& s : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (s.toInt() > 0)
                ns << s.toInt();
        return ns;
    };
    QList<int> ns = {100, 1000, 10000, 20000}, dayNs = {10000, 20000};
    if (p.isSet(single))
        ns = dayNs = {p.value(single).toInt()};
    else if (p.isSet(sizes))
        ns = dayNs = list(p.value(sizes));
    if (p.isSet(daySizes))
        dayNs = list(p.value(daySizes));
    if (p.isSet(dayOnly))
        ns.clear();
    else if ((p.isSet(single) || p.isSet(sizes)) && !p.isSet(daySizes))
        dayNs.clear();   // a chosen size asks for its clean row; --day or --day-sizes for day rows
    const int dayS = p.value(daySeconds).toInt();
    for (Engine e : es) {
        for (int n : ns)
            rows << Row{e, n, loadFor(n), ingestS};
        for (int n : dayNs)
            rows << Row{e, n, dayS, 0, true};
    }
    if (p.isSet(quick))
        rows = {Row{Engine::Sqlite, 100, 5, 3}, Row{Engine::Sqlite, 100, 5, 0, true}};

    ServerEnv server;
    const bool wantServer = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.engine == Engine::Postgres; });
    bool serverOk = qEnvironmentVariableIsSet("TORVEL_TEST_PG_HOST");
    if (wantServer && !serverOk) {
        std::printf("starting a throw-away PostgreSQL server...\n");
        std::fflush(stdout);
        serverOk = server.start();
    }

    QElapsedTimer total;
    total.start();
    QMap<QString, QList<Result>> results;
    QMap<QString, QList<DayResult>> days;
    bool failed = false;
    for (const Row& row : rows) {
        const QString engine = QString::fromLatin1(engineName(row.engine));
        Result r;
        r.n = row.n;
        r.engine = engine;
        DayResult day;
        day.v.insert(QStringLiteral("n"), QString::number(row.n));
        auto fail = [&](const QString& why) {
            failed = true;
            if (row.day) {
                day.v.insert(QStringLiteral("error"), why);
                days[engine] << day;
            } else {
                r.error = why;
                results[engine] << r;
            }
        };
        if (row.engine == Engine::Postgres && !serverOk) {
            fail(QStringLiteral("no PostgreSQL server (needs root and the postgresql package)"));
            continue;
        }
        std::printf("%s N = %d: running (%s%d s)...\n", qPrintable(engine), row.n, row.day ? "a campus day, " : "full load ",
                    row.load);
        std::fflush(stdout);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });   // never outlives the run
        if (row.day)
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--one-day"), QString::number(row.n), QStringLiteral("--db"), engine,
                         QStringLiteral("--day-seconds"), QString::number(row.load)});
        else
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--one"), QString::number(row.n), QStringLiteral("--db"), engine,
                         QStringLiteral("--seconds"), QString::number(row.load), QStringLiteral("--ingest-seconds"),
                         QString::number(row.ingest)});
        g_rowPid = sig_atomic_t(child.processId());
        // A row that hangs is stopped rather than waited for without end: its own waits are
        // bounded, so this bound is far above any row that works.
        const int boundS = row.load + 3 * row.ingest + 900;
        const bool ended = child.waitForFinished(boundS * 1000);
        if (!ended) {
            child.kill();
            child.waitForFinished(10000);
        }
        g_rowPid = 0;
        const QString why = ended ? QStringLiteral("failed (exit %1)").arg(child.exitCode())
                                  : QStringLiteral("no result within %1 s (stopped)").arg(boundS);
        bool got = false;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (!row.day && line.startsWith("RESULT")) {
                results[engine] << parse(line);
                got = true;
                break;
            }
            if (row.day && line.startsWith("DAY")) {
                days[engine] << parseDay(line);
                got = true;
                break;
            }
        }
        if (!got)
            fail(why);
    }
    server.stop();
    for (const QString& engine : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        if (results.contains(engine))
            printTable(engine, results[engine]);
        if (days.contains(engine))
            printDayTable(engine, days[engine]);
    }
    std::printf("(targets apply at N = 10000; ingestion counts the controllers' own reports, console and floor fed "
                "alike; lost = sent by the simulator - read by the console over the full-load time; %.0f s in all)\n",
                double(total.elapsed()) / 1000);
    // A size that could not run fails the command; the figures themselves never do.
    for (const auto& list : results)
        for (const Result& r : list)
            if (!r.error.isEmpty())
                failed = true;
    return failed ? 1 : 0;
}
