/*
 * Reads the console's settings from an INI file into AppSettings and writes them back as commented
 * INI text. load starts from a default-constructed AppSettings and overlays the keys it knows. It
 * clamps bounded numbers and resolves file paths: the SQLite file against the data folder, and the
 * password, certificate and key files against the INI file's folder. The loaded value lives in one
 * function-local instance that appSettings() reads and setAppSettings() overwrites in place.
 * iniText() puts the sections together from iniLines, mediaLines and webBoundLines, quoting values
 * through iniValue so that load reads them back as written.
 */
#include "data/Settings.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

namespace torvel {

namespace {
AppSettings& current()
{
    // Built on first use; assignments replace its contents, so references taken earlier through
    // appSettings() see the new values.
    static AppSettings s;
    return s;
}
} // namespace

const AppSettings& appSettings() { return current(); }
void setAppSettings(const AppSettings& settings) { current() = settings; }

QString AppSettings::filePath(const QString& name) const { return QDir(dataDir).filePath(name); }

// An empty XDG_DATA_HOME counts as unset. Example: with HOME=/home/op the result is
// /home/op/.local/share/torvel.
QString AppSettings::defaultDataDir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/torvel");
}

AppSettings AppSettings::load(const QString& dataDir, const QString& iniPath)
{
    // Every key missing from the file, or the whole file missing, leaves the default-constructed
    // value in place.
    AppSettings s;
    s.dataDir = dataDir;
    // The SQLite file defaults to torvel.db inside dataDir, before sqlite_path is read.
    s.db.sqlitePath = QDir(dataDir).filePath(QStringLiteral("torvel.db"));
    const QString file = iniPath.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("torvel.ini")) : iniPath;
    QSettings ini(file, QSettings::IniFormat);

    // Compared trimmed and in lower case; any other driver text leaves the engine at its default.
    const QString driver = ini.value(QStringLiteral("database/driver"), QStringLiteral("sqlite")).toString().trimmed().toLower();
    if (driver == QLatin1String("odbc"))
        s.db.engine = DbEngine::Odbc;
    else if (driver == QLatin1String("postgres"))
        s.db.engine = DbEngine::Postgres;
    const QString sqlitePath = ini.value(QStringLiteral("database/sqlite_path")).toString();
    if (!sqlitePath.isEmpty())
        s.db.sqlitePath = QDir(dataDir).absoluteFilePath(sqlitePath);
    s.db.odbcDsn = ini.value(QStringLiteral("database/odbc_dsn"), s.db.odbcDsn).toString();
    s.db.pgHost = ini.value(QStringLiteral("database/pg_host"), s.db.pgHost).toString();
    s.db.pgPort = ini.value(QStringLiteral("database/pg_port"), s.db.pgPort).toInt();
    s.db.pgDatabase = ini.value(QStringLiteral("database/pg_database"), s.db.pgDatabase).toString();
    s.db.pgUser = ini.value(QStringLiteral("database/pg_user"), s.db.pgUser).toString();
    const QString pwFile = ini.value(QStringLiteral("database/pg_password_file")).toString();
    if (!pwFile.isEmpty())
        s.db.pgPasswordFile = QFileInfo(file).absoluteDir().absoluteFilePath(pwFile);
    // A present but non-numeric value reads as 0 and is raised to 1; 90 becomes 60.
    s.db.connectTimeoutSec =
        std::clamp(ini.value(QStringLiteral("database/connect_timeout"), s.db.connectTimeoutSec).toInt(), 1, 60);

    s.bindAddress = ini.value(QStringLiteral("network/bind_address"), s.bindAddress).toString();
    // Ports are cut to 16 bits, so 70000 becomes 4464.
    s.controllerPort = quint16(ini.value(QStringLiteral("network/controller_port"), s.controllerPort).toUInt());
    s.agentPort = quint16(ini.value(QStringLiteral("network/agent_port"), s.agentPort).toUInt());
    s.stationSlotIdleHours =
        ini.value(QStringLiteral("network/station_slot_idle_hours"), s.stationSlotIdleHours).toInt();
    // Kept between 64 KiB and 256 MiB; a non-numeric value reads as 0 and becomes 64 KiB.
    s.receiveBufferBytes = std::clamp(
        ini.value(QStringLiteral("network/receive_buffer"), s.receiveBufferBytes).toInt(), 64 * 1024, 256 * 1024 * 1024);

    s.moduleUser = ini.value(QStringLiteral("video/module_user"), s.moduleUser).toString();
    s.modulePassword = ini.value(QStringLiteral("video/module_password"), s.modulePassword).toString();
    s.moduleManagementPort = quint16(ini.value(QStringLiteral("video/module_port"), s.moduleManagementPort).toUInt());
    s.recordRoot = ini.value(QStringLiteral("video/record_root")).toString().trimmed();
    s.talkRecord = ini.value(QStringLiteral("video/talk_record"), s.talkRecord).toBool();
    bool kbOk = false;
    const qint64 kb = ini.value(QStringLiteral("video/talk_record_max_kb")).toLongLong(&kbOk);
    // Only a positive number replaces the default; 0, a negative value or text keep it.
    if (kbOk && kb > 0)
        s.talkRecordMaxKb = kb;
    s.captureDevice = ini.value(QStringLiteral("audio/capture_device")).toString().trimmed();
    s.playbackDevice = ini.value(QStringLiteral("audio/playback_device")).toString().trimmed();
    // A list written as "a, b" reads as two values; one written without a comma as one.
    for (const QString& path : ini.value(QStringLiteral("serial/ports")).toStringList())
        if (!path.trimmed().isEmpty())
            s.serialPorts << path.trimmed();

    WebSettings& w = s.web;
    // The web side is off unless the file turns it on, whatever the struct's default is.
    w.enabled = ini.value(QStringLiteral("web/enabled"), false).toBool();
    w.address = ini.value(QStringLiteral("web/address"), w.address).toString().trimmed();
    w.port = quint16(ini.value(QStringLiteral("web/port"), w.port).toUInt());
    // Certificate and key paths are resolved against the INI file's folder, and empty entries keep
    // the defaults.
    const QDir iniDir = QFileInfo(file).absoluteDir();
    const QString cert = ini.value(QStringLiteral("web/cert_file")).toString().trimmed();
    const QString key = ini.value(QStringLiteral("web/key_file")).toString().trimmed();
    if (!cert.isEmpty())
        w.certFile = iniDir.absoluteFilePath(cert);
    if (!key.isEmpty())
        w.keyFile = iniDir.absoluteFilePath(key);
    w.metricsToken = ini.value(QStringLiteral("web/metrics_token")).toString();
    for (const QString& url : ini.value(QStringLiteral("web/webhook_urls")).toStringList())
        if (!url.trimmed().isEmpty())
            w.webhookUrls << url.trimmed();
    w.webhookSecret = ini.value(QStringLiteral("web/webhook_secret")).toString();
    bool commandsOk = false;
    const QString commands = ini.value(QStringLiteral("web/commands")).toString();
    // Empty text and "off" both give Off without a warning; only unknown text warns.
    w.commands = WebSettings::commandsFromText(commands, &commandsOk);
    if (!commandsOk)
        qWarning("settings: [web] commands = %s is none of off, acknowledge, all: off", qPrintable(commands));
    // Unlike connect_timeout, a missing or non-numeric value keeps the fallback here, and only a
    // number is clamped. Example: max_header_bytes = 100 becomes 1024, and "abc" keeps the
    // default. The result is cast back to the fallback's own type.
    auto bound = [&ini](const char* key, auto fallback, auto low, auto high) {
        bool ok = false;
        const qint64 v = ini.value(QStringLiteral("web/") + QLatin1String(key)).toLongLong(&ok);
        return decltype(fallback)(ok ? std::clamp<qint64>(v, low, high) : fallback);
    };
    w.maxConnections = bound("max_connections", w.maxConnections, 1, 65536);
    w.maxConnectionsPerAddress = bound("max_connections_per_address", w.maxConnectionsPerAddress, 1, 65536);
    w.maxHeaderBytes = bound("max_header_bytes", w.maxHeaderBytes, 1024, 1024 * 1024);
    w.maxBodyBytes = bound("max_body_bytes", w.maxBodyBytes, 1024, 16 * 1024 * 1024);
    w.requestTimeoutMs = bound("request_timeout_ms", w.requestTimeoutMs, 100, 600000);
    w.idleTimeoutMs = bound("idle_timeout_ms", w.idleTimeoutMs, 100, 3600000);
    w.outputSoftBytes = bound("output_soft_bytes", w.outputSoftBytes, 4096, qint64(1) << 30);
    w.outputHardBytes = bound("output_hard_bytes", w.outputHardBytes, 8192, qint64(1) << 31);
    // The hard limit is never below the soft one. Example: soft 1073741824 with hard 8192 raises
    // hard to 1073741824.
    w.outputHardBytes = std::max(w.outputHardBytes, w.outputSoftBytes);
    w.maxMessageBytes = bound("max_message_bytes", w.maxMessageBytes, 125, 16 * 1024 * 1024);
    w.liveQueueBytes = bound("live_queue_bytes", w.liveQueueBytes, 65536, qint64(1) << 31);
    w.maxSessions = bound("max_sessions", w.maxSessions, 1, 1000000);
    w.maxSessionsPerAccount = bound("max_sessions_per_account", w.maxSessionsPerAccount, 1, 1000000);
    w.sessionIdleMinutes = bound("session_idle_minutes", w.sessionIdleMinutes, 1, 60 * 24 * 365);
    w.maxPendingLogins = bound("max_pending_logins", w.maxPendingLogins, 1, 1024);
    w.webhookQueue = bound("webhook_queue", w.webhookQueue, 1, 1000000);
    w.webhookSlots = bound("webhook_slots", w.webhookSlots, 1, 6);
    w.webhookTimeoutMs = bound("webhook_timeout_ms", w.webhookTimeoutMs, 100, 600000);
    w.maxPendingCommands = bound("max_pending_commands", w.maxPendingCommands, 1, 1024);

    s.standby.name = ini.value(QStringLiteral("standby/name")).toString().trimmed();
    // An empty name falls back to the host name, and iniLines writes it empty again when it equals
    // the host name, so a saved file goes on following the host.
    if (s.standby.name.isEmpty())
        s.standby.name = QSysInfo::machineHostName();
    s.standby.serverAddress = ini.value(QStringLiteral("standby/server_address")).toString().trimmed();
    s.standby.interface = ini.value(QStringLiteral("standby/interface")).toString().trimmed();
    return s;
}

