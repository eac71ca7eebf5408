#pragma once
// torvel --init: creates a data directory with everything the console needs.

#include "data/Settings.h"

#include <QList>
#include <QPair>
#include <QString>

namespace torvel {

struct InitOptions {
    QString dataDir;
    QString adminPassword;   // the password of the administrator "tr"
    // The settings written into DIR/torvel.ini; empty dataDir: the defaults for DIR
    // (SQLite in DIR).
    AppSettings settings;
};

// The settings --init writes: the defaults, or those of iniFile when given, with the
// database options ("driver", "pg_host", ... as in torvel.ini) over them. A relative
// password file is taken from the current directory. False with a reason for a wrong value.
bool initSettings(const QString& dataDir, const QString& iniFile, const QList<QPair<QString, QString>>& database,
                  AppSettings* out, QString* error);

// Creates DIR (owner-only) with torvel.ini (owner-only: it holds the module password), the
// tables of the main database and the administrator account, TR.db, data.db and the folders
// "日志" and "Template". The main database is a file in DIR or the server the settings name;
// a server database that already holds the tables is refused. Refuses an existing DIR and
// leaves nothing behind on failure. False with a reason.
bool createDataDir(const InitOptions& options, QString* error);

// The command: reads the administrator password (twice from a terminal, once from a pipe),
// then createDataDir. Returns the process exit code.
int initDataDir(const QString& dataDir, const AppSettings& settings);

} // namespace torvel
