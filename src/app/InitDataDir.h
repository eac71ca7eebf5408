#pragma once
// torvel --init: creates a data directory with everything the console needs.

#include <QString>

namespace torvel {

struct InitOptions {
    QString dataDir;
    QString adminPassword;   // the password of the administrator "tr"
};

// Creates DIR with torvel.ini, the main database (full schema), TR.db, data.db, the folders
// "日志" and "Template", and the administrator account. Refuses an existing DIR.
// False with a reason on failure.
bool createDataDir(const InitOptions& options, QString* error);

// The command: reads the administrator password (twice from a terminal, once from a pipe),
// then createDataDir. Returns the process exit code.
int initDataDir(const QString& dataDir);

} // namespace torvel
