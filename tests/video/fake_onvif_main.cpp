// torvel-fake-onvif: a stand-in video-voice module on a loopback address, for trying
// the console's registration and module network dialogs without real equipment.
//   torvel-fake-onvif [--address 127.0.2.10] [--port 8080] [--user admin] [--password 80613]
//                     [--channels 4] [--serial DS-DEMO-0001]

#include "FakeOnvifDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    const QCommandLineOption address("address", "Loopback address to listen on.", "ip", "127.0.2.10");
    const QCommandLineOption port("port", "TCP port (the console's video/module_port).", "port", "8080");
    const QCommandLineOption user("user", "Accepted user name.", "name", "admin");
    const QCommandLineOption password("password", "Accepted password.", "text", "80613");
    const QCommandLineOption channels("channels", "Number of cameras.", "n", "4");
    const QCommandLineOption serial("serial", "Serial number.", "text", "DS-DEMO-0001");
    p.addOptions({address, port, user, password, channels, serial});
    p.process(app);

    const QString addr = p.value(address);
    if (!addr.startsWith(QLatin1String("127."))) {
        QTextStream(stderr) << "only loopback addresses are allowed\n";
        return 2;
    }
    torvel::test::FakeOnvifDevice device(addr, quint16(p.value(port).toUInt()));
    if (!device.listening()) {
        QTextStream(stderr) << "cannot listen on " << addr << ':' << p.value(port) << '\n';
        return 1;
    }
    device.user = p.value(user);
    device.password = p.value(password);
    device.channelCount = p.value(channels).toInt();
    device.serialNumber = p.value(serial);
    QTextStream(stdout) << "module listening on " << addr << ':' << device.port() << Qt::endl;
    return app.exec();
}
