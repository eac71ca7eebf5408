// A campus of N classroom controllers (the simulator, a separate process, on loopback
// addresses) against one console bound to 127.0.0.1, measured in the same run:
//
//   ingestion   datagrams per CPU-second of the console's thread through its real dispatch
//               path, and the floor: a bare socket loop that runs one prepared keyed UPDATE
//               per datagram on the same database, fed by the same controllers
//   tick        one run of timer 113 (link watchdog, a status query to every classroom, the
//               list refresh), median and worst
//   stall       the worst lateness of a 10 ms probe timer while everything runs
//   RSS         peak resident memory of the console process
//   start-up    from opening the database (the login's step) to a filled, painted list
//
//   bench_campus [--quick] [--sizes 100,1000,10000] [--seconds S] [--ingest-seconds S]
//
// Every size runs in a child process of its own (so that memory figures do not mix); the
// parent prints the table. The figures are reported, never asserted. With BENCH_SPLIT set,
// a --one run prints the watchdog and the list refresh of each tick apart.

#include "console/ClassroomConsole.h"
#include "app/MessageBox.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "support/TestDatabase.h"

#include <QApplication>
#include <QCommandLineParser>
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

// Small campuses stay in 127.0.1.x; large ones take 127.1.x.y so that they never reach the
// addresses of modules, agents and stations (127.0.2.x, 127.0.3.x).
QString firstAddressFor(int n) { return n <= 200 ? QStringLiteral("127.0.1.1") : QStringLiteral("127.1.0.1"); }

QString nthAddress(const QString& first, int i)
{
    return QHostAddress(QHostAddress(first).toIPv4Address() + quint32(i)).toString();
}

struct Result {
    int n = 0;
    double consoleRate = 0, floorRate = 0;
    quint64 consoleDatagrams = 0, floorDatagrams = 0;
    double tickMedian = 0, tickWorst = 0;
    int ticks = 0;
    double rowsTouched = 0;   // rows repainted per list refresh, median
    double stall = 0, rss = 0, startup = 0;
    QString error;
};

// ---------------------------------------------------------------------------------------
// One campus size, in this process.

