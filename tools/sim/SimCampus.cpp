/*
 * Runs simulated classroom controllers, PC agents and remote operator stations on loopback UDP
 * addresses, all driven by the Qt event loop. SimCampus::start creates each controller with its
 * address, generation and module address, binds it, and can start a timer that spreads unprompted
 * reports across the controllers. SimCampus::execute turns script lines into calls on controllers
 * and stations. A controller's socket feeds onReadyRead, which records each datagram and hands it
 * to handle(). handle() tries installed handlers first, then the card reader, camera, query and
 * command forms; state changes end in sendReport, which goes through sendToConsole to honour the
 * silent flag and count sends.
 */
#include "SimCampus.h"

#include "SimAddressing.h"

#include <QFile>
#include <QHash>
#include <QNetworkDatagram>
#include <QStringEncoder>

#include <algorithm>

#include <sys/resource.h>

namespace torvel::sim {

namespace {

QByteArray octets(const QString& address)
{
    const quint32 a = QHostAddress(address).toIPv4Address();
    QByteArray out;
    out += char(a >> 24);
    out += char(a >> 16);
    out += char(a >> 8);
    out += char(a);
    return out;
}

// Upper-case hex with a space between bytes, used in log lines; the bytes "QM" become "51 4D".
QString hex(const QByteArray& data) { return QString::fromLatin1(data.toHex(' ').toUpper()); }

// The 09 report's source letters, by 10 source code.
char letter09(int source)
{
    // Any source code not listed here is reported with 'X'.
    switch (source) {
    case 1: return 'E';
    case 0: return 'F';
    case 2: return 'G';
    case 9: return 'H';
    case 11: return 'I';
    case 12: return 'J';
    case 8: return 'K';
    case 10: return 'L';
    default: return 'X';
    }
}

} // namespace

// Soft limit first, hard limit only when `wanted` is above it. Example: hard 4096, wanted 100000
// and nr_open 1048576 set both limits to 100000. Without the privilege, setrlimit fails and r
// keeps 4096; the soft limit is then lifted to 4096 and 4096 is returned.
long raiseOpenFileLimit(long wanted)
{
    rlimit r{};
    // Without the current limits nothing can be compared, so the function gives up with -1.
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return -1;
    if (r.rlim_max != RLIM_INFINITY && wanted > 0 && rlim_t(wanted) > r.rlim_max) {
        long most = 0;
        // fs.nr_open caps what setrlimit accepts for the hard limit; if the file cannot be read,
        // `most` stays 0 and `wanted` is used as it is.
        if (QFile f(QStringLiteral("/proc/sys/fs/nr_open")); f.open(QIODevice::ReadOnly))
            most = f.readAll().trimmed().toLong();
        rlimit more = r;
        more.rlim_max = more.rlim_cur = rlim_t(most > 0 ? std::min(wanted, most) : wanted);
        // r is only re-read when the raise succeeded, so later steps see the hard limit actually
        // in force.
        if (more.rlim_max > r.rlim_max && setrlimit(RLIMIT_NOFILE, &more) == 0)
            getrlimit(RLIMIT_NOFILE, &r);
    }
    // An unprivileged process may always lift its soft limit up to the hard one; reading the
    // limits back makes the return value reflect what the kernel accepted.
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur == RLIM_INFINITY ? -1 : long(r.rlim_cur);
}

QString nthAddress(const QString& first, int n)
{
    return QHostAddress(QHostAddress(first).toIPv4Address() + quint32(n)).toString();
}

// ---------------------------------------------------------------------------

SimController::SimController(const QString& address, Generation generation, quint16 port, QHostAddress console,
                             quint16 consolePort, Logger log)
    : m_address(address), m_generation(generation), m_port(port), m_console(console), m_consolePort(consolePort),
      m_log(std::move(log)), m_socket([this] { onReadyRead(); })
{
}

// The controller listens on its own loopback address; binding fails if another socket already
// holds that address and port.
bool SimController::start()
{
    return m_socket.bind(QHostAddress(m_address), m_port);
}

QByteArray SimController::report() const
{
    // Two layouts: the 09 generation sends 10 ASCII-style bytes, the 10 generation a 27-byte
    // "QMTRDZFH" frame carrying the controller's own address.
    const DeviceState& s = m_state;
    QByteArray d;
    if (m_generation == Generation::V09) {
        d += char(0x11);
        d += char(0x22);
        d += letter09(s.source);
        // The 09 screen digit runs opposite to DeviceState: screen 0 becomes '2', screen 1 becomes
        // '1', and any other value (stopped) becomes '0'.
        d += s.screen == 0 ? '2' : s.screen == 1 ? '1' : '0';
        d += s.curtain ? '1' : '0';
        d += s.light1 ? '1' : '0';
        d += s.light2 ? '1' : '0';
        d += s.power ? '1' : '0';
        d += s.projector ? '1' : '0';
        // Alarm digit: both alarms give '3', door alone '2', projector link lost alone '1', none
        // '0'.
        d += s.doorOpen && s.projectorLost ? '3' : s.doorOpen ? '2' : s.projectorLost ? '1' : '0';
        return d;
    }
    // Layout after the 8-byte prefix and four address bytes: byte 12 is 0, 13 power, 14 and 15 the
    // source twice, 16 and 17 the projector twice, 18 and 19 the screen twice, 20 curtain, 21 and
    // 22 the lights, 23 to 25 zero, and 26 the alarm byte.
    d = QByteArray("QMTRDZFH") + octets(m_address);
    d += char(0);
    d += char(s.power ? 1 : 0);
    d += char(s.source);
    d += char(s.source);
    d += char(s.projector ? 1 : 0);
    d += char(s.projector ? 1 : 0);
    d += char(s.screen);
    d += char(s.screen);
    d += char(s.curtain ? 1 : 0);
    d += char(s.light1 ? 1 : 0);
    d += char(s.light2 ? 1 : 0);
    d += QByteArray(3, '\0');
    // Alarm byte: both alarms give 0x33, door alone 0x32, projector lost alone 0, no alarm 1.
    d += char(s.doorOpen && s.projectorLost ? 0x33 : s.doorOpen ? 0x32 : s.projectorLost ? 0 : 1);
    return d;
}

namespace {
// Shared by every SimController in the process; the script verb "sent" prints it.
quint64 g_sentToConsole = 0;
}

quint64 SimController::sentToConsole() { return g_sentToConsole; }

void SimController::sendToConsole(const QByteArray& bytes)
{
    // A silent controller sends nothing, so scripted reports and replies to queries vanish alike.
    if (m_silent)
        return;
    // Only a datagram handed over whole is counted; a failed or short send leaves the counter
    // unchanged.
    if (m_socket.send(bytes, m_console, m_consolePort) == bytes.size())
        ++g_sentToConsole;
}

void SimController::sendReport() { sendToConsole(report()); }

void SimController::swipe(quint32 card)
{
    QByteArray d;
    // Card number in decimal padded to ten digits: card 123 becomes "0000000123". A quint32 has at
    // most ten decimal digits, so the field never grows past ten.
    d += char(0x3C);
    d += char(0x0B);
    d += QByteArray::number(card).rightJustified(10, '0');
    sendToConsole(d);
}

void SimController::speak(uint8_t code)
{
    sendToConsole(QByteArray("SPEAK") + char(code));
}

void SimController::moduleSpeak(uint8_t code)
{
    // A controller without a module address speaks from its own socket instead.
    if (m_moduleAddress.isEmpty())
        return speak(code);
    if (m_silent)
        return;
    // The module socket binds lazily, on the first signal, to an ephemeral port at the module
    // address, so the console sees the datagram come from the classroom PC's address rather than
    // the controller's.
    if (m_moduleSocket.state() != QAbstractSocket::BoundState && !m_moduleSocket.bind(QHostAddress(m_moduleAddress), 0)) {
        if (m_log)
            m_log(m_address + QStringLiteral(" module cannot bind ") + m_moduleAddress);
        return;
    }
    m_moduleSocket.writeDatagram(QByteArray("SPEAK") + char(code), m_console, m_consolePort);
}

// The talk codes of the 10 generation: a call is answered by the classroom's module.
bool SimController::applyTalkCode(uint8_t c)
{
    // Returns false for any code that is not a talk code, so handle() passes it on to applyCode.
    // Talk codes change no device state and send no report.
    switch (c) {
    case 0x91:
        if (m_log)
            m_log(m_address + QStringLiteral(" called; the module answers 146"));
        moduleSpeak(146);
        return true;
    case 0x92:
        m_talking = true;
        if (m_log)
            m_log(m_address + QStringLiteral(" talk accepted"));
        return true;
    case 0x94:
        m_talking = false;
        if (m_log)
            m_log(m_address + QStringLiteral(" talk ended"));
        return true;
    default:
        return false;
    }
}

void SimController::voiceRequest()
{
    // Same 27-byte frame as the 10 report, but byte 13 is 5 and bytes 14 and 15 are 0x93; the
    // device fields are zeroed by resize.
    QByteArray d = QByteArray("QMTRDZFH") + octets(m_address);
    d += char(0);
    d += char(5);
    d += char(0x93);
    d += char(0x93);
    d.resize(27, '\0');
    // Unlike report(), any alarm here gives 0x33.
    d[26] = char(m_state.doorOpen || m_state.projectorLost ? 0x33 : 1);
    sendToConsole(d);
}

void SimController::onReadyRead()
{
    QByteArray data;
    // Each datagram is recorded and signalled before the silence check, so tests still see what a
    // silent controller received.
    while (m_socket.receive(&data)) {
        m_received << data;
        emit datagramReceived(data);
        if (m_silent)
            continue;
        if (!handle(data) && m_log)
            m_log(m_address + QStringLiteral(" ignored ") + hex(data));
    }
}

SimController::CameraFrame SimController::checkCameraBytes(const QByteArray& b)
{
    CameraFrame f;
    f.bytes = b;
    // Reads byte i as unsigned, so values of 0x80 and above compare correctly with the hex
    // constants.
    auto u = [&](int i) { return uint8_t(b[i]); };
    if (b.size() == 7 && u(0) == 0xFF) {
        // PELCO-D: sync, address, 4 command/data bytes, sum of bytes 2..6.
        uint8_t sum = 0;
        // Sums bytes 1 to 5 modulo 256; the sync byte 0xFF is left out of the sum.
        for (int i = 1; i < 6; ++i)
            sum = uint8_t(sum + u(i));
        f.protocol = QStringLiteral("PELCO-D");
        f.checksumOk = sum == u(6);
    } else if (b.size() == 8 && u(0) == 0xA0 && u(6) == 0xAF) {
        // PELCO-P: STX ... ETX, then the XOR of every byte before it.
        uint8_t x = 0;
        // XOR of bytes 0 to 6, including STX and ETX, compared with byte 7.
        for (int i = 0; i < 7; ++i)
            x ^= u(i);
        f.protocol = QStringLiteral("PELCO-P");
        f.checksumOk = x == u(7);
    } else if (b.size() == 8 && u(0) == 0xB5) {
        uint8_t sum = 0;
        // Plain sum of bytes 0 to 6 modulo 256, header included, compared with byte 7.
        for (int i = 0; i < 7; ++i)
            sum = uint8_t(sum + u(i));
        f.protocol = QStringLiteral("HIK");
        f.checksumOk = sum == u(7);
    } else if (b.size() >= 3 && (u(0) & 0xF8) == 0x80 && u(0) != 0x80 && u(b.size() - 1) == 0xFF) {
        // VISCA: header 8x (x = camera 1..7), terminator FF, no FF inside.
        f.protocol = QStringLiteral("SONY");
        // The header test accepts only 0x81 to 0x87. A frame counts as good when 0xFF appears only
        // as the final terminator.
        f.checksumOk = !b.mid(1, b.size() - 2).contains(char(0xFF));
    } else {
        f.protocol = QStringLiteral("?");
    }
    return f;
}

bool SimController::moveTo(const QString& address)
{
    // A throwaway socket first checks that the new address can be bound on this port without
    // touching the live socket; it is closed again so m_socket can take that address.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(address), m_port))
        return false;
    probe.close();
    m_address = address;
    return m_socket.bind(QHostAddress(m_address), m_port);
}

bool SimController::handle(const QByteArray& data)
{
    // Handlers installed with addHandler, such as SimAddressing's, see each datagram first, and
    // the first one to return true ends the search.
    for (const Handler& h : m_handlers)
        if (h(data))
            return true;
    if (data.startsWith("SETCARD"))
        return handleCardReader(data);
    const QByteArray own = octets(m_address);
    // Camera frames are taken by either generation once they carry this controller's own address;
    // byte 12 is the payload length and the payload starts at byte 13.
    if (data.size() >= 13 && data.startsWith("QMTRDZYT") && data.mid(8, 4) == own) {
        const int length = uint8_t(data[12]);
        CameraFrame f = checkCameraBytes(data.mid(13));
        // The payload is still checked and recorded when the length byte disagrees with the
        // datagram size, but it is then marked BAD.
        if (data.size() != 13 + length)
            f.checksumOk = false;
        m_cameraFrames << f;
        if (m_log)
            m_log(m_address + QStringLiteral(" camera %1 %2 %3")
                                  .arg(f.protocol, hex(f.bytes), f.checksumOk ? QStringLiteral("ok") : QStringLiteral("BAD")));
        return true;
    }
    // A 14-byte status query for this controller is answered with the current report, without
    // changing state.
    if (m_generation == Generation::V10 && data.size() == 14 && data.startsWith("QMTRDZCX") && data.mid(8, 4) == own) {
        sendReport();
        return true;
    }
    if (m_generation == Generation::V10 && data.size() == 14 && data.startsWith("QMTRDZML") && data.mid(8, 4) == own) {
        // Talk codes take priority; other codes go to applyCode, which logs any it does not know
        // and still sends a report.
        if (applyTalkCode(uint8_t(data[13])))
            return true;
        applyCode(uint8_t(data[13]), false);
        return true;
    }
    // The 17-byte extended command is only acknowledged in the log; it changes no state and sends
    // no reply.
    if (m_generation == Generation::V10 && data.size() == 17 && data.startsWith("QMTRDZHT") && data.mid(8, 4) == own) {
        if (m_log)
            m_log(m_address + QStringLiteral(" extended command"));
        return true;
    }
    // The 09 generation takes the bare code pair; it also obeys the command form's power
    // codes, which the console sends to every generation after a card swipe.
    if (m_generation == Generation::V09 && data.size() == 14 && data.startsWith("QMTRDZML")) {
        const uint8_t c = uint8_t(data[13]);
        if (c != 0x97 && c != 0x90)
            return false;
        applyCode(c, false);
        return true;
    }
    // Code 0x28 in the bare pair is a status query; any other second byte is an 09 command.
    if (m_generation == Generation::V09 && data.size() == 2 && uint8_t(data[0]) == 0xB1) {
        if (uint8_t(data[1]) == 0x28)
            sendReport();
        else
            applyCode(uint8_t(data[1]), true);
        return true;
    }
    return false;
}

bool SimController::handleCardReader(const QByteArray& data)
{
    QList<QByteArray> replies;
    // When the card reader reports the datagram as not its own, handle() returns false and it is
    // logged as ignored.
    if (!m_cardReader.handle(data, &replies))
        return false;
    for (const QByteArray& r : replies) {
        // In Elsewhere mode replies go out from the reader's other address through m_elsewhere,
        // which bypasses sendToConsole, so the silent check is repeated here.
        if (m_cardReader.mode() == SimCardReader::Mode::Elsewhere) {
            if (!m_silent)
                m_elsewhere.send(m_cardReader.elsewhere(), r, m_console, m_consolePort);
        } else {
            sendToConsole(r);
        }
    }
    return true;
}

void SimController::applyCode(uint8_t c, bool form09)
{
    DeviceState& s = m_state;
    // Sets DeviceState.source, which always holds the 10-report source numbering whichever form
    // the code came in.
    auto source = [&](int code) { s.source = code; };
    if (form09) {
        switch (c) {
        case 0x1F: s.power = true; break;
        // Power off also turns the projector off, in both forms.
        case 0x1E: s.power = false; s.projector = false; break;
        case 0x16: source(0); break;
        case 0x15: source(1); break;
        case 0x17: source(2); break;
        case 0x1B: source(8); break;
        case 0x22: source(10); break;
        case 0x19: source(11); break;
        case 0x1A: source(12); break;
        case 0x11: s.projector = true; break;
        case 0x14: s.projector = false; break;
        case 0x18: s.screen = 0; break;
        case 0x1C: s.screen = 1; break;
        case 0x23: s.curtain = true; break;
        case 0x24: s.curtain = false; break;
        case 0x25: s.light1 = true; break;
        case 0x26: s.light1 = false; break;
        case 0x2A: s.light2 = true; break;
        case 0x2B: s.light2 = false; break;
        default:
            if (m_log)
                m_log(QStringLiteral("%1 09 code %2").arg(m_address).arg(c, 2, 16, QLatin1Char('0')));
            break;
        }
    } else {
        // Source codes in the 10 form: the low nibble minus one indexes the table, so 0x11 and
        // 0x21 select source 0, 0x15 selects 8, and 0x1C and 0x2C select 15. 0x28 is left out of
        // the range and falls to the switch.
        if ((c >= 0x11 && c <= 0x1C) || (c >= 0x21 && c <= 0x2C && c != 0x28)) {
            static const int codes[] = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15};
            source(codes[(c & 0x0F) - 1]);
        } else {
            switch (c) {
            case 0x97: s.power = true; break;
            case 0x90: s.power = false; s.projector = false; break;
            case 0x41: case 0x45: s.projector = true; break;
            case 0x42: case 0x46: s.projector = false; break;
            case 0x82: case 0x84: s.screen = 0; break;
            case 0x83: case 0x85: s.screen = 1; break;
            case 0x8B: case 0x8D: s.screen = 2; break;
            case 0x86: s.curtain = true; break;
            case 0x87: s.curtain = false; break;
            case 0x71: s.light1 = true; break;
            case 0x70: s.light1 = false; break;
            case 0x73: s.light2 = true; break;
            case 0x72: s.light2 = false; break;
            default:
                if (m_log)
                    m_log(QStringLiteral("%1 code %2").arg(m_address).arg(c, 2, 16, QLatin1Char('0')));
                break;
            }
        }
    }
    // Every code ends in a report, unknown codes included, so the console always gets the state
    // after a command.
    sendReport();
}

