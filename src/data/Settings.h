#pragma once
// The data directory and the settings file DIR/torvel.ini.

#include "data/Database.h"

#include <QString>
#include <QStringList>

namespace torvel {

// The web status page, the Prometheus metrics and the alert webhooks ([web]); off by default.
struct WebSettings {
    // What the page may command ([web] commands): nothing, acknowledge alarms, or everything
    // its role allows (the administrator all, the operator all but a group's 全关).
    enum class Commands { Off, Acknowledge, All };

    bool enabled = false;
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 8080;
    QString certFile, keyFile;           // both set: HTTPS
    QString metricsToken;                // bearer token of /metrics; empty: /metrics refused
    QStringList webhookUrls;
    QString webhookSecret;               // HMAC-SHA256 key of the webhook signature (at least 16 bytes)
    Commands commands = Commands::Off;
    int maxPendingCommands = 16;         // max_pending_commands: page commands waiting for the console
    static Commands commandsFromText(const QString& text, bool* ok = nullptr);   // off | acknowledge | all
    static const char* commandsText(Commands c);

    // What one client may cost: each a [web] key of the same name.
    int maxConnections = 256;              // max_connections: open in all
    int maxConnectionsPerAddress = 32;     // max_connections_per_address
    int maxHeaderBytes = 16 * 1024;        // max_header_bytes: request line and headers (else 431)
    int maxBodyBytes = 16 * 1024;          // max_body_bytes (else 413)
    int requestTimeoutMs = 10000;          // request_timeout_ms: from a request's first byte (or the
                                           // connection) to its last, upgrade requests included
    int idleTimeoutMs = 60000;             // idle_timeout_ms: a connection between requests
    qint64 outputSoftBytes = 256 * 1024;   // output_soft_bytes: unsent answers beyond it: read no more
    qint64 outputHardBytes = 4 * 1024 * 1024;  // output_hard_bytes: beyond it the connection is closed
    int maxMessageBytes = 4096;            // max_message_bytes: one WebSocket message from a page
    qint64 liveQueueBytes = 8 * 1024 * 1024;   // live_queue_bytes: unsent to one live page (else closed)
    int maxSessions = 1024;                // max_sessions
    int maxSessionsPerAccount = 8;         // max_sessions_per_account (the oldest ends)
    int sessionIdleMinutes = 480;          // session_idle_minutes
    int maxPendingLogins = 8;              // max_pending_logins: password checks waiting or running
    int webhookQueue = 1000;               // webhook_queue: deliveries waiting, per receiver
    int webhookSlots = 2;                  // webhook_slots: deliveries at once, per receiver
    int webhookTimeoutMs = 5000;           // webhook_timeout_ms: one attempt, connection to answer

    static constexpr int kMinWebhookSecretBytes = 16;
    // Why the web side cannot start with these settings (empty: it can).
    QString problem() const;
};

// Several consoles on one PostgreSQL database ([standby]): the name under which this one
// holds the lease (default: the host name), and the controllers' server IP it adds to its
// interface while active, where keepalived does not move it (empty: it does not).
struct StandbySettings {
    QString name;
    QString serverAddress;   // a.b.c.d/prefix
    QString interface;
};

struct AppSettings {
    QString dataDir;
    DbSettings db;
    QString bindAddress = QStringLiteral("0.0.0.0");  // where UDP 1550 is bound
    // The console's own UDP port and the port every controller listens on (1550);
    // tests give each run a port of its own.
    quint16 controllerPort = 1550;
    quint16 agentPort = 3330;
    // Receive buffer asked for the console's UDP socket, bytes: a large campus reports in
    // bursts that must wait there while a handler runs. The kernel may grant less
    // (net.core.rmem_max); the console logs what it got.
    int receiveBufferBytes = 8 * 1024 * 1024;
    // A remote station's slot unused (no login, no relay) for this long may go to another.
    int stationSlotIdleHours = 24;
    // Default login of video-voice modules.
    QString moduleUser = QStringLiteral("admin");
    QString modulePassword = QStringLiteral("80613");
    quint16 moduleManagementPort = 80;
    // Recordings of the picture wall (empty: DIR/video), and of voice talks when on, each
    // talk file stopping at talkRecordMaxKb. The video code reads these keys from torvel.ini
    // itself; they are here so that --init writes them (also from a prepared file).
    QString recordRoot;
    bool talkRecord = false;
    qint64 talkRecordMaxKb = 65536;
    // The sound server's source and sink of voice talks (empty: its defaults).
    QString captureDevice, playbackDevice;
    // Serial ports offered beside those the system lists (pseudo-terminals, USB adapters
    // under a fixed link name): device paths.
    QStringList serialPorts;
    WebSettings web;
    StandbySettings standby;

    QString filePath(const QString& name) const;   // a file inside the data directory

    static QString defaultDataDir();
    // Reads DIR/torvel.ini (or iniPath, a settings file kept elsewhere); missing keys keep
    // their defaults. A relative sqlite_path is taken in DIR, a relative pg_password_file
    // beside the settings file.
    static AppSettings load(const QString& dataDir, const QString& iniPath = QString());
    // The commented settings file holding these values; a database file inside the data
    // directory is written relative to it.
    QString iniText() const;
    // The commented default settings file.
    static QString defaultIniText();
};

// The settings of this run, set once at start-up (tests set their own).
const AppSettings& appSettings();
void setAppSettings(const AppSettings& settings);

} // namespace torvel
