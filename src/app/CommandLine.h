#pragma once
// The console's command line: torvel [--data-dir DIR], torvel --init [...], --check, --lease-status,
// --help, --version.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace torvel {

struct CommandLine {
    enum class Action { Run, Init, Check, LeaseStatus, VrrpNotify, Help, Version, Error };
    Action action = Action::Run;
    QString dataDir;        // empty: the default data directory
    QString iniFile;        // --init --ini FILE: database (and other) settings prepared beforehand
    // --init's database options as settings keys and values ("driver", "pg_host", ...), in order.
    QList<QPair<QString, QString>> database;
    // --vrrp-notify: what keepalived appends to a notify script (TYPE NAME STATE [PRIORITY]).
    QStringList notify;
    QString error;          // Action::Error: what was wrong
};

// arguments: the program's arguments without the program name.
CommandLine parseCommandLine(const QStringList& arguments);

QString helpText(const QString& defaultDataDir);   // --help, GNU style
QString versionText();                             // --version
QString shortUsage();                              // after a wrong option

} // namespace torvel
