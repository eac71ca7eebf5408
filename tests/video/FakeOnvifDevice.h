#pragma once
// A video-voice module for tests and demonstrations: a small HTTP server answering the
// management-service calls the console makes, checking each request's UsernameToken
// digest (and refusing a replayed nonce). It can refuse every password, go silent,
// and take on a new address when it reboots.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSize>
#include <QSet>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace torvel::test {

class FakeOnvifDevice : public QObject {
    Q_OBJECT
public:
    enum class RebootMode {
        ComeBack,      // listens again at once, at the address and ports set before the reboot
        StayDown,      // never answers again
    };

    explicit FakeOnvifDevice(const QString& address, quint16 port = 0, QObject* parent = nullptr);
    ~FakeOnvifDevice() override;
    bool listening() const { return m_server.isListening(); }
    QString address() const { return m_address; }
    quint16 port() const { return m_port; }

    // What the module knows and answers.
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("80613");
    QString serialNumber = QStringLiteral("DS-TEST-0001");
    int hardwareId = 3;
    int channelCount = 4;
    int inputConnectors = 2;
    int relayOutputs = 1;
    QString multicastAddress = QStringLiteral("239.1.1.1");
    QString mac = QStringLiteral("00:40:48:1a:2b:3c");
    int prefixLength = 24;
    QString gateway = QStringLiteral("127.0.2.254");
    int rtspPort = 554;
    RebootMode rebootMode = RebootMode::ComeBack;

    // How answers leave the module: whole, or a faulty module's ways.
    enum class ReplyMode {
        Normal,
        Trickle,     // one byte every trickleIntervalMs
        Oversize,    // 2 MiB of elements, without a length header
        Deep,        // a well-formed body nested thousands of elements deep
    };
    ReplyMode replyMode = ReplyMode::Normal;
    int trickleIntervalMs = 40;

    // The profiles of each video source, main stream first: each one's picture size (an
    // invalid size: the profile names none).
    QList<QSize> profileSizes{QSize(1280, 720), QSize(352, 288)};

    // The live stream GetStreamUri names for channel index i and profile k of it: "%1" in the
    // text is replaced by i, "%2" by k. Empty: rtsp://<address>:<rtspPort>/ch<i> for the
    // first profile, /ch<i>_<k> for the others.
    QString streamUriPattern;

    void setSilent(bool on) { m_silent = on; }
    // Stop listening and drop every connection (a module switched off).
    void powerOff();

    // Every action received and accepted, in order; and how many connections came in.
    QStringList actions;
    int connections = 0;
    int rejected = 0;       // requests refused for their credentials
    int reboots = 0;

private slots:
    void onNewConnection();

private:
    void onReadable(QTcpSocket* s);
    QByteArray handle(const QByteArray& body, int* status);
    bool checkToken(const class QByteArray& body);
    void reboot();
    void send(QTcpSocket* s, const QByteArray& http);

    QTcpServer m_server;
    QString m_address;
    quint16 m_port = 0;
    bool m_silent = false;
    bool m_rebootPending = false;
    QSet<QByteArray> m_seenNonces;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    // Settings written by Set calls, applied on reboot.
    QString m_pendingAddress;
    int m_pendingPrefix = 0;
    int m_httpPortSet = 0;
};

} // namespace torvel::test
