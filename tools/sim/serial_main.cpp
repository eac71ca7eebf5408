// torvel-sim-serial: a classroom controller's serial side on a pseudo-terminal, for trying
// the projector code writer by hand. Make a pair first, for example
//   socat -d -d pty,raw,echo=0,link=/tmp/torvel-ctl pty,raw,echo=0,link=/tmp/torvel-pc
// then run  torvel-sim-serial /tmp/torvel-ctl  and give /tmp/torvel-pc to the console
// ([serial] ports in torvel.ini).

#include "SimSerialController.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace torvel::sim;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulates a classroom controller's serial side: echoes the cable test, stores code frames\n"
        "and answers the read-back request with the 280-byte table."));
    p.addHelpOption();
    QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("normal, silent, short or corrupt (default normal)."),
                            QStringLiteral("MODE"), QStringLiteral("normal"));
    p.addOption(mode);
    p.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("The device path of the controller's end."));
    p.process(app);
    if (p.positionalArguments().size() != 1) {
        std::fprintf(stderr, "torvel-sim-serial: give the device path of the controller's end\n");
        return 2;
    }
    QTextStream out(stdout);
    SimSerialController ctl([&out](const QString& line) { out << line << Qt::endl; });
    SimSerialController::Mode m;
    if (!SimSerialController::parseMode(p.value(mode), &m)) {
        std::fprintf(stderr, "torvel-sim-serial: --mode must be normal, silent, short or corrupt\n");
        return 2;
    }
    ctl.setMode(m);
    QObject::connect(&ctl, &SimSerialController::frameHandled, &app, [&out](const QString& what) {
        if (!what.startsWith(QLatin1String("raw")) && !what.startsWith(QLatin1String("plain")))
            out << what << Qt::endl;
    });
    QString error;
    if (!ctl.open(p.positionalArguments().first(), &error)) {
        std::fprintf(stderr, "torvel-sim-serial: %s\n", qPrintable(error));
        return 1;
    }
    out << "serial controller on " << p.positionalArguments().first() << Qt::endl;
    return app.exec();
}
