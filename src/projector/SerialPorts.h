#pragma once
// The serial ports a writer can choose from: the device paths set in torvel.ini first
// (pseudo-terminals are not listed by the system), then those the system lists. A port is
// always chosen by its device path.

#include <QList>
#include <QString>
#include <QStringList>

namespace torvel::projector {

struct SerialPortEntry {
    QString name;   // shown in the list
    QString path;   // what is opened
};

// `extraPaths` followed by the system's ports (QSerialPortInfo), without repeats.
QList<SerialPortEntry> listSerialPorts(const QStringList& extraPaths);
// The same with the paths of the run's settings.
QList<SerialPortEntry> listSerialPorts();

} // namespace torvel::projector