namespace {

// A value as the settings file reads it back: plain when it is simple, otherwise quoted
// (a comma would make a list, a semicolon or quote would be taken apart).
QString iniValue(const QString& v)
{
    // Empty text matches too, so an empty value is written bare. Example: "a, b" becomes "a, b" in
    // quotes, and a backslash is doubled inside the quotes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@+-]*$"));
    if (plain.match(v).hasMatch())
        return v;
    QString q = v;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// What a web client may cost, written commented: the defaults hold until a line is opened.
QString webBoundLines(const WebSettings& w)
{
    // Entries with a null value are comment text copied as they stand. The others become ";key =
    // value" lines, so load ignores them until the leading ';' is removed.
    const std::pair<const char*, QString> keys[] = {
        {"; open connections in all, and from one client address (the oldest still sending its\n"
         "; first request makes room for a new one)", {}},
        {"max_connections", QString::number(w.maxConnections)},
        {"max_connections_per_address", QString::number(w.maxConnectionsPerAddress)},
        {"; bytes of a request's line and headers (431 beyond), of its body (413 beyond)", {}},
        {"max_header_bytes", QString::number(w.maxHeaderBytes)},
        {"max_body_bytes", QString::number(w.maxBodyBytes)},
        {"; milliseconds to send a whole request (upgrade requests too), and idle between requests", {}},
        {"request_timeout_ms", QString::number(w.requestTimeoutMs)},
        {"idle_timeout_ms", QString::number(w.idleTimeoutMs)},
        {"; unsent answers to one connection: beyond the first nothing more is read, beyond the\n"
         "; second it is closed", {}},
        {"output_soft_bytes", QString::number(w.outputSoftBytes)},
        {"output_hard_bytes", QString::number(w.outputHardBytes)},
        {"; one WebSocket message from a page; bytes waiting for one live page (closed beyond)", {}},
        {"max_message_bytes", QString::number(w.maxMessageBytes)},
        {"live_queue_bytes", QString::number(w.liveQueueBytes)},
        {"; sessions in all and per account (the oldest ends), idle minutes before one ends,\n"
         "; password checks waiting or running", {}},
        {"max_sessions", QString::number(w.maxSessions)},
        {"max_sessions_per_account", QString::number(w.maxSessionsPerAccount)},
        {"session_idle_minutes", QString::number(w.sessionIdleMinutes)},
        {"max_pending_logins", QString::number(w.maxPendingLogins)},
        {"; per webhook receiver: deliveries waiting (the oldest dropped beyond), at once, and the\n"
         "; milliseconds one attempt may take in all", {}},
        {"webhook_queue", QString::number(w.webhookQueue)},
        {"webhook_slots", QString::number(w.webhookSlots)},
        {"webhook_timeout_ms", QString::number(w.webhookTimeoutMs)},
        {"; commands from the page waiting for the console (503 beyond)", {}},
        {"max_pending_commands", QString::number(w.maxPendingCommands)},
    };
    QString out;
    for (const auto& [key, value] : keys)
        out += value.isNull() ? QLatin1String(key) + QLatin1Char('\n')
                              : QStringLiteral(";%1 = %2\n").arg(QLatin1String(key), value);
    return out;
}

const char* driverName(DbEngine e)
{
    // Sqlite, and any value outside the two cases, is written as "sqlite".
    switch (e) {
    case DbEngine::Odbc: return "odbc";
    case DbEngine::Postgres: return "postgres";
    case DbEngine::Sqlite: break;
    }
    return "sqlite";
}

QString portList(const QStringList& ports)
{
    QStringList out;
    // Each path is quoted on its own and joined with ", ", which load reads back as a list.
    // Example: "/dev/ttyUSB0, /dev/pts/3".
    for (const QString& p : ports)
        out << iniValue(p);
    return out.join(QStringLiteral(", "));
}

} // namespace

namespace {

// The recording keys of [video] and the section [audio].
QString mediaLines(const AppSettings& s)
{
    // Continues the [video] section and opens [audio]; iniLines places this text at the %9 of its
    // second block.
    return QStringLiteral(
               "; where the picture wall records (empty: the folder video in this folder)\n"
               "record_root = %1\n"
               "; true: voice talks are recorded as G.711 files under record_root/talk/<date>/,\n"
               "; each file stopping at talk_record_max_kb kilobytes\n"
               "talk_record = %2\n"
               "talk_record_max_kb = %3\n"
               "\n"
               "[audio]\n"
               "; the sound server's source and sink of voice talks (pactl list short sources|sinks\n"
               "; names them; empty: the sound server's defaults)\n"
               "capture_device = %4\n"
               "playback_device = %5\n")
        .arg(iniValue(s.recordRoot), QLatin1String(s.talkRecord ? "true" : "false"), QString::number(s.talkRecordMaxKb),
             iniValue(s.captureDevice), iniValue(s.playbackDevice));
}

QString iniLines(const AppSettings& s)
{
    const DbSettings& db = s.db;
    const QString& dataDir = s.dataDir;
    // Inside dataDir the path is written relative to it. Example: dataDir /d and /d/torvel.db give
    // "torvel.db", while /other/x.db gives a path starting with ".." and so stays absolute.
    QString sqlite = db.sqlitePath.isEmpty() ? QStringLiteral("torvel.db") : db.sqlitePath;
    if (!dataDir.isEmpty() && QFileInfo(sqlite).isAbsolute()) {
        const QString rel = QDir(dataDir).relativeFilePath(sqlite);
        if (!rel.startsWith(QLatin1String("..")))
            sqlite = rel;
    }
    // The placeholders are numbered by argument position, not by text order: bind_address is the
    // ninth argument and fills %9, and connect_timeout is the tenth and fills %10, which comes
    // earlier in the text. All placeholders are replaced in one pass, so a '%' inside a value is
    // not taken as one.
    return QStringLiteral(
               "; Torvel settings. Paths are relative to this folder.\n"
               "\n"
               "[database]\n"
               "; sqlite | odbc | postgres\n"
               "driver = %1\n"
               "sqlite_path = %2\n"
               "; ODBC data source name (unixODBC, odbc.ini)\n"
               "odbc_dsn = %3\n"
               "pg_host = %4\n"
               "pg_port = %5\n"
               "pg_database = %6\n"
               "pg_user = %7\n"
               "; a file holding the PostgreSQL password on its first line (keep it owner-only)\n"
               "pg_password_file = %8\n"
               "; seconds an attempt to reach the database server may take (PostgreSQL, ODBC)\n"
               "connect_timeout = %10\n"
               "\n"
               "[network]\n"
               "; the address UDP 1550 is bound on\n"
               "bind_address = %9\n")
               .arg(QLatin1String(driverName(db.engine)), iniValue(sqlite), iniValue(db.odbcDsn), iniValue(db.pgHost),
                    QString::number(db.pgPort), iniValue(db.pgDatabase), iniValue(db.pgUser),
                    iniValue(db.pgPasswordFile), iniValue(s.bindAddress), QString::number(db.connectTimeoutSec))
        + QStringLiteral(
               "controller_port = %1\n"
               "agent_port = %2\n"
               "; hours after which a remote station's unused slot may go to another station\n"
               "station_slot_idle_hours = %6\n"
               "; bytes of the UDP receive buffer asked for (the kernel may grant less: net.core.rmem_max)\n"
               "receive_buffer = %8\n"
               "\n"
               "[video]\n"
               "; default login of the classrooms' video-voice modules\n"
               "module_user = %3\n"
               "module_password = %4\n"
               "; management (ONVIF over HTTP) port of the modules\n"
               "module_port = %5\n"
               "%9"
               "\n"
               "[serial]\n"
               "; serial ports offered beside those the system lists, as device paths separated\n"
               "; by commas (a pseudo-terminal or a fixed link name such as /dev/serial/by-id/...)\n"
               "ports = %7\n")
               .arg(QString::number(s.controllerPort), QString::number(s.agentPort), iniValue(s.moduleUser),
                    iniValue(s.modulePassword), QString::number(s.moduleManagementPort), QString::number(s.stationSlotIdleHours),
                    portList(s.serialPorts), QString::number(s.receiveBufferBytes), mediaLines(s))
        + QStringLiteral(
               "\n"
               "[web]\n"
               "; the web status page, /metrics and the alert webhooks (true to start them)\n"
               "enabled = %1\n"
               "; address and TCP port the web server listens on\n"
               "address = %2\n"
               "port = %3\n"
               "; HTTPS when both are set: PEM certificate (chain) and its private key\n"
               "cert_file = %4\n"
               "key_file = %5\n"
               "; the bearer token Prometheus sends for /metrics (empty: /metrics is refused)\n"
               "metrics_token = %6\n"
               "; alert webhooks: URLs separated by commas, and the key of their HMAC-SHA256 signature\n"
               "; (at least 16 bytes when URLs are set, or the web side does not start)\n"
               "webhook_urls = %7\n"
               "webhook_secret = %8\n"
               "; what the page may command: off (nothing), acknowledge (alarms only) or all (the\n"
               "; administrator everything, the operator everything but a group's 全关)\n"
               "commands = %9\n")
               .arg(QLatin1String(s.web.enabled ? "true" : "false"), iniValue(s.web.address), QString::number(s.web.port),
                    iniValue(s.web.certFile), iniValue(s.web.keyFile), iniValue(s.web.metricsToken),
                    portList(s.web.webhookUrls), iniValue(s.web.webhookSecret),
                    QLatin1String(WebSettings::commandsText(s.web.commands)))
        + webBoundLines(s.web)
        + QStringLiteral(
               "\n"
               "[standby]\n"
               "; several consoles on one PostgreSQL database: the active one holds the lease, the others\n"
               "; stand by. The name this console holds it under (empty: the host name)\n"
               "name = %1\n"
               "; the controllers' server IP (a.b.c.d/prefix) and the interface this console adds it to\n"
               "; while active, where keepalived does not move it (empty: it does not)\n"
               "server_address = %2\n"
               "interface = %3\n")
               .arg(iniValue(s.standby.name == QSysInfo::machineHostName() ? QString() : s.standby.name),
                    iniValue(s.standby.serverAddress), iniValue(s.standby.interface));
}

} // namespace

WebSettings::Commands WebSettings::commandsFromText(const QString& text, bool* ok)
{
    // Trimmed and compared in lower case; ok may be null. Example: " ALL " gives All.
    const QString t = text.trimmed().toLower();
    if (ok)
        *ok = true;
    if (t == QLatin1String("all"))
        return Commands::All;
    if (t == QLatin1String("acknowledge"))
        return Commands::Acknowledge;
    // Empty text counts as a valid "off".
    if (ok && !t.isEmpty() && t != QLatin1String("off"))
        *ok = false;   // unknown: the page commands nothing
    return Commands::Off;
}

const char* WebSettings::commandsText(Commands c)
{
    // The inverse of commandsFromText, so each value survives a save and a load.
    switch (c) {
    case Commands::All: return "all";
    case Commands::Acknowledge: return "acknowledge";
    case Commands::Off: break;
    }
    return "off";
}

QString WebSettings::problem() const
{
    // Counts UTF-8 bytes, not characters, so eight Chinese characters count as 24 bytes. The
    // secret is only required once webhook URLs are set, and an empty result means no problem.
    if (!webhookUrls.isEmpty() && webhookSecret.toUtf8().size() < kMinWebhookSecretBytes)
        return QStringLiteral("webhook_secret 至少需要 %1 字节 (设置了 webhook_urls)").arg(kMinWebhookSecretBytes);
    return {};
}

QString AppSettings::iniText() const
{
    QString text = iniLines(*this);
    // Example: "odbc_dsn = \n" becomes "odbc_dsn =\n". The commented bound lines always carry
    // numbers and are unaffected.
    return text.replace(QStringLiteral(" = \n"), QStringLiteral(" =\n"));   // no blank after an empty value
}

// A default-constructed value has an empty dataDir, so the SQLite path is written as it stands,
// without being made relative.
QString AppSettings::defaultIniText() { return AppSettings().iniText(); }

} // namespace torvel
