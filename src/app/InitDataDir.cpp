/*
 * Sets up a new data directory for the console. initDataDir reads the administrator password from
 * standard input and hands it to createDataDir, which makes the owner-only folder and then calls
 * fillDataDir. fillDataDir writes torvel.ini, creates the main database's tables, inserts the "tr"
 * administrator row and creates the two store files. initSettings builds the AppSettings for
 * torvel.ini from an optional prepared file plus key/value database options, and rejects unknown
 * keys or values. Each step reports failure as false plus an optional reason, and createDataDir
 * removes the whole folder when a later step fails.
 */
#include "app/InitDataDir.h"

#include "admin/Passwords.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "data/Stores.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace torvel {

namespace {

// Shared failure path: it stores the reason only when the caller gave a place for it, and it
// always returns false, so callers can write `return fail(...)`.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// True when the database already holds the console's tables.
bool holdsSchema(Database& db)
{
    QSqlQuery q(db.connection());
    // The answer is whether the query runs, not the count it returns: exec fails when the KONGZHI
    // table does not exist, so an empty database gives false.
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM KONGZHI"));
}

// Names the main database for messages, and SQLite falls through to its file path. For example,
// Postgres with database "tv", host "db" and port 5432 gives "PostgreSQL database tv on db:5432":
// the first arg fills %1 and %2, the second fills %3.
QString describe(const DbSettings& db)
{
    switch (db.engine) {
    case DbEngine::Postgres:
        return QStringLiteral("PostgreSQL database %1 on %2:%3").arg(db.pgDatabase, db.pgHost).arg(db.pgPort);
    case DbEngine::Odbc:
        return QStringLiteral("ODBC data source %1").arg(db.odbcDsn);
    case DbEngine::Sqlite:
        break;
    }
    return db.sqlitePath;
}

bool fillDataDir(const InitOptions& o, QString* error)
{
    QDir dir(o.dataDir);
    // mkpath also succeeds when the folder already exists, so only a real creation failure stops
    // here.
    if (!dir.mkpath(QStringLiteral("日志")) || !dir.mkpath(QStringLiteral("Template")))
        return fail(error, QStringLiteral("cannot create folders in %1").arg(o.dataDir));

    AppSettings wanted = o.settings;
    // An empty dataDir in the passed settings marks them as unset, so the settings are loaded for
    // the new directory instead.
    if (wanted.dataDir.isEmpty())
        wanted = AppSettings::load(o.dataDir);
    wanted.dataDir = o.dataDir;
    // Owner-only from the start: the file holds the module password.
    QFile ini(dir.filePath(QStringLiteral("torvel.ini")));
    // NewOnly makes open fail if torvel.ini already exists, and the permission argument creates
    // the file owner read/write only. A failed write or flush also counts as failure.
    if (!ini.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || ini.write(wanted.iniText().toUtf8()) < 0 || !ini.flush())
        return fail(error, QStringLiteral("cannot write %1").arg(ini.fileName()));
    ini.close();

    // The settings are read back from the file just written, so the database opened below is the
    // one the file names.
    const AppSettings settings = AppSettings::load(o.dataDir);
    Database db(QStringLiteral("torvel-init"));
    QString why;
    if (!db.OpenMainDatabase(settings.db, &why))
        return fail(error, QStringLiteral("main database: %1").arg(why));
    // A database that already has the tables is refused before anything is made in it, and
    // createDataDir then removes the folder.
    if (holdsSchema(db))
        return fail(error, QStringLiteral("the %1 already holds the console's tables; nothing changed")
                               .arg(describe(settings.db)));
    if (!db.createSchema(&why))
        return fail(error, QStringLiteral("main database: %1").arg(why));
    // From here on, database errors are captured into why, so a failed insert can be reported with
    // its reason.
    db.setErrorReporter([&why](const QString& text) { why = text; });
    // The administrator row stores passwords::hash of the given password. For a server database,
    // the tables just made stay after the folder is removed, which is why the message asks to
    // empty it before retrying.
    if (!db.ExecuteStatement(QStringLiteral("insert into user_tab (id, quanxian, password) values (?, ?, ?)"),
                             {QStringLiteral("tr"), QStringLiteral("管理员"), passwords::hash(o.adminPassword)}))
        return fail(error, QStringLiteral("administrator account (the tables of the %1 are made; empty it "
                                          "before trying again): %2")
                               .arg(describe(settings.db), why));
    db.close();

    // The store files are created only after the main database is closed, and the message on
    // failure names the file.
    for (const char* store : {kApplicationStoreFile, kModelLibraryFile})
        if (!createStoreFile(dir.filePath(QLatin1String(store)), &why))
            return fail(error, QStringLiteral("%1: %2").arg(QLatin1String(store), why));
    return true;
}

// One line from standard input without echo when it is a terminal.
bool readSecretLine(const char* prompt, std::string* out)
{
    // Without a terminal (for example a pipe) there is no prompt and echo is left alone. With one,
    // echo is switched off for the read and restored afterwards, and a newline is printed because
    // the typed Enter was not shown.
    const bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool ok = bool(std::getline(std::cin, *out));
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fputs("\n", stderr);
    }
    // A trailing carriage return is dropped, so a password piped from a CRLF file matches the one
    // typed at a terminal.
    if (!out->empty() && out->back() == '\r')
        out->pop_back();
    // False on end of input or a read error, e.g. an empty pipe.
    return ok;
}

} // namespace

