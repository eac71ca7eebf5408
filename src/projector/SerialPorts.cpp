#include "projector/SerialPorts.h"

#include "data/Settings.h"

#include <QSerialPortInfo>

namespace torvel::projector {

QList<SerialPortEntry> listSerialPorts(const QStringList& extraPaths)
{
    QList<SerialPortEntry> out;
    QStringList seen;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (seen.contains(info.systemLocation()))
            continue;
        seen << info.systemLocation();
        out << SerialPortEntry{info.portName(), info.systemLocation()};
    }
    for (const QString& path : extraPaths) {
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen << path;
        out << SerialPortEntry{path, path};
    }
    return out;
}

QList<SerialPortEntry> listSerialPorts() { return listSerialPorts(appSettings().serialPorts); }

} // namespace torvel::projector