// ---------------------------------------------------------------------------

SimAgent::SimAgent(const QString& address, quint16 port, Logger log)
    : m_address(address), m_port(port), m_log(std::move(log))
{
    // Drains every pending datagram per signal; each is stored as Latin-1 text so tests can read
    // what the agent received.
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        while (m_socket.hasPendingDatagrams()) {
            const QString text = QString::fromLatin1(m_socket.receiveDatagram().data());
            m_texts << text;
            if (m_log)
                m_log(QStringLiteral("agent %1: %2").arg(m_address, text));
        }
    });
}

// Binds the fixed agent port at the classroom's module address.
bool SimAgent::start() { return m_socket.bind(QHostAddress(m_address), m_port); }

// ---------------------------------------------------------------------------

SimStation::SimStation(const QString& address, QHostAddress console, quint16 consolePort, Logger log)
    : m_address(address), m_console(console), m_consolePort(consolePort), m_log(std::move(log))
{
    // Every reply is stored and signalled; two fixed replies are logged by name and anything else
    // as hex.
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        while (m_socket.hasPendingDatagrams()) {
            const QByteArray reply = m_socket.receiveDatagram().data();
            m_replies << reply;
            if (m_log)
                m_log(QStringLiteral("station %1: %2").arg(m_address,
                                                           reply == "gTlCsRMWxY"   ? QStringLiteral("login accepted")
                                                           : reply == "nIdUpXJOiP" ? QStringLiteral("login refused")
                                                                                   : hex(reply)));
            emit replied(reply);
        }
    });
}

