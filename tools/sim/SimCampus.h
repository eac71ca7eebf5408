#pragma once
// A building full of classroom controllers on loopback, for trying the console without
// hardware. Each controller binds its own address on the controller port, keeps the state
// of its devices, answers status queries with a report of its own generation, applies the
// panel's commands to its state and reports the change, and reports on its own when a
// scripted event happens. Beside them: PC agents that log the texts they receive, and
// remote operator stations that log in and relay.
//
// New datagram families (card reader, addressing, camera) are added by handling them in
// SimController::handle() and, where they are scripted, by a verb in SimCampus::execute().

#include "SimCardReader.h"
#include "SimSocket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <vector>

namespace torvel::sim {

enum class Generation { V09, V10 };

struct DeviceState {
    bool power = false;
    bool projector = false;
    int screen = 0;          // 0 up, 1 down, 2 stopped
    bool curtain = false;
    bool light1 = false, light2 = false;
    int source = 0;          // source code of the 10 report (0 desktop PC, 1 notebook, 8 DVD, ...)
    bool doorOpen = false, projectorLost = false;
};

using Logger = std::function<void(const QString&)>;

class SimController : public QObject {
    Q_OBJECT
public:
    SimController(const QString& address, Generation generation, quint16 port, QHostAddress console,
                  quint16 consolePort, Logger log);
    bool start();     // binds address:port
    QString address() const { return m_address; }
    Generation generation() const { return m_generation; }
    DeviceState& state() { return m_state; }
    bool silent() const { return m_silent; }
    void setSilent(bool on) { m_silent = on; }

    QByteArray report() const;            // the status report of this controller's generation
    void sendReport();
    void swipe(quint32 card);             // card reader: 0x3C 0x0B and ten digits
    void speak(uint8_t code);             // voice module signal "SPEAK" + code, from the controller
    // The classroom's video-voice module (its PC's address, 127.0.2.x): it answers the
    // console's call (0x91) with SPEAK 146 and sends the classroom's own talk signals.
    void setModuleAddress(const QString& address) { m_moduleAddress = address; }
    QString moduleAddress() const { return m_moduleAddress; }
    void moduleSpeak(uint8_t code);       // "SPEAK" + code from the module's address
    // A talk accepted (0x92) and not yet ended (0x94) by the console.
    bool talking() const { return m_talking; }
    void voiceRequest();                  // 10 report with byte 13 = 5, bytes 14 and 15 = 0x93
    void sendToConsole(const QByteArray& bytes);
    // Datagrams every controller of this process has handed to the kernel for the console.
    static quint64 sentToConsole();

    // Every datagram received, in order (tests read it).
    const QList<QByteArray>& received() const { return m_received; }

    // A camera frame the controller passed on to its camera bus ("QMTRDZYT").
    struct CameraFrame {
        QString protocol;   // "PELCO-D", "PELCO-P", "SONY", "HIK" or "?"
        QByteArray bytes;
        bool checksumOk = false;
    };
    const QList<CameraFrame>& cameraFrames() const { return m_cameraFrames; }
    // Checks camera bytes as a camera on the bus would (the simulator's own reading).
    static CameraFrame checkCameraBytes(const QByteArray& bytes);
    void clearReceived() { m_received.clear(); }

    // Applies one datagram; true when it was understood.
    bool handle(const QByteArray& data);

    // The controller's card reader ("SETCARD" commands).
    SimCardReader& cardReader() { return m_cardReader; }
    // Further datagram families (addressing, ...), tried before the built-in ones.
    using Handler = std::function<bool(const QByteArray& data)>;
    void addHandler(Handler h) { m_handlers.push_back(std::move(h)); }
    // Moves the controller to another address: its socket is bound there instead.
    bool moveTo(const QString& address);
    QHostAddress consoleAddress() const { return m_console; }
    quint16 consolePort() const { return m_consolePort; }

signals:
    void datagramReceived(const QByteArray& data);

private:
    void onReadyRead();
    void applyCode(uint8_t c2, bool form09);
    bool applyTalkCode(uint8_t c2);