int runOne(int n, int loadSeconds, int ingestSeconds)
{
    Result res;
    res.n = n;
    MessageBox::setAutoAnswer(true);

    QTemporaryDir dir;
    AppSettings settings;
    settings.dataDir = dir.path();
    settings.bindAddress = QStringLiteral("127.0.0.1");
    settings.controllerPort = test::freeUdpPort();
    settings.agentPort = test::freeUdpPort();
    settings.db.engine = DbEngine::Sqlite;
    settings.db.sqlitePath = dir.filePath(QStringLiteral("torvel.db"));
    setAppSettings(settings);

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
    // Its output is drained and dropped from here on.
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, &sim, [&sim] { sim.readAllStandardOutput(); });
    sim.readAllStandardOutput();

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
    // Timer 113 is driven below, so that each tick can be timed.
    console->StopWindowTimer(console::kTimerLinks);
    runFor(2500);   // the first reports arrive

    // Ingestion, console: the timers rest, only the controllers' own reports arrive.
    const QList<int> resting = {console::kTimerSelectedQuery, console::kTimerMinutes, console::kTimerRotating};
    for (int id : resting)
        console->StopWindowTimer(id);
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

    // Full load: every timer runs, timer 113 timed, the probe watches the event loop.
    for (int id : resting)
        console->StartWindowTimer(id, id == console::kTimerSelectedQuery ? 1000
                                      : id == console::kTimerMinutes    ? 60000
                                                                        : 5000);
    console->OnListClick(0);   // a selected classroom, as an operator would have
    QList<double> ticks;
    QList<double> touched;
    int rowsThisTick = 0;
    QObject::connect(console->model(), &QAbstractItemModel::dataChanged, console.get(),
                     [&](const QModelIndex& a, const QModelIndex& b) { rowsThisTick += b.row() - a.row() + 1; });
    QObject::connect(console->model(), &QAbstractItemModel::modelReset, console.get(),
                     [&] { rowsThisTick += console->rowCount(); });
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    // Ten classrooms switch at the lectern before every tick, so that the list has rows
    // that changed and many that did not.
    int switching = 0;
    QObject::connect(&tick, &QTimer::timeout, console.get(), [&] {
        for (int k = 0; k < 10; ++k, ++switching)
            sim.write(QStringLiteral("power %1 %2\n")
                          .arg(switching % n + 1)
                          .arg((switching / n) % 2 ? QStringLiteral("off") : QStringLiteral("on"))
                          .toLatin1());
        rowsThisTick = 0;
        QElapsedTimer t;
        t.start();
        if (qEnvironmentVariableIsSet("BENCH_SPLIT")) {
            console->link().CheckControllerLinks();
            const double a = double(t.nsecsElapsed()) / 1e6;
            console->RefreshClassroomList();
            std::fprintf(stderr, "links %.1f ms, refresh %.1f ms\n", a, double(t.nsecsElapsed()) / 1e6 - a);
        } else {
            console->OnTimerTick(console::kTimerLinks);
        }
        ticks << double(t.nsecsElapsed()) / 1e6;
        touched << rowsThisTick;
    });
    tick.start(2000);

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    double worst = 0;
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const double late = double(since.nsecsElapsed()) / 1e6 - 10.0;
        worst = std::max(worst, late);
        since.restart();
    });
    since.start();
    probe.start(10);
    runFor(loadSeconds * 1000);
    probe.stop();
    tick.stop();
    res.stall = worst;

    auto median = [](QList<double> v) {
        if (v.isEmpty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    res.ticks = int(ticks.size());
    res.tickMedian = median(ticks);
    res.tickWorst = ticks.isEmpty() ? 0 : *std::max_element(ticks.begin(), ticks.end());
    res.rowsTouched = median(touched);
    res.rss = peakRssMb();

    const int linked = db.OpenQuery(QStringLiteral("select count(*) from KONGZHI where lianjie = '90'")).GetText(0).toInt();
    console.reset();
    sim.terminate();
    sim.waitForFinished(10000);

    std::printf("RESULT %d %.0f %.0f %llu %llu %.2f %.2f %d %.0f %.1f %.1f %.0f %d\n", res.n, res.consoleRate,
                res.floorRate, static_cast<unsigned long long>(res.consoleDatagrams),
                static_cast<unsigned long long>(res.floorDatagrams), res.tickMedian, res.tickWorst, res.ticks,
                res.rowsTouched, res.stall, res.rss, res.startup, linked);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The table.

Result parse(const QByteArray& line)
{
    Result r;
    const QList<QByteArray> w = line.simplified().split(' ');
    if (w.size() < 14 || w[0] != "RESULT") {
        r.error = QStringLiteral("no result");
        return r;
    }
    r.n = w[1].toInt();
    r.consoleRate = w[2].toDouble();
    r.floorRate = w[3].toDouble();
    r.consoleDatagrams = w[4].toULongLong();
    r.floorDatagrams = w[5].toULongLong();
    r.tickMedian = w[6].toDouble();
    r.tickWorst = w[7].toDouble();
    r.ticks = w[8].toInt();
    r.rowsTouched = w[9].toDouble();
    r.stall = w[10].toDouble();
    r.rss = w[11].toDouble();
    r.startup = w[12].toDouble();
    return r;
}

void printTable(const QList<Result>& results)
{
    std::printf("\n%7s | %14s | %14s | %12s | %12s | %12s | %11s | %9s | %9s | %10s\n", "N", "console dg/cpu-s",
                "floor dg/cpu-s", "floor/console", "tick med ms", "tick max ms", "rows/refresh", "stall ms",
                "RSS MB", "start-up ms");
    for (const Result& r : results) {
        if (!r.error.isEmpty()) {
            std::printf("%7d | %s\n", r.n, qPrintable(r.error));
            continue;
        }
        std::printf("%7d | %16.0f | %14.0f | %13.2f | %12.1f | %12.1f | %12.0f | %11.1f | %9.0f | %10.0f\n", r.n,
                    r.consoleRate, r.floorRate, r.consoleRate > 0 ? r.floorRate / r.consoleRate : 0.0, r.tickMedian,
                    r.tickWorst, r.rowsTouched, r.stall, r.rss, r.startup);
    }
    std::printf("targets | %16s | %14s | %13s | %12s | %12s | %12s | %11s | %9s | %10s\n", "", "", "<= 2", "<= 50",
                "", "changed", "<= 100", "<= 200", "<= 2000");
    std::printf("(targets hold at N = 10000; ingestion counts the datagrams of %s)\n",
                "the controllers' own reports, console and floor fed alike");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Console against a simulated campus: ingestion, tick, stall, memory, start-up."));
    p.addHelpOption();
    QCommandLineOption quick(QStringLiteral("quick"), QStringLiteral("N = 100 for a few seconds (CI)."));
    QCommandLineOption sizes(QStringLiteral("sizes"), QStringLiteral("Campus sizes (default 100,1000,10000)."),
                             QStringLiteral("LIST"), QStringLiteral("100,1000,10000"));
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Full-load time per size (default 60)."),
                               QStringLiteral("S"), QStringLiteral("60"));
    QCommandLineOption ingest(QStringLiteral("ingest-seconds"),
                              QStringLiteral("Time of each ingestion measurement (default 10)."), QStringLiteral("S"),
                              QStringLiteral("10"));
    QCommandLineOption one(QStringLiteral("one"), QStringLiteral("Internal: run one size here."), QStringLiteral("N"));
    p.addOptions({quick, sizes, seconds, ingest, one});
    p.process(app);

    int load = p.value(seconds).toInt(), ingestS = p.value(ingest).toInt();
    QList<int> ns;
    for (const QString& s : p.value(sizes).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ns << s.toInt();
    if (p.isSet(quick)) {
        ns = {100};
        load = 5;
        ingestS = 3;
    }
    if (p.isSet(one))
        return runOne(p.value(one).toInt(), load, ingestS);

    QList<Result> results;
    for (int n : ns) {
        std::printf("N = %d: running (%d s of full load)...\n", n, load);
        std::fflush(stdout);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--one"), QString::number(n), QStringLiteral("--seconds"), QString::number(load),
                     QStringLiteral("--ingest-seconds"), QString::number(ingestS)});
        child.waitForFinished(-1);
        Result r;
        r.n = n;
        r.error = QStringLiteral("failed (exit %1)").arg(child.exitCode());
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("RESULT")) {
                r = parse(line);
                break;
            }
        results << r;
    }
    printTable(results);
    // A size that could not run fails the command; the figures themselves never do.
    for (const Result& r : results)
        if (!r.error.isEmpty())
            return 1;
    return 0;
}