// Port 0 lets the system pick the station's port; the console replies to whichever port sent the
// datagram.
bool SimStation::start() { return m_socket.bind(QHostAddress(m_address), 0); }

void SimStation::login(const QString& account, const QString& password)
{
    // Account and password are GBK-encoded and joined as "co" + account + '@' + password.
    QStringEncoder gbk("GBK");
    QByteArray d = QByteArray("co") + QByteArray(gbk.encode(account)) + '@' + QByteArray(gbk.encode(password));
    m_socket.writeDatagram(d, m_console, m_consolePort);
}

void SimStation::relay(const QString& target, uint8_t c1, uint8_t c2)
{
    // The target address is sent as text, followed by a comma and the two raw code bytes.
    QByteArray d = QByteArray("zf") + target.toLatin1() + ',';
    d += char(c1);
    d += char(c2);
    m_socket.writeDatagram(d, m_console, m_consolePort);
}

// ---------------------------------------------------------------------------

SimCampus::SimCampus(CampusConfig config, Logger log) : m_config(std::move(config)), m_log(std::move(log)) {}

// The lists own their objects; SimAddressing objects are children of their controllers and the
// report timer is a child of the campus, so QObject deletes them.
SimCampus::~SimCampus()
{
    qDeleteAll(m_controllers);
    qDeleteAll(m_agents);
    qDeleteAll(m_stations);
}