    QString m_address;
    Generation m_generation;
    quint16 m_port;
    QHostAddress m_console;
    quint16 m_consolePort;
    Logger m_log;
    SimSocket m_socket;
    DeviceState m_state;
    bool m_silent = false;
    QString m_moduleAddress;
    QUdpSocket m_moduleSocket;
    bool m_talking = false;
    QList<QByteArray> m_received;
    QList<CameraFrame> m_cameraFrames;
    SimCardReader m_cardReader;
    SimElsewhereSender m_elsewhere;
    bool handleCardReader(const QByteArray& data);
    std::vector<Handler> m_handlers;
};

// A PC agent on a classroom PC (UDP agent port at the module address).
class SimAgent : public QObject {
    Q_OBJECT
public:
    SimAgent(const QString& address, quint16 port, Logger log);
    bool start();
    QString address() const { return m_address; }
    const QStringList& texts() const { return m_texts; }

private:
    QString m_address;
    quint16 m_port;
    Logger m_log;
    QUdpSocket m_socket;
    QStringList m_texts;
};

// A remote operator station: logs in with "co", relays with "zf".
class SimStation : public QObject {
    Q_OBJECT
public:
    SimStation(const QString& address, QHostAddress console, quint16 consolePort, Logger log);
    bool start();
    QString address() const { return m_address; }
    void login(const QString& account, const QString& password);
    void relay(const QString& target, uint8_t c1, uint8_t c2);
    const QList<QByteArray>& replies() const { return m_replies; }

signals:
    void replied(const QByteArray& reply);

private:
    QString m_address;
    QHostAddress m_console;
    quint16 m_consolePort;
    Logger m_log;
    QUdpSocket m_socket;
    QList<QByteArray> m_replies;
};

struct CampusConfig {
    int controllers = 10;
    QString firstAddress = QStringLiteral("127.0.1.1");
    QString generation = QStringLiteral("mixed");   // "09", "10" or "mixed" (odd 10, even 09)
    quint16 port = 1550;                            // where controllers listen
    QString console = QStringLiteral("127.0.0.1");
    quint16 consolePort = 1550;
    bool agents = false;                            // a PC agent per classroom at 127.0.2.n
    quint16 agentPort = 3330;
    int stations = 0;                               // remote stations at 127.0.3.n
    int reportEveryMs = 0;                          // every controller reports on its own this often (0: never)
    bool trace = false;                             // log every datagram a controller receives ("ADDR got HEX")
    int firstNumber = 0;                            // controllers before the first one (a worker's range of a
                                                    // larger campus): generations and module addresses follow it
};

class SimCampus : public QObject {
    Q_OBJECT
public:
    explicit SimCampus(CampusConfig config, Logger log = {});
    ~SimCampus() override;
    bool start(QString* error = nullptr);

    QList<SimController*> controllers() const { return m_controllers; }
    SimController* controller(int number) const;   // 1-based
    SimController* controllerAt(const QString& address) const;
    QList<SimAgent*> agents() const { return m_agents; }
    SimStation* station(int number) const;          // 1-based

    // One scripted event; returns false with a message for a line it does not understand.
    bool execute(const QString& line, QString* error = nullptr);
    static QString scriptHelp();

private:
    CampusConfig m_config;
    Logger m_log;
    QList<SimController*> m_controllers;
    QList<SimAgent*> m_agents;
    QList<SimStation*> m_stations;
    QTimer* m_reportTimer = nullptr;
    int m_nextReport = 0;          // the controller whose own report is due next
    double m_reportCarry = 0;      // fraction of a report owed to the next slice
};

// Raises the soft limit on open files to the hard one (one socket per controller), and the
// hard one towards `wanted` where the process may (CAP_SYS_RESOURCE, up to fs.nr_open);
// returns the limit now in force (-1: none).
long raiseOpenFileLimit(long wanted = 0);

// The n-th address after first (n = 0 is first itself), across the last octets.
QString nthAddress(const QString& first, int n);

} // namespace torvel::sim
