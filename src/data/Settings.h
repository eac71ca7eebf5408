#pragma once
// The data directory and the settings file DIR/torvel.ini.

#include "data/Database.h"

#include <QString>
#include <QStringList>

namespace torvel {

// The web status page, the Prometheus metrics and the alert webhooks ([web]); off by default.
struct WebSettings {
    bool enabled = false;
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 8080;
    QString certFile, keyFile;           // both set: HTTPS
    QString metricsToken;                // bearer token of /metrics; empty: /metrics refused
    QStringList webhookUrls;
    QString webhookSecret;               // HMAC-SHA256 key of the webhook signature
    int maxConnections = 64;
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