bool SimCampus::start(QString* error)
{
    const QHostAddress console(m_config.console);
    for (int i = 0; i < m_config.controllers; ++i) {
        // With firstNumber set, a worker's controllers keep the generations and module addresses
        // they would have in the whole campus.
        const int number = m_config.firstNumber + i;   // 0-based across the whole campus
        // In mixed mode, even numbers give V10 and odd numbers V09; number 0 (controller 1,
        // counting from 1) is a 10-generation controller.
        const Generation g = m_config.generation == QLatin1String("09") ? Generation::V09
            : m_config.generation == QLatin1String("10")                ? Generation::V10
            : (number % 2 == 0)                                          ? Generation::V10
                                                                         : Generation::V09;
        auto* c = new SimController(nthAddress(m_config.firstAddress, i), g, m_config.port, console,
                                    m_config.consolePort, m_log);
        m_controllers << c;
        if (m_config.trace && m_log)
            connect(c, &SimController::datagramReceived, c, [this, c](const QByteArray& d) {
                m_log(c->address() + QStringLiteral(" got ") + hex(d));
            });
        // The module's last octet is number + 1, which stays at 254 or less; later controllers get
        // no module address and speak from their own.
        if (number < 254)
            c->setModuleAddress(QStringLiteral("127.0.2.%1").arg(number + 1));
        // The object attaches itself to the controller as a handler and child, so its pointer need
        // not be kept.
        new SimAddressing(*c, m_log);
        // On a bind failure start returns at once; everything created so far stays in the lists
        // and is freed by the destructor.
        if (!c->start()) {
            if (error)
                *error = QStringLiteral("cannot bind %1:%2").arg(c->address()).arg(m_config.port);
            return false;
        }
        if (m_config.agents) {
            auto* a = new SimAgent(QStringLiteral("127.0.2.%1").arg(number + 1), m_config.agentPort, m_log);
            m_agents << a;
            if (!a->start()) {
                if (error)
                    *error = QStringLiteral("cannot bind agent %1:%2").arg(a->address()).arg(m_config.agentPort);
                return false;
            }
        }
    }
    for (int i = 0; i < m_config.stations; ++i) {
        auto* s = new SimStation(QStringLiteral("127.0.3.%1").arg(i + 1), console, m_config.consolePort, m_log);
        m_stations << s;
        if (!s->start()) {
            if (error)
                *error = QStringLiteral("cannot bind station %1").arg(s->address());
            return false;
        }
    }
    if (m_config.reportEveryMs > 0 && !m_controllers.isEmpty()) {
        // Own reports spread evenly over the period, in slices of 20 ms (or less for short
        // periods), so that a large campus does not report all at once.
        const int slice = std::max(1, std::min(20, m_config.reportEveryMs / 10));
        const double perSlice = double(m_controllers.size()) * slice / m_config.reportEveryMs;
        m_reportTimer = new QTimer(this);
        m_reportTimer->setTimerType(Qt::PreciseTimer);
        connect(m_reportTimer, &QTimer::timeout, this, [this, perSlice] {
            // The carry keeps the unsent fraction between ticks, so the average rate holds even
            // when perSlice is below one.
            m_reportCarry += perSlice;
            for (; m_reportCarry >= 1.0; m_reportCarry -= 1.0) {
                m_controllers[m_nextReport]->sendReport();
                // Round robin over all controllers, so each reports once per period whatever the
                // slice size.
                m_nextReport = (m_nextReport + 1) % int(m_controllers.size());
            }
        });
        m_reportTimer->start(slice);
    }
    return true;
}

