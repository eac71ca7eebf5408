#pragma once
// The serial ports a writer can choose from: those the system lists, then the device
// paths set in torvel.ini (pseudo-terminals are not listed by the system). A port is
// always chosen by its device path.

#include <QList>
#include <QString>
#include <QStringList>

namespace torvel::projector {

struct SerialPortEntry {
    QString name;   // shown in the list
    QString path;   // what is opened
};

// The system's ports (QSerialPortInfo) followed by `extraPaths`, without repeats.
QList<SerialPortEntry> listSerialPorts(const QStringList& extraPaths);
// The same with the paths of the run's settings.
QList<SerialPortEntry> listSerialPorts();

} // namespace torvel::projector
