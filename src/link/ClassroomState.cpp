#include "link/ClassroomState.h"

#include "data/Database.h"

namespace torvel {

using namespace link;

namespace {
// The handlers' columns, then lianjie and the columns a report writes (to tell whether a
// write changes what the list shows).
const QString& selectRowSql()
{
    static const QString sql = [] {
        QString s = QStringLiteral("select name, computer_ip, kaiji, socket_no, yinmu, tou, Yichang, lianjie");
        for (int i = 0; i < FieldCount; ++i)
            s += QStringLiteral(", ") + QLatin1String(fieldColumn(Field(i)));
        return s + QStringLiteral(" from KONGZHI where ctl_ip = ?");
    }();
    return sql;
}
constexpr int kFirstFieldColumn = 8;
const QString kMarkLinked = QStringLiteral("update KONGZHI set lianjie = '90', jiankong = '0' where ctl_ip = ?");
const QString kSelectVersion = QStringLiteral("select ZKKIND from ZKKIND where IPADDR = ?");

const QString& reportUpdateSql()
{
    static const QString sql = [] {
        QString s = QStringLiteral("update KONGZHI set ");
        for (int i = 0; i < FieldCount; ++i) {
            if (i)
                s += QStringLiteral(", ");
            s += QString::fromLatin1("%1 = coalesce(?, %1)").arg(QLatin1String(fieldColumn(Field(i))));
        }
        return s + QStringLiteral(" where ctl_ip = ?");
    }();
    return sql;
}

// Every row of a small select, as texts; nothing when the query failed (already reported).
std::optional<QList<QStringList>> readRows(const QString& sql, int columns, const QVariantList& values = {})
{
    Cursor c = Database::main().OpenQuery(sql, values);
    if (!c.ok())
        return std::nullopt;
    QList<QStringList> rows;
    for (; !c.IsEnd(); c.MoveNext()) {
        QStringList row;
        for (int i = 0; i < columns; ++i)
            row << c.GetText(i);
        rows << row;
    }
    return rows;
}

// The watchdog over the whole table in two statements. The counts the console writes
// itself ("0" to "90", and empty or NULL for a row never heard) are aged here by a table of
// texts, so no engine has to turn text into numbers; a row holding anything else (written
// by hand or by an older console) is aged one by one, the way the count is read elsewhere.
const QString& knownCountsList()
{
    static const QString list = [] {
        QStringList texts;
        for (int i = 0; i <= 90; ++i)
            texts << QStringLiteral("'%1'").arg(i);
        return QStringLiteral("('', ") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }();
    return list;
}

const QString& ageCountsSql()
{
    static const QString sql = [] {
        QString s = QStringLiteral("update KONGZHI set jiankong = case when jiankong is null then '1'");
        s += QStringLiteral(" when jiankong = '' then '1'");
        for (int i = 0; i < 90; ++i)
            s += QStringLiteral(" when jiankong = '%1' then '%2'").arg(i).arg(i + 1);
        s += QStringLiteral(" end where (jiankong is null or (jiankong <> '90' and jiankong in ") + knownCountsList()
            + QStringLiteral("))");
        return s;
    }();
    return sql;
}
} // namespace

QString controllerVersion(const QString& ip)
{
    Database& db = Database::main();
    QSqlQuery& q = db.cached(kSelectVersion);
    if (!db.execCached(kSelectVersion, {ip}))
        return QString();
    QString v;
    if (q.next()) {
        v = q.value(0).toString();
        if (v.isNull())
            v = QStringLiteral("");   // a row without a version is not "no row"
    }
    q.finish();
    return v;
}

QString AddressRange::condition(const QString& column, QVariantList* values) const
{
    if (from.isNull() && to.isNull())
        return QStringLiteral("1 = 1");
    if (from.isNull()) {
        *values << to;
        return QStringLiteral("(%1 is null or %1 < ?)").arg(column);
    }
    *values << from;
    if (to.isNull())
        return QStringLiteral("%1 >= ?").arg(column);
    *values << to;
    return QStringLiteral("(%1 >= ? and %1 < ?)").arg(column);
}

std::optional<QHash<QString, QString>> controllerVersions(const AddressRange& range)
{
    QVariantList values;
    const QString where = range.condition(QStringLiteral("IPADDR"), &values);
    const auto kinds = readRows(QStringLiteral("select IPADDR, ZKKIND from ZKKIND where ") + where, 2, values);
    if (!kinds)
        return std::nullopt;
    QHash<QString, QString> versions;
    for (const QStringList& k : *kinds)
        versions.insert(k[0], versions.value(k[0], k[1]));
    return versions;
}

SenderRow ClassroomStateWriter::readClassroom(const QString& ip)
{
    SenderRow row;
    Database& db = Database::main();
    QSqlQuery& q = db.cached(selectRowSql());
    if (!db.execCached(selectRowSql(), {ip})) {
        row.failed = true;
        return row;
    }
    if (q.next()) {
        row.found = true;
        row.name = q.value(0).toString();
        row.computerIp = q.value(1).toString();
        row.kaiji = q.value(2).toString();
        row.socketNo = q.value(3).toString();
        row.yinmu = q.value(4).toString();
        row.tou = q.value(5).toString();
        row.yichang = q.value(6).toString();
        row.lianjie = q.value(7).toString();
        for (int i = 0; i < FieldCount; ++i)
            row.fields[size_t(i)] = q.value(kFirstFieldColumn + i).toString();
    }
    q.finish();
    return row;
}

bool ClassroomStateWriter::markLinked(const QString& ip, const SenderRow* before)
{
    if (!before || before->lianjie != QLatin1String("90"))
        noteWritten(ip);
    // Heard already since the last tick (a report and the answer to the tick's query come
    // within one period): the row says so, and writing it again would change nothing.
    if (before && before->found && before->lianjie == QLatin1String("90")
        && before->fields[size_t(link::Jiankong)] == QLatin1String("0"))
        return true;
    return Database::main().execCached(kMarkLinked, {ip});
}

void ClassroomStateWriter::writeReport(const QString& ip, const FieldSet& fields, const SenderRow* before)
{
    if (fields.empty())
        return;
    // The watchdog count is not shown; any other column that changes is.
    bool changes = !before || !before->found;
    for (int i = 0; i < FieldCount && !changes; ++i)
        changes = i != Jiankong && fields.value[i] && *fields.value[i] != before->fields[size_t(i)];
    if (changes)
        noteWritten(ip);
    QVariantList values;
    values.reserve(FieldCount + 1);
    const QVariant null{QMetaType(QMetaType::QString)};
    for (const auto& v : fields.value)
        values << (v ? QVariant(*v) : null);
    values << ip;
    Database::main().execCached(reportUpdateSql(), values);
}

bool ClassroomStateWriter::writeAlarmState(const QString& ip, const QString& state, const SenderRow* before)
{
    // An alarm state is a record: it waits for the database when the database is away.
    if (!before || !before->found || before->yichang != state)
        noteWritten(ip);
    return Database::main().ExecuteRecord(QStringLiteral("update KONGZHI set Yichang = ? where ctl_ip = ?"),
                                          {state, ip});
}

QString ClassroomStateWriter::alarmState(const QString& ip, bool* ok)
{
    Cursor c = Database::main().OpenQuery(QStringLiteral("select Yichang from KONGZHI where ctl_ip = ?"), {ip});
    *ok = c.ok();
    return c.ok() && !c.IsEnd() ? c.GetText(0) : QString();
}

void ClassroomStateWriter::writeCardHolder(const QString& ip, const QString& teacher)
{
    noteWritten(ip);
    Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set socket_no = ? where ctl_ip = ?"),
                                      {teacher, ip});
}