SimController* SimCampus::controller(int number) const
{
    // Numbers count from 1; a non-numeric argument parses as 0 and gives nullptr.
    return number >= 1 && number <= m_controllers.size() ? m_controllers[number - 1] : nullptr;
}

SimController* SimCampus::controllerAt(const QString& address) const
{
    // Linear scan on the current address, which moveTo can change.
    for (SimController* c : m_controllers)
        if (c->address() == address)
            return c;
    return nullptr;
}

SimStation* SimCampus::station(int number) const
{
    return number >= 1 && number <= m_stations.size() ? m_stations[number - 1] : nullptr;
}

QString SimCampus::scriptHelp()
{
    return QStringLiteral(
        "Events (one per line on standard input, or --event \"...\"; N is a controller number from 1,\n"
        "or \"all\"):\n"
        "  report N            send a status report now\n"
        "  swipe N CARD        card swipe with the card number (decimal, sent as ten digits)\n"
        "  door N              lectern door opened (alarm)\n"
        "  projector-lost N    projector link lost (alarm)\n"
        "  clear N             alarm cleared\n"
        "  power N on|off      switch the classroom at the lectern and report\n"
        "  speak N 146|147|148 voice module signal SPEAK\n"
        "  voice N             voice-talk request (10 report with byte 13 = 5)\n"
        "  talk N request|end|accept   the classroom's voice module (127.0.2.N) sends SPEAK\n"
        "                      147, 148 or 146; a call (0x91) is answered with 146 by itself\n"
        "  silence N           stop answering; resume N answers again\n"
        "  login S ACCOUNT PASSWORD     remote station S logs in (\"co\")\n"
        "  relay S TARGET-IP C1 C2      remote station S relays a code pair (hex) (\"zf\")\n"
        "  state N             print the controller's device state\n"
        "  sent                print how many datagrams the controllers have sent to the console\n"
        "  cardreader N normal|not-responding|silent|from ADDRESS\n"
        "                      how the card reader answers (from ADDRESS: replies sent from there)\n"
        "  cards N CARD...     the user cards the card reader holds (decimal)\n"
        "  addressing N normal|silent|wrong-sender|wrong-address   how the controller answers\n"
        "                      \"QMTRDZSZ\" queries and changes of its address\n");
}

