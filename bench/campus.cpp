// A campus of N classroom controllers (the simulator, a separate process, on loopback
// addresses) against one console bound to 127.0.0.1, measured in the same run:
//
//   ingestion   datagrams per CPU-second of the console's thread through its real dispatch
//               path, and the floor: a bare socket loop that runs one prepared keyed UPDATE
//               per datagram on the same database, fed by the same controllers
//   handler     the longest single event handler of the console during the full-load minute
//               (every event the application delivers is timed)
//   tick        the supervision work of each two-second period: every handler of timer 113
//               and of the slices it spreads its work over, summed per period; median, worst
//   stall       the worst lateness of a 10 ms probe timer while everything runs
//   lost        datagrams the simulator sent during the full-load minute that the console
//               never read, and the kernel's receive-buffer drops of the console's socket
//   RSS         peak resident memory of the console process
//   start-up    from opening the database (the login's step) to a filled, painted list
//
//   bench_campus [--quick] [--n N] [--sizes 100,1000,10000] [--db sqlite|postgres|both]
//                [--seconds S] [--ingest-seconds S]
//
// Without --n, --sizes or --db it runs every row: SQLite at 100, 1,000, 10,000 and 20,000
// (the last with a shorter measuring time), then PostgreSQL at 100, 1,000 and 10,000 on a
// throw-away server it starts itself (tools/test-env.sh), unless TORVEL_TEST_PG_* already
// name one. Every row runs in a child process of its own (so that memory figures do not
// mix); the parent prints the tables. The figures are reported, never asserted.

