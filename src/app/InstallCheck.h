#pragma once
// torvel --check: what this installation can and cannot do. Each item says whether what
// the console uses is there and, when it is not, which Debian package brings it.

#include <QList>
#include <QString>
#include <QStringList>

namespace torvel {

struct CheckItem {
    enum class State {
        Ok,        // there
        Missing,   // used by this installation and not there: the check fails
        Note,      // not there, but only needed for what this installation does not use (or
                   // not before the operator's session: sound server, plugged devices)
    };
    QString section;   // "GStreamer elements", "Qt SQL drivers", ...
    QString name;
    State state = State::Ok;
    QString detail;    // what it is for, or what was found
    QString package;   // the Debian package that brings it ("" when none applies)
};

struct CheckReport {
    QList<CheckItem> items;
    bool ok() const;                  // nothing used is missing
    QStringList missingPackages() const;
    QString text() const;             // the listing printed by --check
};

// Runs every check for the data directory `dataDir` (which need not exist yet). Needs a
// QGuiApplication for the font check.
CheckReport checkInstallation(const QString& dataDir);

// The parts, for tests.
QList<CheckItem> checkGstElements();
QList<CheckItem> checkSqlDrivers(const QString& dataDir);
// PostgreSQL: whether the change triggers are there or this role may make them.
QList<CheckItem> checkChangeNotification(const QString& dataDir);
QList<CheckItem> checkCjkFont();
QList<CheckItem> checkAudio(const QString& dataDir);
QList<CheckItem> checkSerialPorts(const QString& dataDir);
QList<CheckItem> checkDataDir(const QString& dataDir);
// With the web side enabled: whether its settings hold (a webhook secret long enough).
QList<CheckItem> checkWebSettings(const QString& dataDir);

} // namespace torvel