bool SimCampus::execute(const QString& line, QString* error)
{
    // Blank lines and lines starting with '#' succeed without doing anything.
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (w.isEmpty() || w[0].startsWith(QLatin1Char('#')))
        return true;
    const QString verb = w[0];
    if (verb == QLatin1String("sent")) {   // how many datagrams the controllers have sent so far
        m_log(QStringLiteral("sent %1").arg(SimController::sentToConsole()));
        return true;
    }
    if (verb == QLatin1String("addressing")) {
        SimAddressing::Mode mode;
        // The mode is checked before the controller, so a bad mode word is reported even when the
        // number is also wrong.
        if (w.size() != 3 || !SimAddressing::parseMode(w[2], &mode))
            return fail(QStringLiteral("addressing N normal|silent|wrong-sender|wrong-address"));
        SimAddressing* a = SimAddressing::of(controller(w[1].toInt()));
        if (!a)
            return fail(QStringLiteral("no controller %1").arg(w[1]));
        a->setMode(mode);
        return true;
    }

    if (verb == QLatin1String("login") || verb == QLatin1String("relay")) {
        SimStation* s = w.size() > 1 ? station(w[1].toInt()) : nullptr;
        if (!s)
            return fail(QStringLiteral("no such station (start some with --stations)"));
        if (verb == QLatin1String("login")) {
            if (w.size() < 4)
                return fail(QStringLiteral("usage: login S ACCOUNT PASSWORD"));
            s->login(w[2], w[3]);
            return true;
        }
        bool ok1 = false, ok2 = false;
        // Codes are hex and must fit in a byte; w.value returns an empty string for a missing
        // word, which fails to parse, so short lines are rejected.
        const uint c1 = w.value(3).toUInt(&ok1, 16), c2 = w.value(4).toUInt(&ok2, 16);
        if (w.size() < 5 || !ok1 || !ok2 || c1 > 255 || c2 > 255)
            return fail(QStringLiteral("usage: relay S TARGET-IP C1 C2 (hex codes)"));
        s->relay(w[2], uint8_t(c1), uint8_t(c2));
        return true;
    }

    QList<SimController*> targets;
    // "all" targets every controller in order; a failure part way returns with the earlier
    // controllers already changed.
    if (w.size() > 1 && w[1] == QLatin1String("all"))
        targets = m_controllers;
    else if (SimController* c = w.size() > 1 ? controller(w[1].toInt()) : nullptr)
        targets << c;
    if (targets.isEmpty())
        return fail(QStringLiteral("no such controller: %1").arg(w.value(1)));

    for (SimController* c : targets) {
        DeviceState& s = c->state();
        if (verb == QLatin1String("report")) {
            c->sendReport();
        } else if (verb == QLatin1String("swipe")) {
            bool ok = false;
            const quint32 card = w.value(2).toUInt(&ok);
            if (!ok)
                return fail(QStringLiteral("usage: swipe N CARD"));
            c->swipe(card);
        } else if (verb == QLatin1String("door")) {
            s.doorOpen = true;
            c->sendReport();
        } else if (verb == QLatin1String("projector-lost")) {
            s.projectorLost = true;
            c->sendReport();
        } else if (verb == QLatin1String("clear")) {
            s.doorOpen = s.projectorLost = false;
            c->sendReport();
        } else if (verb == QLatin1String("power")) {
            // Any word other than "on", including none, switches the classroom off and the
            // projector with it.
            s.power = w.value(2) == QLatin1String("on");
            if (!s.power)
                s.projector = false;
            c->sendReport();
        } else if (verb == QLatin1String("speak")) {
            const int code = w.value(2).toInt();
            if (code < 146 || code > 148)
                return fail(QStringLiteral("usage: speak N 146|147|148"));
            c->speak(uint8_t(code));
        } else if (verb == QLatin1String("talk")) {
            // The three talk words map to the SPEAK codes 147, 148 and 146, sent from the module's
            // address.
            static const QHash<QString, uint8_t> codes{{"request", 147}, {"end", 148}, {"accept", 146}};
            if (!codes.contains(w.value(2)))
                return fail(QStringLiteral("usage: talk N request|end|accept"));
            c->moduleSpeak(codes.value(w.value(2)));
        } else if (verb == QLatin1String("voice")) {
            c->voiceRequest();
        } else if (verb == QLatin1String("silence")) {
            c->setSilent(true);
        } else if (verb == QLatin1String("resume")) {
            c->setSilent(false);
        } else if (verb == QLatin1String("cardreader") || verb == QLatin1String("cards")) {
            if (!scriptCardReader(c->cardReader(), w))
                return fail(QStringLiteral("usage: cardreader N normal|not-responding|silent|from ADDRESS; cards N CARD..."));
        } else if (verb == QLatin1String("state")) {
            if (m_log)
                m_log(QStringLiteral("%1 %2 power=%3 projector=%4 screen=%5 curtain=%6 lights=%7%8 source=%9 "
                                     "door=%10 projector-lost=%11%12")
                          .arg(c->address(), c->generation() == Generation::V10 ? "10" : "09")
                          .arg(s.power).arg(s.projector).arg(s.screen).arg(s.curtain).arg(s.light1).arg(s.light2)
                          .arg(s.source).arg(s.doorOpen).arg(s.projectorLost)
                          .arg(c->silent() ? QStringLiteral(" (silent)") : QString()));
        } else {
            // Reached on the first target, so an unknown verb changes nothing.
            return fail(QStringLiteral("unknown event: %1").arg(verb));
        }
    }
    return true;
}

} // namespace torvel::sim