#include "console/ClassroomConsole.h"
#include "ui/MessageBox.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "support/TestDatabase.h"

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
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>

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

    bool notify(QObject* receiver, QEvent* event) override
    {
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
        if (ms > longest) {
            longest = ms;
            longestWhat = QStringLiteral("%1/%2/%3").arg(QString::fromLatin1(cls), name.isEmpty() ? QStringLiteral("-") : name).arg(type);
        }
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

struct Result {
    int n = 0;
    QString engine = QStringLiteral("sqlite");
    double consoleRate = 0, floorRate = 0;
    quint64 consoleDatagrams = 0, floorDatagrams = 0;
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

int runOne(int n, Engine engine, int loadSeconds, int ingestSeconds)
{
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    Result res;
    res.n = n;
    res.engine = QString::fromLatin1(engineName(engine));
    res.seconds = loadSeconds;
    MessageBox::setAutoAnswer(true);

    QTemporaryDir dir;
    AppSettings settings;
    settings.dataDir = dir.path();
    settings.bindAddress = QStringLiteral("127.0.0.1");
    settings.controllerPort = test::freeUdpPort();
    settings.agentPort = test::freeUdpPort();
    if (engine == Engine::Postgres) {
        QString why;
        if (!test::TestDatabase::available(test::Target::Postgres, &why)
            || !test::TestDatabase::emptyServer(test::Target::Postgres, &why)) {
            std::fprintf(stderr, "bench_campus: PostgreSQL: %s\n", qPrintable(why));
            return 1;
        }
        settings.db = test::TestDatabase::settingsFor(test::Target::Postgres);
    } else {
        settings.db.engine = DbEngine::Sqlite;
        settings.db.sqlitePath = dir.filePath(QStringLiteral("torvel.db"));
    }
    setAppSettings(settings);

    // The simulator holds one socket per controller: a large campus needs more open files
    // than the usual limit, raised here where the process may (the simulator inherits it).
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max != RLIM_INFINITY && files.rlim_max < rlim_t(n) + 1024) {
        files.rlim_max = files.rlim_cur = rlim_t(n) + 1024;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Where it may not, the campus is as large as the limit allows (the table shows its N).
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max != RLIM_INFINITY && files.rlim_max < rlim_t(n) + 100) {
        std::fprintf(stderr, "bench_campus: the open-file limit (%llu) allows %llu controllers, not %d\n",
                     static_cast<unsigned long long>(files.rlim_max), static_cast<unsigned long long>(files.rlim_max - 100), n);
        n = int(files.rlim_max) - 100;
        res.n = n;
    }

    // The campus in the database, written before anything is timed.
    const QString first = firstAddressFor(n);
    {
        Database setup(QStringLiteral("bench-setup"));
        QString error;
        if (!setup.OpenMainDatabase(settings.db, &error) || !setup.createSchema(&error)) {
            std::fprintf(stderr, "bench_campus: database: %s\n", qPrintable(error));
            return 1;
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
        setup.commit();
    }

    // The simulator: every controller answers queries and reports on its own every 2 s.
    QProcess sim;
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
        return 1;
    }
    QElapsedTimer simStart;
    simStart.start();
    while (!sim.canReadLine() && sim.state() == QProcess::Running && simStart.elapsed() < 120000)
        sim.waitForReadyRead(1000);
    if (sim.state() != QProcess::Running) {
        std::fprintf(stderr, "bench_campus: the simulator ended: %s\n", sim.readAll().constData());
        return 1;
    }
    sim.readAllStandardOutput();
    SimOutput simOut{&sim};
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, &sim, [&simOut] { simOut.drain(); });

    // Start-up: the login's database step, the reset of the live state, the window, the
    // socket, the opening poll and a list that is filled and painted.
    QElapsedTimer clock;
    clock.start();
    Database db;
    Database::setMain(&db);
    if (!db.OpenMainDatabase(settings.db)) {
        std::fprintf(stderr, "bench_campus: cannot open the database\n");
        return 1;
    }
    db.ExecuteStatement(QStringLiteral(
        "update KONGZHI set lianjie='0',kaiji='0',tou='0',yichang='0',video='0',[note]='0',tai='0',yinmu='0',"
        "chuanglian='0',dengguang1='0',dengguang2='0',luxiang='0',meiti='0',luyin='0',moni='0',shuzi='0',"
        "socket_no='',CtIp='0',CtPort='0',CoIp='0',CoPort='0'"));
    auto console = std::make_unique<console::ClassroomConsole>();
    console->resize(1400, 900);
    console->show();
    if (!console->link().open()) {
        std::fprintf(stderr, "bench_campus: cannot bind 127.0.0.1:%u\n", unsigned(settings.controllerPort));
        return 1;
    }
    console->start(true);
    QCoreApplication::processEvents();
    res.startup = double(clock.nsecsElapsed()) / 1e6;
    if (console->rowCount() != n) {
        std::fprintf(stderr, "bench_campus: the list holds %d rows, not %d\n", console->rowCount(), n);
        return 1;
    }
    {
        int granted = 0;
        socklen_t len = sizeof granted;
        getsockopt(int(console->link().socket().socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &granted, &len);
        res.rcvbuf = granted;
    }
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
    {
        QUdpSocket bare;
        if (!bare.bind(QHostAddress(settings.bindAddress), settings.controllerPort)) {
            std::fprintf(stderr, "bench_campus: cannot bind the floor socket\n");
            return 1;
        }
        QSqlQuery& update = db.cached(QStringLiteral("update KONGZHI set lianjie = '90' where ctl_ip = ?"));
        quint64 count = 0;
        QObject::connect(&bare, &QUdpSocket::readyRead, &bare, [&] {
            char buffer[41];
            QHostAddress from;
            quint16 port = 0;
            while (bare.hasPendingDatagrams()) {
                if (bare.readDatagram(buffer, 40, &from, &port) < 0)
                    continue;
                update.bindValue(0, QHostAddress(from.toIPv4Address()).toString());
                update.exec();
                ++count;
            }
        });
        const double c0 = threadCpuSeconds();
        runFor(ingestSeconds * 1000);
        const double cpu = threadCpuSeconds() - c0;
        res.floorDatagrams = count;
        res.floorRate = cpu > 0 ? double(count) / cpu : 0;
    }
    if (!console->link().open()) {
        std::fprintf(stderr, "bench_campus: cannot bind the console again\n");
        return 1;
    }

    // The loss count covers exactly the full-load time: the controllers fall silent, the
    // console reads what is on its way, and the counts are taken on both sides.
    auto quietCounts = [&](qint64* sent, qint64* received) {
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
    };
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
    // Ten classrooms switch at the lectern every two seconds, so that the list has rows
    // that changed and many that did not.
    QTimer switcher;
    switcher.setObjectName(QStringLiteral("bench-switcher"));
    int switching = 0;
    QObject::connect(&switcher, &QTimer::timeout, &switcher, [&] {
        for (int k = 0; k < 10; ++k, ++switching)
            sim.write(QStringLiteral("power %1 %2\n")
                          .arg(switching % n + 1)
                          .arg((switching / n) % 2 ? QStringLiteral("off") : QStringLiteral("on"))
                          .toLatin1());
        touched << rowsThisPeriod;
        rowsThisPeriod = 0;
    });
    switcher.start(2000);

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
    res.stall = worst;
    res.longest = app->longest;
    res.longestWhat = app->longestWhat;

    quietCounts(&sent1, &received1);
    const qint64 drops1 = socketDrops(settings.controllerPort);
    const qint64 sysDrops1 = systemRcvbufErrors();
    res.sent = sent1 - sent0;
    res.received = received1 - received0;
    res.lost = res.sent - res.received;
    res.socketDrops = drops0 >= 0 && drops1 >= 0 ? drops1 - drops0 : -1;
    res.systemDrops = sysDrops0 >= 0 && sysDrops1 >= 0 ? sysDrops1 - sysDrops0 : -1;
    if (sent0 < 0 || sent1 < 0)
        res.sent = res.lost = -1;

    auto median = [](QList<double> v) {
        if (v.isEmpty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    // Whole periods only: the first and the last may be cut by the measurement.
    QList<double> periods = app->supervisionByPeriod.values();
    if (periods.size() > 2)
        periods = periods.mid(1, periods.size() - 2);
    res.ticks = int(periods.size());
    res.tickMedian = median(periods);
    res.tickWorst = periods.isEmpty() ? 0 : *std::max_element(periods.begin(), periods.end());
    res.rowsTouched = median(touched);
    res.rss = peakRssMb();

    console.reset();
    sim.terminate();
    sim.waitForFinished(10000);

    std::printf("RESULT %d %s %.0f %.0f %llu %llu %.2f %.2f %d %.0f %.1f %.1f %.0f %.2f %s %lld %lld %lld %lld %lld %d %d\n",
                res.n, qPrintable(res.engine), res.consoleRate, res.floorRate,
                static_cast<unsigned long long>(res.consoleDatagrams),
                static_cast<unsigned long long>(res.floorDatagrams), res.tickMedian, res.tickWorst, res.ticks,
                res.rowsTouched, res.stall, res.rss, res.startup, res.longest, qPrintable(res.longestWhat),
                static_cast<long long>(res.sent), static_cast<long long>(res.received),
                static_cast<long long>(res.lost), static_cast<long long>(res.socketDrops),
                static_cast<long long>(res.systemDrops), res.rcvbuf, res.seconds);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The table.

Result parse(const QByteArray& line)
{
    Result r;
    const QList<QByteArray> w = line.simplified().split(' ');
    if (w.size() < 23 || w[0] != "RESULT") {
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
    return r;
}

void printTable(const QString& engine, const QList<Result>& results)
{
    std::printf("\n%s\n", engine == QLatin1String("postgres") ? "PostgreSQL" : "SQLite");
    std::printf("%6s | %9s | %9s | %6s | %8s | %8s | %8s | %6s | %8s | %9s | %6s | %6s | %6s | %6s | %8s\n", "N",
                "dg/cpu-s", "floor", "floor/", "handler", "tick med", "tick max", "rows/", "stall", "sent",
                "lost", "drops", "RSS", "start", "rcvbuf");
    std::printf("%6s | %9s | %9s | %6s | %8s | %8s | %8s | %6s | %8s | %9s | %6s | %6s | %6s | %6s | %8s\n", "",
                "console", "dg/cpu-s", "cons.", "max ms", "ms/2 s", "ms/2 s", "refr.", "ms", "(minute)", "", "kernel",
                "MB", "ms", "KiB");
    for (const Result& r : results) {
        if (!r.error.isEmpty()) {
            std::printf("%6d | %s\n", r.n, qPrintable(r.error));
            continue;
        }
        std::printf("%6d | %9.0f | %9.0f | %6.2f | %8.1f | %8.1f | %8.1f | %6.0f | %8.1f | %9lld | %6lld | %6lld | %6.0f | %6.0f | %8d\n",
                    r.n, r.consoleRate, r.floorRate, r.consoleRate > 0 ? r.floorRate / r.consoleRate : 0.0, r.longest,
                    r.tickMedian, r.tickWorst, r.rowsTouched, r.stall, static_cast<long long>(r.sent),
                    static_cast<long long>(r.lost), static_cast<long long>(r.socketDrops), r.rss, r.startup,
                    r.rcvbuf / 1024);
    }
    std::printf("%6s | %9s | %9s | %6s | %8s | %8s | %8s | %6s | %8s | %9s | %6s | %6s | %6s | %6s |\n", "target", "",
                "", "<= 2", "<= 20", "<= 50", "", "chgd", "<= 50", "", "0", "0", "<= 200", "<= 2000");
    for (const Result& r : results)
        if (r.error.isEmpty())
            std::printf("  N = %d: %d s of full load; longest handler %s; system-wide RcvbufErrors +%lld\n", r.n,
                        r.seconds, qPrintable(r.longestWhat), static_cast<long long>(r.systemDrops));
}

// A throw-away PostgreSQL server for the PostgreSQL rows, started the way the tests start
// theirs; its variables go into this process's environment (and so to the children).
struct ServerEnv {
    QString dir;
    bool start()
    {
        QProcess sh;
        sh.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                          QStringLiteral(". '%1/tools/test-env.sh' && torvel_test_env_start >&2 && env -0")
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
        return qEnvironmentVariableIsSet("TORVEL_TEST_PG_HOST");
    }
    void stop()
    {
        if (dir.isEmpty())
            return;
        QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral("-c"), QStringLiteral(". '%1/tools/test-env.sh' && torvel_test_env_stop")
                                                     .arg(QStringLiteral(TORVEL_SOURCE_DIR))});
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
    QCommandLineOption sizes(QStringLiteral("sizes"), QStringLiteral("Campus sizes (default 100,1000,10000, and "
                                                                     "20000 on SQLite)."),
                             QStringLiteral("LIST"));
    QCommandLineOption engines(QStringLiteral("db"), QStringLiteral("sqlite, postgres or both (default both)."),
                               QStringLiteral("ENGINE"), QStringLiteral("both"));
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Full-load time per size (default 60; "
                                                                         "30 at N = 20000)."),
                               QStringLiteral("S"));
    QCommandLineOption ingest(QStringLiteral("ingest-seconds"),
                              QStringLiteral("Time of each ingestion measurement (default 10)."), QStringLiteral("S"),
                              QStringLiteral("10"));
    QCommandLineOption one(QStringLiteral("one"), QStringLiteral("Internal: run one size here."), QStringLiteral("N"));
    p.addOptions({quick, single, sizes, engines, seconds, ingest, one});
    p.process(app);

    const int ingestS = p.value(ingest).toInt();
    auto loadFor = [&](int n) { return p.isSet(seconds) ? p.value(seconds).toInt() : n >= 20000 ? 30 : 60; };
    if (p.isSet(one))
        return runOne(p.value(one).toInt(), p.value(engines) == QLatin1String("postgres") ? Engine::Postgres : Engine::Sqlite,
                      loadFor(p.value(one).toInt()), ingestS);

    // The rows: (engine, N, seconds of full load, seconds of each ingestion measurement).
    struct Row {
        Engine engine;
        int n, load, ingest;
    };
    QList<Row> rows;
    const QString which = p.value(engines);
    QList<Engine> es;
    if (which != QLatin1String("postgres"))
        es << Engine::Sqlite;
    if (which != QLatin1String("sqlite"))
        es << Engine::Postgres;
    for (Engine e : es) {
        QList<int> ns;
        if (p.isSet(single))
            ns = {p.value(single).toInt()};
        else if (p.isSet(sizes))
            for (const QString& s : p.value(sizes).split(QLatin1Char(','), Qt::SkipEmptyParts))
                ns << s.toInt();
        else
            ns = e == Engine::Sqlite ? QList<int>{100, 1000, 10000, 20000} : QList<int>{100, 1000, 10000};
        for (int n : ns)
            rows << Row{e, n, loadFor(n), ingestS};
    }
    if (p.isSet(quick))
        rows = {Row{Engine::Sqlite, 100, 5, 3}};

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
    for (const Row& row : rows) {
        const QString engine = QString::fromLatin1(engineName(row.engine));
        Result r;
        r.n = row.n;
        r.engine = engine;
        if (row.engine == Engine::Postgres && !serverOk) {
            r.error = QStringLiteral("no PostgreSQL server (needs root and the postgresql package)");
            results[engine] << r;
            continue;
        }
        std::printf("%s N = %d: running (%d s of full load)...\n", qPrintable(engine), row.n, row.load);
        std::fflush(stdout);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--one"), QString::number(row.n), QStringLiteral("--db"), engine,
                     QStringLiteral("--seconds"), QString::number(row.load), QStringLiteral("--ingest-seconds"),
                     QString::number(row.ingest)});
        child.waitForFinished(-1);
        r.error = QStringLiteral("failed (exit %1)").arg(child.exitCode());
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("RESULT")) {
                r = parse(line);
                break;
            }
        results[engine] << r;
    }
    server.stop();
    for (const QString& engine : {QStringLiteral("sqlite"), QStringLiteral("postgres")})
        if (results.contains(engine))
            printTable(engine, results[engine]);
    std::printf("(targets apply at N = 10000; ingestion counts the controllers' own reports, console and floor fed "
                "alike; lost = sent by the simulator - read by the console over the full-load time; %.0f s in all)\n",
                double(total.elapsed()) / 1000);
    // A size that could not run fails the command; the figures themselves never do.
    for (const auto& list : results)
        for (const Result& r : list)
            if (!r.error.isEmpty())
                return 1;
    return 0;
}
