#include "projector/SerialPorts.h"

#include "data/Settings.h"

#include <QSerialPortInfo>

namespace torvel::projector {

QList<SerialPortEntry> listSerialPorts(const QStringList& extraPaths)
{
    // The ports set in torvel.ini come first: they are the ones this console writes through,
    // so the lists open on them rather than on whatever the system lists first (ttyS0).
    QList<SerialPortEntry> out;
    QStringList seen;
    for (const QString& path : extraPaths) {
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen << path;
        out << SerialPortEntry{path, path};
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (seen.contains(info.systemLocation()))
            continue;
        seen << info.systemLocation();
        out << SerialPortEntry{info.portName(), info.systemLocation()};
    }
    return out;
}

QList<SerialPortEntry> listSerialPorts() { return listSerialPorts(appSettings().serialPorts); }

} // namespace torvel::projector
