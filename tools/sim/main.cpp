// torvel-sim: classroom controllers, PC agents and remote stations on loopback, for
// driving a console without hardware.

#include "SimCampus.h"
#include "SimWorkers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace torvel::sim;

// Reads the options into a CampusConfig, then sizes the campus against the open-file limit: up to
// `per` controllers run in this process, a larger campus runs in worker processes. Script lines
// come from the --event options first, then from standard input, and the program runs until the
// application quits.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("torvel-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulates the classroom controllers of a campus on loopback addresses.\n"
        "Each controller binds FIRST+n on the controller port, answers the console's status\n"
        "queries with a report of its generation, applies commands and reports the change.\n"
        "Events are read from standard input, one per line, and from --event options.\n\n")
        + SimCampus::scriptHelp());
    const QCommandLineOption help(QStringLiteral("help"), QStringLiteral("Display this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Output version information and exit."));
    QCommandLineOption count({QStringLiteral("n"), QStringLiteral("controllers")},
                             QStringLiteral("Number of controllers (default 10)."), QStringLiteral("N"), QStringLiteral("10"));
    QCommandLineOption first(QStringLiteral("first"), QStringLiteral("Address of the first controller (default 127.0.1.1)."),
                             QStringLiteral("ADDRESS"), QStringLiteral("127.0.1.1"));
    QCommandLineOption generation(QStringLiteral("generation"),
                                  QStringLiteral("09, 10 or mixed (odd-numbered 10, even 09; default mixed)."),
                                  QStringLiteral("G"), QStringLiteral("mixed"));
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Controller port (default 1550)."),
                            QStringLiteral("PORT"), QStringLiteral("1550"));
    QCommandLineOption console(QStringLiteral("console"),
                               QStringLiteral("Console address:port the reports go to (default 127.0.0.1:1550)."),
                               QStringLiteral("ADDRESS:PORT"), QStringLiteral("127.0.0.1:1550"));
    QCommandLineOption agents(QStringLiteral("agents"),
                              QStringLiteral("Start a PC agent per classroom at 127.0.2.n on the agent port."));
    QCommandLineOption agentPort(QStringLiteral("agent-port"), QStringLiteral("Agent port (default 3330)."),
                                 QStringLiteral("PORT"), QStringLiteral("3330"));
    QCommandLineOption stations(QStringLiteral("stations"),
                                QStringLiteral("Number of remote operator stations at 127.0.3.n (default 0)."),
                                QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption reportEvery(QStringLiteral("report-every"),
                                   QStringLiteral("Every controller also reports on its own every MS milliseconds "
                                                  "(default 0: only when asked or when something changes)."),
                                   QStringLiteral("MS"), QStringLiteral("0"));
    QCommandLineOption event(QStringLiteral("event"), QStringLiteral("An event to run after start (repeatable)."),
                             QStringLiteral("EVENT"));
    QCommandLineOption trace(QStringLiteral("trace"),
                             QStringLiteral("Print every datagram a controller receives (ADDRESS got HEX)."));
    QCommandLineOption once(QStringLiteral("exit"), QStringLiteral("Exit after the --event options (and stdin's end)."));
    QCommandLineOption perProcess(QStringLiteral("per-process"),
                                  QStringLiteral("Controllers per process (default 10000, fewer where the open-file "
                                                 "limit requires): a larger campus runs in worker processes of its own."),
                                  QStringLiteral("N"), QStringLiteral("10000"));
    QCommandLineOption numberFrom(QStringLiteral("number-from"),
                                  QStringLiteral("Controllers before the first (a worker's range)."), QStringLiteral("K"),
                                  QStringLiteral("0"));
    numberFrom.setFlags(QCommandLineOption::HiddenFromHelp);
    p.addOptions({count, first, generation, port, console, agents, agentPort, stations, reportEvery, trace, event, once,
                  perProcess, numberFrom, help, version});
    // parse() is used rather than process(), so a bad option or any positional argument exits with
    // status 2 and a usage hint. When parse() succeeded, the empty error text means the fault is
    // the first positional argument.
    if (!p.parse(app.arguments()) || !p.positionalArguments().isEmpty()) {
        const QString why = p.errorText().isEmpty()
            ? QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().value(0))
            : p.errorText();
        std::fprintf(stderr, "torvel-sim: %s\nUsage: torvel-sim [OPTION]...\nTry 'torvel-sim --help' for more information.\n",
                     qPrintable(why));
        return 2;
    }
    if (p.isSet(help)) {
        std::fputs(qPrintable(p.helpText()), stdout);
        return 0;
    }
    if (p.isSet(version)) {
        // TORVEL_VERSION is joined to the literals at compile time, so it has to expand to a
        // string literal.
        std::fputs("torvel-sim (Torvel) " TORVEL_VERSION "\n", stdout);
        return 0;
    }

    CampusConfig config;
    config.controllers = p.value(count).toInt();
    config.firstAddress = p.value(first);
    config.generation = p.value(generation);
    config.port = quint16(p.value(port).toUInt());
    const QString target = p.value(console);
    config.console = target.section(QLatin1Char(':'), 0, 0);
    config.consolePort = quint16(target.section(QLatin1Char(':'), 1, 1).toUInt());
    if (config.consolePort == 0)
        config.consolePort = 1550;
    config.agents = p.isSet(agents);
    config.agentPort = quint16(p.value(agentPort).toUInt());
    config.stations = p.value(stations).toInt();
    config.reportEveryMs = p.value(reportEvery).toInt();
    // Hidden from help: this shifts the controller numbering so that a worker's range takes up
    // where the previous range ends.
    config.firstNumber = p.value(numberFrom).toInt();
    config.trace = p.isSet(trace);
    // The generation is checked only after the whole config is filled. Any value other than the
    // three exact strings exits with status 2.
    if (config.generation != QLatin1String("09") && config.generation != QLatin1String("10")
        && config.generation != QLatin1String("mixed")) {
        std::fprintf(stderr, "torvel-sim: --generation must be 09, 10 or mixed\n");
        return 2;
    }

    QTextStream out(stdout);
    auto log = [&out](const QString& line) { out << line << Qt::endl; };
    // One socket per controller (and per agent): a large campus needs more than the usual
    // 1024 files. What one process may not hold runs in worker processes.
    const int filesPerController = config.agents ? 2 : 1;
    // Room is kept for one socket per station plus 64 spare descriptors, on top of the
    // controllers' sockets.
    const int reserve = config.stations + 64;
    int per = p.value(perProcess).toInt();
    // It asks only for what this process could need: the smaller of `per` and the campus size. If
    // the returned limit is known (non-negative), `per` is cut to fit it. For example, a limit of
    // 1024 with no stations leaves (1024-64)/1 = 960 controllers, or 480 with agents.
    const long files = raiseOpenFileLimit(long(std::min(per, config.controllers)) * filesPerController + reserve);
    if (files >= 0)
        per = int(std::min<long>(per, (files - reserve) / filesPerController));
    // This is reached when the known limit cannot hold even one controller beside the reserve.
    if (per < 1) {
        std::fprintf(stderr, "torvel-sim: the open-file limit of %ld leaves no room for controllers\n", files);
        return 1;
    }

    std::unique_ptr<SimCampus> campus;
    std::unique_ptr<SimWorkers> workers;
    QString error;
    // Workers are used only when the campus exceeds what one process may hold. Each worker runs
    // this same executable, and the application quits once every worker has finished.
    if (config.controllers > per) {
        workers = std::make_unique<SimWorkers>(config, per, QCoreApplication::applicationFilePath(), log);
        if (!workers->start(&error)) {
            std::fprintf(stderr, "torvel-sim: %s\n", qPrintable(error));
            return 1;
        }
        QObject::connect(workers.get(), &SimWorkers::allFinished, &app, &QCoreApplication::quit);
    } else {
        campus = std::make_unique<SimCampus>(config, log);
        if (!campus->start(&error)) {
            std::fprintf(stderr, "torvel-sim: %s\n", qPrintable(error));
            return 1;
        }
    }
    // The "(N processes)" suffix appears only when workers run the campus.
    log(QStringLiteral("%1 controllers from %2 on port %3, reporting to %4:%5%6")
            .arg(config.controllers).arg(config.firstAddress).arg(config.port).arg(config.console).arg(config.consolePort)
            .arg(workers ? QStringLiteral(" (%1 processes)").arg(workers->workers()) : QString()));

    auto run = [&](const QString& line) {
        QString err;
        // Each line is trimmed, so a trailing carriage return or blanks never reach the parser. A
        // failing line is logged with a "? " prefix and does not stop the run.
        const bool ok = workers ? workers->execute(line.trimmed(), &err) : campus->execute(line.trimmed(), &err);
        if (!ok)
            log(QStringLiteral("? ") + err);
    };
    // --event options run in the order given, before any line from standard input.
    for (const QString& e : p.values(event))
        run(e);
    // The in-process campus is asked once to report every controller, so the console learns their
    // state at start.
    if (campus)   // workers report on their own at start
        campus->execute(QStringLiteral("report all"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // The notifier fires whenever standard input is readable. Each firing reads at most 511 bytes.
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf - 1);
        // End of input or a read error disables the notifier so it stops firing. Without --exit
        // the program keeps running for the network side. With --exit, workers get their input
        // closed and quit through allFinished, while a single campus quits at once.
        if (n <= 0) {
            input.setEnabled(false);
            if (p.isSet(once)) {
                if (workers)
                    workers->closeInput();   // they finish what they were given, then this ends
                else
                    QCoreApplication::quit();
            }
            return;
        }
        // The buffer is static so that a line split across two reads is held until its newline
        // arrives. Only whole lines are run.
        static QByteArray pending;
        pending.append(buf, int(n));
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            // Each line is decoded as UTF-8 without its newline, then dropped from the buffer
            // together with the newline.
            run(QString::fromUtf8(pending.left(nl)));
            pending.remove(0, nl + 1);
        }
    });
    // Everything from here on is driven by the event loop: controller sockets, worker output and
    // the stdin notifier.
    return app.exec();
}