void ClassroomStateWriter::recordSwipe(const QString& card, const QString& time, const QString& room)
{
    Database::main().ExecuteRecord(QStringLiteral("insert into shuaka (kahao, opentime, room) values (?, ?, ?)"),
                                   {card, time, room});
}

std::optional<QString> ClassroomStateWriter::cardHolder(const QString& card)
{
    Cursor c = Database::main().OpenQuery(QStringLiteral("select name from ka_tab where kahao = ?"), {card});
    if (!c.ok() || c.IsEnd())
        return std::nullopt;
    QString teacher;
    for (; !c.IsEnd(); c.MoveNext())
        teacher = c.GetText(0);
    return teacher;
}

std::optional<QList<AddressRange>> ClassroomStateWriter::addressRanges(int rows)
{
    const auto ips = readRows(QStringLiteral("select distinct ctl_ip from KONGZHI where ctl_ip is not null order by ctl_ip"), 1);
    if (!ips)
        return std::nullopt;
    // Each range starts at an address that is in the table, so that the rows of one
    // address always fall into one range, and rows added meanwhile into exactly one.
    QList<AddressRange> ranges{AddressRange{}};
    const int step = std::max(1, rows);
    for (qsizetype i = step; i < ips->size(); i += step) {
        ranges.last().to = (*ips)[i][0];
        ranges << AddressRange{(*ips)[i][0], QString()};
    }
    return ranges;
}

