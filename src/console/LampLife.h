#pragma once
// Projector lamp life as the window shows it: a classroom's lamp is due by live::lampDue
// (link/LiveRules.h: used time reached the lifetime, in minutes; a lifetime of 0 is never
// due). The link tells when a lamp becomes due and writes its log record.

#include "console/ClassroomRender.h"

#include <QList>
#include <QString>

namespace torvel {
class ClassroomStateWriter;
}

namespace torvel::console {

bool lampDue(const KongzhiRecord& r);

struct LampDueClassroom {
    QString name, ctlIp;
    qint64 usedMinutes = 0, lifetimeMinutes = 0;
    static LampDueClassroom of(const KongzhiRecord& r);
};

// The tooltip of a due projector cell: used and lifetime in hours.
QString lampToolTip(const LampDueClassroom& c);
// The list of the menu entry: one line per classroom, or a line saying there is none.
QString lampDueListText(const QList<LampDueClassroom>& due);

// Every classroom whose lamp is due, by controller address, from the live state.
QList<LampDueClassroom> lampDueClassrooms(ClassroomStateWriter& state);

} // namespace torvel::console