bool initSettings(const QString& dataDir, const QString& iniFile, const QList<QPair<QString, QString>>& database,
                  AppSettings* out, QString* error)
{
    if (!iniFile.isEmpty() && !QFileInfo(iniFile).isReadable())
        return fail(error, QStringLiteral("cannot read %1").arg(iniFile));
    // Without a prepared file: the defaults (never a file already in DIR: --init refuses DIR).
    AppSettings s = iniFile.isEmpty() ? AppSettings() : AppSettings::load(dataDir, QFileInfo(iniFile).absoluteFilePath());
    s.dataDir = dataDir;
    // An empty SQLite path becomes torvel.db inside the data directory, whatever engine is chosen
    // below.
    if (s.db.sqlitePath.isEmpty())
        s.db.sqlitePath = QDir(dataDir).filePath(QStringLiteral("torvel.db"));
    // Options are applied in list order, so a repeated key keeps its last value, and the first bad
    // entry stops with a reason.
    for (const auto& [key, value] : database) {
        if (key == QLatin1String("driver")) {
            // Matching ignores case and surrounding spaces, e.g. " Postgres " selects
            // DbEngine::Postgres.
            const QString d = value.trimmed().toLower();
            if (d == QLatin1String("sqlite"))
                s.db.engine = DbEngine::Sqlite;
            else if (d == QLatin1String("postgres"))
                s.db.engine = DbEngine::Postgres;
            else if (d == QLatin1String("odbc"))
                s.db.engine = DbEngine::Odbc;
            else
                return fail(error, QStringLiteral("unknown database driver '%1' (sqlite, postgres or odbc)").arg(value));
        } else if (key == QLatin1String("pg_port")) {
            bool ok = false;
            const int port = value.toInt(&ok);
            // toInt fails on text such as "54a", and the range check rejects values such as 0 or
            // 70000.
            if (!ok || port < 1 || port > 65535)
                return fail(error, QStringLiteral("'%1' is no port number").arg(value));
            s.db.pgPort = port;
        } else if (key == QLatin1String("pg_host")) {
            s.db.pgHost = value;
        } else if (key == QLatin1String("pg_database")) {
            s.db.pgDatabase = value;
        } else if (key == QLatin1String("pg_user")) {
            s.db.pgUser = value;
        } else if (key == QLatin1String("pg_password_file")) {
            // A relative path is resolved against the current working directory at this point, and
            // an empty value clears the setting.
            s.db.pgPasswordFile = value.isEmpty() ? QString() : QFileInfo(value).absoluteFilePath();
        } else if (key == QLatin1String("odbc_dsn")) {
            s.db.odbcDsn = value;
        } else {
            return fail(error, QStringLiteral("unknown database setting '%1'").arg(key));
        }
    }
    *out = s;
    return true;
}

bool createDataDir(const InitOptions& o, QString* error)
{
    // Any existing path, file or folder, is refused, so the cleanup below only ever removes a
    // folder this call created.
    if (QFileInfo::exists(o.dataDir))
        return fail(error, QStringLiteral("%1 already exists; nothing changed").arg(o.dataDir));
    if (o.adminPassword.isEmpty())
        return fail(error, QStringLiteral("the administrator password must not be empty"));
    const QFileInfo info(o.dataDir);
    // Parent folders get the default permissions; only the data directory itself is made 0700.
    if (!QDir().mkpath(info.absolutePath()))
        return fail(error, QStringLiteral("cannot create %1").arg(info.absolutePath()));
    // Owner-only: the folder holds the settings with the module password and the databases.
    if (::mkdir(QFile::encodeName(o.dataDir).constData(), 0700) != 0 || ::chmod(QFile::encodeName(o.dataDir).constData(), 0700) != 0)
        return fail(error, QStringLiteral("cannot create %1: %2").arg(o.dataDir, QString::fromLocal8Bit(std::strerror(errno))));
    // fillDataDir fills in error itself, so this path only has to clean up.
    if (!fillDataDir(o, error)) {
        // The folder is ours from a moment ago: leave nothing half made.
        QDir(o.dataDir).removeRecursively();
        return false;
    }
    return true;
}

// Returns 0 on success and 1 on any refusal, after printing the reason to stderr.
int initDataDir(const QString& dataDir, const AppSettings& settings)
{
    if (QFileInfo::exists(dataDir)) {
        std::fprintf(stderr, "torvel: %s already exists; nothing changed\n", qPrintable(dataDir));
        return 1;
    }
    std::string first;
    if (!readSecretLine("Password for the administrator \"tr\": ", &first)) {
        std::fprintf(stderr, "torvel: no password given\n");
        return 1;
    }
    // The password is asked for twice only on a terminal; piped input is read once.
    if (isatty(STDIN_FILENO)) {
        std::string second;
        if (!readSecretLine("Repeat the password: ", &second) || second != first) {
            std::fprintf(stderr, "torvel: the passwords differ; nothing changed\n");
            return 1;
        }
    }
    InitOptions o;
    o.dataDir = dataDir;
    o.adminPassword = QString::fromStdString(first);
    o.settings = settings;
    QString error;
    if (!createDataDir(o, &error)) {
        std::fprintf(stderr, "torvel: %s\n", error.toUtf8().constData());
        return 1;
    }
    // The summary reloads the written settings, so it names the database actually configured.
    std::fprintf(stderr, "torvel: created %s (administrator \"tr\", database: %s)\n", qPrintable(dataDir),
                 qPrintable(describe(AppSettings::load(dataDir).db)));
    return 0;
}

} // namespace torvel