std::optional<QStringList> ClassroomStateWriter::ageLinks(const AddressRange& range)
{
    QVariantList bounds;
    const QString in = range.condition(QStringLiteral("ctl_ip"), &bounds);
    const auto rows = readRows(QStringLiteral("select ctl_ip from KONGZHI where ") + in + QStringLiteral(" order by ctl_ip"),
                               1, bounds);
    const auto odd = readRows(QStringLiteral("select ctl_ip, jiankong from KONGZHI where jiankong is not null and "
                                             "jiankong not in ") + knownCountsList() + QStringLiteral(" and ") + in,
                              2, bounds);
    // Rows that are unlinked now change what the list shows.
    const auto unlinking = readRows(QStringLiteral("select ctl_ip from KONGZHI where jiankong = '90' and "
                                                   "(lianjie is null or lianjie <> '0') and ") + in, 1, bounds);
    if (!rows || !odd || !unlinking)
        return std::nullopt;
    // A controller silent for 91 ticks is unlinked (its count stays at 90, and the
    // unlinking repeats every tick until it is heard again); every other count goes up one.
    Database& db = Database::main();
    const bool transaction = db.beginTransaction();
    db.execCached(QStringLiteral("update KONGZHI set lianjie = '0' where jiankong = '90' and ") + in, bounds);
    db.execCached(ageCountsSql() + QStringLiteral(" and ") + in, bounds);
    for (const QStringList& row : *odd) {
        const int next = leadingNumber(row[1]) + 1;
        if (next > 90) {
            db.execCached(QStringLiteral("update KONGZHI set lianjie = '0' where ctl_ip = ?"), {row[0]});
            noteWritten(row[0]);
        } else {
            db.execCached(QStringLiteral("update KONGZHI set jiankong = ? where ctl_ip = ?"),
                          {QString::number(next), row[0]});
        }
    }
    if (transaction)
        db.commit();
    for (const QStringList& row : *unlinking)
        noteWritten(row[0]);
    QStringList ips;
    for (const QStringList& row : *rows)
        ips << row[0];
    return ips;
}

void ClassroomStateWriter::countProjectorMinutes()
{
    const auto rows = readRows(QStringLiteral("select ctl_ip, tou, shijian from KONGZHI order by ctl_ip"), 3);
    if (!rows)
        return;
    QList<QStringList> on;
    for (const QStringList& row : *rows)
        if (row[1] == QLatin1String("1"))
            on << row;
    if (on.isEmpty())
        return;
    // The first pass after start-up that meets a projector that is on counts nothing:
    // that minute has not been watched whole.
    if (!m_projectorMinuteStarted) {
        m_projectorMinuteStarted = true;
        return;
    }
    Database& db = Database::main();
    const bool transaction = db.beginTransaction();
    for (const QStringList& row : on) {
        db.execCached(QStringLiteral("update KONGZHI set shijian = ? where ctl_ip = ?"),
                      {QString::number(leadingNumber(row[2]) + 1), row[0]});
        noteWritten(row[0]);
    }
    if (transaction)
        db.commit();
}

void ClassroomStateWriter::beginBurst()
{
    // Only where a failed statement leaves the rest of the transaction intact (SQLite), so
    // that earlier writes stay as they would without grouping; nested calls join the outer.
    Database& db = Database::main();
    if (m_burst || db.engine() != DbEngine::Sqlite || !db.isOpen())
        return;
    m_burst = db.beginTransaction();
}

void ClassroomStateWriter::endBurst()
{
    if (!m_burst)
        return;
    m_burst = false;
    Database::main().commit();
}

} // namespace torvel
