#pragma once
// Projector lamp life: a classroom's lamp is due when its used projector time (KONGZHI
// shijian, minutes) has reached its lifetime (shouming, minutes). A lifetime of 0 means
// "not set" and is never due. Setting a longer lifetime or clearing the used time ends it.

#include "console/ClassroomRender.h"

#include <QList>
#include <QSet>
#include <QString>
#include <vector>

namespace torvel::console {

bool lampDue(qint64 usedMinutes, qint64 lifetimeMinutes);
bool lampDue(const KongzhiRecord& r);

struct LampDueClassroom {
    QString name, ctlIp;
    qint64 usedMinutes = 0, lifetimeMinutes = 0;
    static LampDueClassroom of(const KongzhiRecord& r);
};

// The tooltip of a due projector cell: used and lifetime in hours.
QString lampToolTip(const LampDueClassroom& c);
// The operation-log text written once when a classroom's lamp becomes due.
QString lampDueLogText(const LampDueClassroom& c);
// The list of the menu entry: one line per classroom, or a line saying there is none.
QString lampDueListText(const QList<LampDueClassroom>& due);

// Every classroom whose lamp is due, by controller address.
QList<LampDueClassroom> lampDueClassrooms(Database& db);

// Which classrooms have a due lamp, across list refreshes: feed every KONGZHI record of a
// refresh, then finish() gives those that became due since the previous refresh (each once
// until its lamp stops being due).
class LampWatch {
public:
    void observe(const KongzhiRecord& r);
    QList<LampDueClassroom> finish();
    // Between whole refreshes: the rows of one controller address read again. Gives those
    // that became due (each once until its lamp stops being due).
    QList<LampDueClassroom> update(const QString& ctlIp, const std::vector<KongzhiRecord>& rows);
    bool isDue(const QString& ctlIp) const { return m_due.contains(ctlIp); }

private:
    QSet<QString> m_due, m_seen;
    QList<LampDueClassroom> m_new;
};

} // namespace torvel::console
