#pragma once
// The classroom state the link keeps in the database: the sender's KONGZHI row, the
// connection mark, the columns of a report, the alarm state, the card holder, the swipe
// records, the link watchdog and the projector minutes, and each controller's generation
// in ZKKIND. Every statement the link writes is here, one function each.

#include "link/ReportDecoder.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace torvel {

// The sender's KONGZHI row as the handlers read it.
struct SenderRow {
    bool found = false;
    bool failed = false;         // the lookup itself failed (already reported)
    QString name, computerIp, kaiji, socketNo, yinmu, tou, yichang, lianjie;
    // The stored values of the columns a report writes, by link::Field.
    std::array<QString, link::FieldCount> fields;
};

// KONGZHI rows by controller address: from <= ctl_ip < to, a null bound being open. The
// range without a lower bound also holds the rows without an address.
struct AddressRange {
    QString from, to;
    // The condition on `column`, with its values appended to `values`.
    QString condition(const QString& column, QVariantList* values) const;
};

// The generation text ("10版本", "09版本", or whatever is stored) of the controller at ip;
// a null text when it has no ZKKIND row or the lookup failed.
QString controllerVersion(const QString& ip);
// Every controller's generation, by IPADDR (the first row of an address counts).
std::optional<QHash<QString, QString>> controllerVersions(const AddressRange& range = {});

class ClassroomStateWriter {
public:
    SenderRow readClassroom(const QString& ip);
    // The sender is heard: lianjie 90, jiankong 0. `before` is its row as read just before.
    bool markLinked(const QString& ip, const SenderRow* before = nullptr);
    // All columns of one report in one keyed statement; columns not set keep their value.
    void writeReport(const QString& ip, const link::FieldSet& fields, const SenderRow* before = nullptr);
    // The alarm state (Yichang) of a classroom.
    bool writeAlarmState(const QString& ip, const QString& state, const SenderRow* before = nullptr);
    QString alarmState(const QString& ip, bool* ok);
    // The teacher whose card powered the classroom on.
    void writeCardHolder(const QString& ip, const QString& teacher);
    // One card swipe record (shuaka).
    void recordSwipe(const QString& card, const QString& time, const QString& room);
    // The name of the teacher of a registered card (the last matching row); nothing for
    // an unregistered card.
    std::optional<QString> cardHolder(const QString& card);

    // The watchdog: every heard count goes up one, a controller silent for 91 ticks is
    // unlinked. Returns every controller address, to be queried; nothing on failure.
    // With a range, only the rows of that range.
    std::optional<QStringList> ageLinks(const AddressRange& range = {});
    // Ranges that cut KONGZHI into parts of about `rows` addresses each, in address order,
    // together covering every row (one open range for a table of `rows` or fewer).
    std::optional<QList<AddressRange>> addressRanges(int rows);
    // One minute more for every classroom whose projector is on; the first pass after
    // start-up that meets one counts nothing.
    void countProjectorMinutes();

    // Writes of one burst of datagrams in one transaction (SQLite only; see ControllerLink).
    void beginBurst();
    void endBurst();
    bool inBurst() const { return m_burst; }

    // Addresses whose rows this writer changed in what the list shows, since the last take.
    QSet<QString> takeWritten() { return std::exchange(m_written, {}); }
    void noteWritten(const QString& ip)
    {
        m_written.insert(ip);
        if (m_writeListener)
            m_writeListener(ip);
    }
    // A second reader of the same marks (the web status page), told of each as it is made.
    void setWriteListener(std::function<void(const QString& ip)> listener) { m_writeListener = std::move(listener); }

private:
    QSet<QString> m_written;
    std::function<void(const QString&)> m_writeListener;
    bool m_burst = false;
    bool m_projectorMinuteStarted = false;
};

} // namespace torvel
