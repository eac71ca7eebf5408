#include "data/Settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace torvel {

namespace {
AppSettings& current()
{
    static AppSettings s;
    return s;
}
} // namespace

const AppSettings& appSettings() { return current(); }
void setAppSettings(const AppSettings& settings) { current() = settings; }

QString AppSettings::filePath(const QString& name) const { return QDir(dataDir).filePath(name); }

QString AppSettings::defaultDataDir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/torvel");
}

AppSettings AppSettings::load(const QString& dataDir)
{
    AppSettings s;
    s.dataDir = dataDir;
    s.db.sqlitePath = QDir(dataDir).filePath(QStringLiteral("torvel.db"));
    QSettings ini(QDir(dataDir).filePath(QStringLiteral("torvel.ini")), QSettings::IniFormat);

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
        s.db.pgPasswordFile = QDir(dataDir).absoluteFilePath(pwFile);

    s.bindAddress = ini.value(QStringLiteral("network/bind_address"), s.bindAddress).toString();
    s.controllerPort = quint16(ini.value(QStringLiteral("network/controller_port"), s.controllerPort).toUInt());
    s.agentPort = quint16(ini.value(QStringLiteral("network/agent_port"), s.agentPort).toUInt());

    s.moduleUser = ini.value(QStringLiteral("video/module_user"), s.moduleUser).toString();
    s.modulePassword = ini.value(QStringLiteral("video/module_password"), s.modulePassword).toString();
    s.moduleManagementPort = quint16(ini.value(QStringLiteral("video/module_port"), s.moduleManagementPort).toUInt());
    return s;
}

QString AppSettings::defaultIniText()
{
    return QStringLiteral(
        "; Torvel settings. Paths are relative to this folder.\n"
        "\n"
        "[database]\n"
        "; sqlite | odbc | postgres\n"
        "driver = sqlite\n"
        "sqlite_path = torvel.db\n"
        "; ODBC data source name (unixODBC, odbc.ini)\n"
        "odbc_dsn = QMTR\n"
        "pg_host = 127.0.0.1\n"
        "pg_port = 5432\n"
        "pg_database = torvel\n"
        "pg_user = torvel\n"
        "; a file holding the PostgreSQL password on its first line (keep it owner-only)\n"
        "pg_password_file =\n"
        "\n"
        "[network]\n"
        "; the address UDP 1550 is bound on\n"
        "bind_address = 0.0.0.0\n"
        "controller_port = 1550\n"
        "agent_port = 3330\n"
        "\n"
        "[video]\n"
        "; default login of the classrooms' video-voice modules\n"
        "module_user = admin\n"
        "module_password = 80613\n"
        "; management (ONVIF over HTTP) port of the modules\n"
        "module_port = 80\n");
}

} // namespace torvel
