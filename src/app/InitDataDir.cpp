#include "app/InitDataDir.h"

#include "admin/Passwords.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "data/Stores.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace torvel {

namespace {

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

bool fillDataDir(const InitOptions& o, QString* error)
{
    QDir dir(o.dataDir);
    if (!dir.mkpath(QStringLiteral("日志")) || !dir.mkpath(QStringLiteral("Template")))
        return fail(error, QStringLiteral("cannot create folders in %1").arg(o.dataDir));

    QFile ini(dir.filePath(QStringLiteral("torvel.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::NewOnly) || ini.write(AppSettings::defaultIniText().toUtf8()) < 0)
        return fail(error, QStringLiteral("cannot write %1").arg(ini.fileName()));
    ini.close();

    const AppSettings settings = AppSettings::load(o.dataDir);
    Database db(QStringLiteral("torvel-init"));
    QString why;
    if (!db.OpenMainDatabase(settings.db, &why) || !db.createSchema(&why))
        return fail(error, QStringLiteral("main database: %1").arg(why));
    db.setErrorReporter([&why](const QString& text) { why = text; });
    if (!db.ExecuteStatement(QStringLiteral("insert into user_tab (id, quanxian, password) values (?, ?, ?)"),
                             {QStringLiteral("tr"), QStringLiteral("管理员"), passwords::hash(o.adminPassword)}))
        return fail(error, QStringLiteral("administrator account: %1").arg(why));
    db.close();

    for (const char* store : {kApplicationStoreFile, kModelLibraryFile})
        if (!createStoreFile(dir.filePath(QLatin1String(store)), &why))
            return fail(error, QStringLiteral("%1: %2").arg(QLatin1String(store), why));
    return true;
}

// One line from standard input without echo when it is a terminal.
bool readSecretLine(const char* prompt, std::string* out)
{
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
    if (!out->empty() && out->back() == '\r')
        out->pop_back();
    return ok;
}

} // namespace

bool createDataDir(const InitOptions& o, QString* error)
{
    if (QFileInfo::exists(o.dataDir))
        return fail(error, QStringLiteral("%1 already exists; nothing changed").arg(o.dataDir));
    if (o.adminPassword.isEmpty())
        return fail(error, QStringLiteral("the administrator password must not be empty"));
    if (!QDir().mkpath(o.dataDir))
        return fail(error, QStringLiteral("cannot create %1").arg(o.dataDir));
    if (!fillDataDir(o, error)) {
        // The folder is ours from a moment ago: leave nothing half made.
        QDir(o.dataDir).removeRecursively();
        return false;
    }
    return true;
}

int initDataDir(const QString& dataDir)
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
    QString error;
    if (!createDataDir(o, &error)) {
        std::fprintf(stderr, "torvel: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::fprintf(stderr, "torvel: created %s (administrator \"tr\")\n", qPrintable(dataDir));
    return 0;
}

} // namespace torvel
