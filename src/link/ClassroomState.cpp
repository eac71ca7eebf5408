#include "link/ClassroomState.h"

#include "data/ConsoleLease.h"
#include "data/Database.h"
#include "data/Ipv4.h"
#include "link/ChangeListener.h"
#include "link/StateFlusher.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace torvel {

using namespace link;

namespace {
const QString kSelectVersion = QStringLiteral("select ZKKIND from ZKKIND where IPADDR = ?");

// Every row of a small select, as texts; nothing when the query failed (already reported).
std::optional<QList<QStringList>> readRows(const QString& sql, int columns)
{
    Cursor c = Database::main().OpenQuery(sql);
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

// The generation text of the controller at ip as ZKKIND holds it; a null text when it has no
// row or the lookup failed.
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

// Every controller's generation, by IPADDR (the first row of an address counts).
std::optional<QHash<QString, QString>> controllerVersions()
{
    const auto kinds = readRows(QStringLiteral("select IPADDR, ZKKIND from ZKKIND"), 2);
    if (!kinds)
        return std::nullopt;
    QHash<QString, QString> versions;
    for (const QStringList& k : *kinds)
        versions.insert(k[0], versions.value(k[0], k[1]));
    return versions;
}

using Writer = ClassroomStateWriter;

bool lampDueOf(const Writer::Row& r)
{
    return live::lampDue(live::storedMinutes(r.col[Writer::kShijian]), live::storedMinutes(r.shouming));
}

QString columnName(int column)
{
    if (column < FieldCount)
        return QLatin1String(fieldColumn(Field(column)));
    switch (column) {
    case Writer::kLianjie:
        return QStringLiteral("lianjie");
    case Writer::kShijian:
        return QStringLiteral("shijian");
    case Writer::kYichang:
        return QStringLiteral("Yichang");
    default:
        return QStringLiteral("socket_no");
    }
}

// The tables (and the views over them) whose rows the state keeps.
bool touchesState(const QString& sql)
{
    static const char* const names[] = {"KONGZHI", "ZKKIND", "V_DEVICECONFIG", "V_SHUAKA"};
    for (const char* n : names)
        if (sql.contains(QLatin1String(n), Qt::CaseInsensitive))
            return true;
    return false;
}

bool isRead(const QString& sql)
{
    const QString s = sql.trimmed();
    return s.startsWith(QLatin1String("select"), Qt::CaseInsensitive)
        || s.startsWith(QLatin1String("with"), Qt::CaseInsensitive);
}

// The flushed columns by index, as writeStateRows takes them.
const QStringList& columnNames()
{
    static const QStringList names = [] {
        QStringList n;
        for (int i = 0; i < Writer::kColumns; ++i)
            n << columnName(i);
        return n;
    }();
    return names;
}

constexpr quint32 bit(int column) { return 1u << column; }

const QString& columnValue(const Writer::Row& r, int column)
{
    if (column < Writer::kStored)
        return r.col[size_t(column)];
    return column == Writer::kYichang ? r.yichang : r.socketNo;
}

// The columns a read of the state takes, after ctl_ip, name, computer_ip: every written one.
QString selectColumns()
{
    QString sql = QStringLiteral("select ctl_ip, name, computer_ip");
    for (int i = 0; i < Writer::kColumns; ++i)
        sql += QStringLiteral(", ") + columnName(i);
    return sql + QStringLiteral(", Tree, shouming from KONGZHI");
}
constexpr int kSelectedColumns = 5 + Writer::kColumns;

// Rows read again by address, in statements of a few fixed sizes (each prepared once; the
// places beyond the addresses given are NULL, which matches no row).
constexpr int kRereadSizes[] = {1, 16, 256};

QString inList(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

// More rows changed by others than this at once: the whole state is read instead.
constexpr int kMaxForeignRows = 2000;
// Where the engine cannot name what others changed, the state is read again this often.
constexpr int kPeriodicReadMs = 60000;

// (Through the database's own statements, so that a connection found lost here is taken away
// and opened again, as by any other statement.)
QString ownPid(Database& db)
{
    Cursor pid = db.OpenQuery(QStringLiteral("select pg_backend_pid()"));
    return pid.ok() && !pid.IsEnd() ? pid.GetText(0) : QString();
}
} // namespace

ClassroomStateWriter::ClassroomStateWriter()
{
    m_publishTimer.setObjectName(QStringLiteral("live-publish"));
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(kPublishDelayMs);
    QObject::connect(&m_publishTimer, &QTimer::timeout, &m_publishTimer, [this] { publishFeed(); });
}

ClassroomStateWriter::~ClassroomStateWriter()
{
    if (m_db && m_db == &Database::main()) {
        if (!flush(kShutdownWaitMs)) {
            const QStringList left = unwritten();
            qWarning("live state: %d classroom(s) not written at shutdown (the database did not take them within %d "
                     "ms): %s%s",
                     int(left.size()), kShutdownWaitMs, qPrintable(QStringList(left.mid(0, 20)).join(QStringLiteral(", "))),
                     left.size() > 20 ? " ..." : "");
        }
        m_db->setStatementWatch({});
    }
    // A batch still in flight ends within the writing connection's time-outs.
    m_flusher.reset();
    m_listener.reset();
}

bool ClassroomStateWriter::ensureLoaded()
{
    Database& db = Database::main();
    if (m_db != &db) {
        m_loaded = false;
        m_dirty.clear();
        m_rows.clear();
        m_byAddress.clear();
        m_orderRows.clear();
        m_indexed = -1;
        m_order.clear();
        m_foreignRows.clear();
        m_foreignAll = false;
        m_rereadAfterFlight.clear();
        m_changesFrom = -1;
        m_source = Source::Unknown;
        // The writing thread and the listener belong to the database they were opened for.
        m_flusher.reset();
        m_listener.reset();
        m_inFlight.clear();
        m_db = &db;
        watch();
        // Another database: what the feed shows of the old one goes, unless it is there too.
        m_feed.snapshot()->forEach([this](const live::Room& r) { m_published.insert(r.ip); });
        schedulePublish();
    }
    if (m_loaded && !m_reloadNeeded)
        return true;
    if (m_flushing)
        return m_loaded;
    return load() || m_loaded;
}

void ClassroomStateWriter::watch()
{
    m_db->setStatementWatch([this](const QString& sql, bool done) { onStatement(sql, done); });
}

void ClassroomStateWriter::onStatement(const QString& sql, bool done)
{
    if (m_quiet || m_flushing || !touchesState(sql))
        return;
    if (!done) {
        // What changed is handed over. A read waits a moment for it, so that it usually sees
        // it, and never long for a database that keeps the writing thread waiting (the views
        // of the console overlay the state in memory and read quietly). A write of the
        // operator's (the administration dialogs) waits a little longer, so that what it
        // writes comes after what the state held before it.
        if (!m_dirty.isEmpty() || !m_inFlight.isEmpty())
            flush(isRead(sql) ? m_statementWaitMs : kOwnWriteWaitMs);
    } else if (!isRead(sql)) {
        invalidate();
    }
}

QString ClassroomStateWriter::changeSource() const
{
    switch (m_source) {
    case Source::Notification:
        if (m_listener && m_listener->triggers() == ChangeListener::Triggers::Missing)
            return QStringLiteral("read every minute");
        return QStringLiteral("notification");
    case Source::ChangeLog:
        return QStringLiteral("change log");
    case Source::Periodic:
        return QStringLiteral("read every minute");
    default:
        return QString();
    }
}

void ClassroomStateWriter::startListening()
{
    Database& db = *m_db;
    if (db.engine() != DbEngine::Postgres || m_listener)
        return;
    // On a connection (and a thread) of its own: one that the server drops or that is slow to
    // open must not take the console's main connection or its thread with it. Listening
    // before the rows are read, so that no write falls between the two.
    m_listener = std::make_unique<ChangeListener>(db.settings());
    if (!m_listener->waitListening(std::max(2, db.settings().connectTimeoutSec) * 1000 + 1000))
        qWarning("live state: not listening for changes yet; the state is read again once it is");
}

// A row as read from the table, with what the state holds and the table does not know yet:
// the columns still waiting to be written (or on their way) keep their value, and minutes
// counted here and not yet written are added to the table's.
ClassroomStateWriter::Row ClassroomStateWriter::merged(const QStringList& v, int first, const Row* old)
{
    Row r;
    r.ip = v[first];
    r.name = v[first + 1];
    r.computerIp = v[first + 2];
    for (int i = 0; i < kStored; ++i)
        r.col[size_t(i)] = v[first + 3 + i];
    r.yichang = v[first + 3 + kYichang];
    r.socketNo = v[first + 3 + kSocketNo];
    r.group = v[first + 3 + kColumns];
    r.shouming = v[first + 4 + kColumns];
    r.count = r.col[Jiankong].isEmpty() ? 0 : int(leadingNumber(r.col[Jiankong]));
    if (!old) {
        afterLoad(nullptr, r, !m_loaded);
        return r;
    }
    // The count lives here: kept unless someone else wrote another one.
    if (old->col[Jiankong] == r.col[Jiankong])
        r.count = old->count;
    const quint32 keep = (old->dirty | old->inflight) & ~bit(kShijian);
    for (int i = 0; i < kStored; ++i)
        if (keep & bit(i))
            r.col[size_t(i)] = old->col[size_t(i)];
    if (keep & bit(kYichang))
        r.yichang = old->yichang;
    if (keep & bit(kSocketNo))
        r.socketNo = old->socketNo;
    if (old->minutesSet || old->minutesSetInFlight || old->minutesAddedInFlight) {
        // Whether the table holds the minutes on their way is not known until they come back.
        r.col[kShijian] = old->col[kShijian];
        if (old->minutesAddedInFlight && !old->minutesSet)
            m_rereadAfterFlight.insert(r.ip);
    } else if (old->minutesAdded) {
        r.col[kShijian] = QString::number(leadingNumber(r.col[kShijian]) + old->minutesAdded);
    }
    r.dirty = old->dirty;
    r.inflight = old->inflight;
    r.minutesAdded = old->minutesAdded;
    r.minutesAddedInFlight = old->minutesAddedInFlight;
    r.minutesSet = old->minutesSet;
    r.minutesSetInFlight = old->minutesSetInFlight;
    r.version = old->version;
    r.query = old->query;
    afterLoad(old, r, false);
    // What the list shows changed: told as a write.
    bool shown = old->name != r.name || old->yichang != r.yichang || old->socketNo != r.socketNo
        || old->computerIp != r.computerIp || old->group != r.group || old->shouming != r.shouming;
    for (int i = 0; i < kStored && !shown; ++i)
        shown = i != Jiankong && old->col[size_t(i)] != r.col[size_t(i)];
    if (shown)
        noteWritten(r.ip);
    return r;
}

bool ClassroomStateWriter::load()
{
    Database& db = *m_db;
    if (!db.isOpen())
        return false;
    leaseLetsWrite();   // what another console made stale is not kept over the table's rows
    const bool own = m_reloadOwn;
    // How others' writes are seen, decided at the first read.
    if (m_source == Source::Unknown) {
        if (db.engine() == DbEngine::Postgres)
            m_source = Source::Notification;
        else if (StateFlusher::canOpenSecondConnection(db.settings()) && ensureChangeLog(db))
            m_source = Source::ChangeLog;
        else
            m_source = Source::Periodic;
    }
    if (m_source == Source::Notification) {
        startListening();
        m_ownPid = ownPid(db);
        m_listenings = m_listener->listenings();
        m_listener->take();   // what was heard so far is in the rows read now
    } else if (m_source == Source::ChangeLog) {
        // The log's position before the rows: a write in between is read twice, never missed.
        const qint64 at = changeLogPosition(db);
        if (at < 0)
            m_source = Source::Periodic;
        m_changesFrom = at;
    }
    // Everything others changed so far is in what is read now.
    m_foreignRows.clear();
    m_foreignAll = false;
    m_ticksSinceRead = 0;
    std::optional<QList<QStringList>> rows, versions;
    {
        Quiet quiet(*this);
        rows = readRows(selectColumns() + QStringLiteral(" where ctl_ip is not null"), kSelectedColumns);
        const auto kinds = controllerVersions();
        if (kinds) {
            versions.emplace();
            for (auto it = kinds->constBegin(); it != kinds->constEnd(); ++it)
                versions->append({it.key(), it.value()});
        }
    }
    if (!rows || !versions)
        return false;
    QHash<QString, QString> versionOf;
    for (const QStringList& k : *versions)
        versionOf.insert(k[0], k[1]);
    QHash<QString, Row> fresh;
    fresh.reserve(rows->size());
    for (const QStringList& v : *rows) {
        if (fresh.contains(v[0]))
            continue;   // the first row of an address counts, as for a keyed read
        const auto old = m_rows.constFind(v[0]);
        Row r = merged(v, 0, old == m_rows.constEnd() ? nullptr : &*old);
        if (old == m_rows.constEnd() && m_loaded)
            noteWritten(v[0]);
        else if (old == m_rows.constEnd())
            m_published.insert(v[0]);   // the first load: every classroom is news to the feed
        r.version = versionOf.value(v[0]);
        if (r.version.isNull() && versionOf.contains(v[0]))
            r.version = QStringLiteral("");
        fresh.insert(v[0], std::move(r));
    }
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
        if (!fresh.contains(it.key())) {
            if (m_loaded)
                noteWritten(it.key());
            m_dirty.remove(it.key());
        }
    // Versions of addresses without a classroom are kept for the senders.
    m_rows = std::move(fresh);
    m_versionsOnly.clear();
    for (auto it = versionOf.constBegin(); it != versionOf.constEnd(); ++it)
        if (!m_rows.contains(it.key()))
            m_versionsOnly.insert(it.key(), it.value().isNull() ? QStringLiteral("") : it.value());
    reindex();
    if (m_loaded)
        ++(own ? m_ownReloads : m_othersReloads);
    m_loaded = true;
    m_reloadNeeded = false;
    m_reloadOwn = false;
    ++m_loads;
    tellLoadEvents();
    if (m_loadedSink)
        m_loadedSink();
    return true;
}

void ClassroomStateWriter::reindex()
{
    m_order = m_rows.keys();
    std::sort(m_order.begin(), m_order.end());
    indexRows();
}

void ClassroomStateWriter::reloadRows(const QSet<QString>& ips)
{
    Database& db = *m_db;
    if (ips.isEmpty() || !db.isOpen())
        return;
    const QStringList all(ips.begin(), ips.end());
    bool moved = false;   // rows added or removed
    const QVariant null{QMetaType(QMetaType::QString)};
    for (qsizetype at = 0; at < all.size();) {
        const qsizetype left = all.size() - at;
        int size = kRereadSizes[std::size(kRereadSizes) - 1];
        for (int s : kRereadSizes)
            if (s >= left) {
                size = s;
                break;
            }
        const QStringList part = all.mid(at, size);
        at += part.size();
        QVariantList values;
        for (int i = 0; i < size; ++i)
            values << (i < part.size() ? QVariant(part[i]) : null);
        const QString rowsSql = selectColumns() + QStringLiteral(" where ctl_ip in ") + inList(size);
        const QString kindsSql = QStringLiteral("select IPADDR, ZKKIND from ZKKIND where IPADDR in ") + inList(size);
        QHash<QString, QStringList> read;
        QHash<QString, QString> kinds;
        if (!db.execCached(rowsSql, values))
            return;
        {
            QSqlQuery& q = db.cached(rowsSql);
            while (q.next()) {
                const QString ip = q.value(0).toString();
                if (read.contains(ip))
                    continue;   // the first row of an address counts
                QStringList v;
                for (int i = 0; i < kSelectedColumns; ++i)
                    v << (q.value(i).isNull() ? QString() : q.value(i).toString());
                read.insert(ip, v);
            }
            q.finish();
        }
        if (!db.execCached(kindsSql, values))
            return;
        {
            QSqlQuery& q = db.cached(kindsSql);
            while (q.next()) {
                const QString ip = q.value(0).toString();
                if (!kinds.contains(ip))
                    kinds.insert(ip, q.value(1).isNull() ? QStringLiteral("") : q.value(1).toString());
            }
            q.finish();
        }
        for (const QString& ip : part) {
            auto it = m_rows.find(ip);
            const auto v = read.constFind(ip);
            if (v == read.constEnd()) {
                if (it != m_rows.end()) {
                    m_rows.erase(it);
                    m_dirty.remove(ip);
                    noteWritten(ip);
                    moved = true;
                }
            } else if (it != m_rows.end()) {
                *it = merged(*v, 0, &*it);   // in place: the row stays where it lies
            } else {
                m_rows.insert(ip, merged(*v, 0, nullptr));
                noteWritten(ip);
                moved = true;
            }
            it = m_rows.find(ip);
            if (it != m_rows.end()) {
                it->version = kinds.contains(ip) ? kinds.value(ip) : QString();
                m_versionsOnly.remove(ip);
            } else if (kinds.contains(ip)) {
                m_versionsOnly.insert(ip, kinds.value(ip));
            } else {
                m_versionsOnly.remove(ip);
            }
            m_reloaded.insert(ip);
        }
    }
    if (moved)
        reindex();
    ++m_rowReloads;
    m_rowsReloaded += quint64(all.size());
    tellLoadEvents();
}

ClassroomStateWriter::Row* ClassroomStateWriter::row(const QString& ip)
{
    if (!ensureLoaded())
        return nullptr;
    const auto it = m_rows.find(ip);
    return it == m_rows.end() ? nullptr : &*it;
}

void ClassroomStateWriter::indexRows()
{
    // A sender is known by its address; a row whose ctl_ip is written otherwise ("127.0.1.05",
    // padded) matches no sender's text, and so no address either.
    m_byAddress.clear();
    m_byAddress.reserve(m_rows.size());
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        if (const auto v4 = plainIpv4(it.key()))
            m_byAddress.insert(*v4, &*it);
        it->sendAddress = inetAddr(it.key());
    }
    m_orderRows.clear();
    m_orderRows.reserve(size_t(m_order.size()));
    for (const QString& ip : std::as_const(m_order)) {
        const auto it = m_rows.find(ip);
        m_orderRows.push_back(it != m_rows.end() ? &*it : nullptr);
    }
    m_indexed = m_rows.size();
    m_indexedFirst = m_rows.isEmpty() ? nullptr : &*m_rows.begin();
}

ClassroomStateWriter::Row* ClassroomStateWriter::rowAt(quint32 address)
{
    if (!ensureLoaded())
        return nullptr;
    keepIndex();
    return m_byAddress.value(address, nullptr);
}

void ClassroomStateWriter::markDirty(Row& r, int column)
{
    r.dirty |= bit(column);
    m_dirty.insert(r.ip);
}

void ClassroomStateWriter::setColumn(const QString&, Row& r, int column, const QString& value)
{
    if (r.col[size_t(column)] == value)
        return;
    r.col[size_t(column)] = value;
    markDirty(r, column);
}

SenderRow ClassroomStateWriter::readClassroom(const QString& ip)
{
    SenderRow out;
    const bool loaded = ensureLoaded();
    if (!loaded) {
        out.failed = true;
        return out;
    }
    const auto it = m_rows.constFind(ip);
    if (it == m_rows.constEnd())
        return out;
    const Row& r = *it;
    out.found = true;
    out.name = r.name;
    out.computerIp = r.computerIp;
    out.kaiji = r.col[Kaiji];
    out.socketNo = r.socketNo;
    out.yinmu = r.col[Yinmu];
    out.tou = r.col[Tou];
    out.yichang = r.yichang;
    out.lianjie = r.col[kLianjie];
    for (int i = 0; i < FieldCount; ++i)
        out.fields[size_t(i)] = r.col[size_t(i)];
    return out;
}

QString ClassroomStateWriter::version(const QString& ip)
{
    if (!ensureLoaded())
        return controllerVersion(ip);
    const auto it = m_rows.constFind(ip);
    if (it != m_rows.constEnd())
        return it->version;
    return m_versionsOnly.value(ip);
}

bool ClassroomStateWriter::markLinked(const QString& ip, const SenderRow*)
{
    Row* r = row(ip);
    if (!r)
        return m_loaded;
    markLinked(*r);
    return true;
}

void ClassroomStateWriter::markLinked(Row& r)
{
    r.count = 0;
    if (r.commandSentMs) {
        r.commandSentMs = 0;   // answered
        m_published.insert(r.ip);
        schedulePublish();
    }
    if (r.col[kLianjie] != QLatin1String("90")) {
        noteWritten(r.ip);
        setColumn(r.ip, r, kLianjie, QStringLiteral("90"));
        setColumn(r.ip, r, Jiankong, QStringLiteral("0"));
        setLinked(r, true, true);
    }
}

void ClassroomStateWriter::writeReport(const QString& ip, const FieldSet& fields, const SenderRow*)
{
    if (Row* r = row(ip))
        writeReport(*r, fields);
}

void ClassroomStateWriter::writeReport(Row& r, const FieldSet& fields)
{
    bool shown = false;
    for (int i = 0; i < FieldCount; ++i) {
        if (!fields.value[i])
            continue;
        if (i == Jiankong) {
            // The count is the watchdog's, kept in memory; a report that sets it restarts it.
            r.count = int(leadingNumber(*fields.value[i]));
            continue;
        }
        if (r.col[size_t(i)] != *fields.value[i]) {
            shown = true;
            setColumn(r.ip, r, i, *fields.value[i]);
        }
    }
    if (shown)
        noteWritten(r.ip);
}

bool ClassroomStateWriter::writeAlarmState(const QString& ip, const QString& state, const SenderRow*)
{
    // The state a report repeats (a cleared alarm, report after report) is no change.
    Row* r = row(ip);
    if (!r)
        return m_loaded;
    if (r->yichang == state)
        return true;
    setAlarm(*r, state, true);
    markDirty(*r, kYichang);
    return true;
}

QString ClassroomStateWriter::alarmState(const QString& ip, bool* ok)
{
    *ok = ensureLoaded();
    const Row* r = *ok ? row(ip) : nullptr;
    return r ? r->yichang : QString();
}

void ClassroomStateWriter::writeCardHolder(const QString& ip, const QString& teacher)
{
    Row* r = row(ip);
    if (!r || r->socketNo == teacher)
        return;
    noteWritten(ip);
    r->socketNo = teacher;
    markDirty(*r, kSocketNo);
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
    if (!ensureLoaded())
        return std::nullopt;
    // Each range starts at an address that is there, so that rows added meanwhile fall
    // into exactly one range.
    QList<AddressRange> ranges{AddressRange{}};
    const int step = std::max(1, rows);
    for (qsizetype i = step; i < m_order.size(); i += step) {
        ranges.last().to = m_order[i];
        ranges << AddressRange{m_order[i], QString()};
    }
    return ranges;
}

std::optional<QStringList> ClassroomStateWriter::ageLinks(const AddressRange& range)
{
    std::vector<Row*> rows;
    if (!ageLinks(range, &rows))
        return std::nullopt;
    QStringList ips;
    ips.reserve(qsizetype(rows.size()));
    for (const Row* r : rows)
        ips << r->ip;
    return ips;
}

bool ClassroomStateWriter::ageLinks(const AddressRange& range, std::vector<Row*>* rows)
{
    rows->clear();
    if (!ensureLoaded())
        return false;
    keepIndex();
    qsizetype first = 0, last = m_order.size();
    if (!range.from.isNull())
        first = std::lower_bound(m_order.cbegin(), m_order.cend(), range.from) - m_order.cbegin();
    if (!range.to.isNull())
        last = std::lower_bound(m_order.cbegin() + first, m_order.cend(), range.to) - m_order.cbegin();
    rows->reserve(size_t(std::max<qsizetype>(0, last - first)));
    for (qsizetype i = first; i < last; ++i) {
        if (!m_orderRows[size_t(i)])
            continue;
        Row& r = *m_orderRows[size_t(i)];
        rows->push_back(&r);
        // A controller silent for 91 ticks is unlinked (its count stays at 90, and it
        // stays unlinked until it is heard again); every other count goes up one.
        if (r.count >= 90) {
            if (r.col[kLianjie] != QLatin1String("0")) {
                noteWritten(r.ip);
                setColumn(r.ip, r, kLianjie, QStringLiteral("0"));
                setLinked(r, false, true);
            }
            r.count = 90;
        } else {
            ++r.count;
        }
    }
    return true;
}

int ClassroomStateWriter::linkCount(const QString& ip)
{
    const Row* r = row(ip);
    return r ? r->count : -1;
}

void ClassroomStateWriter::countProjectorMinutes()
{
    if (!ensureLoaded())
        return;
    keepIndex();
    std::vector<Row*> on;
    for (Row* r : m_orderRows)
        if (r && r->col[Tou] == QLatin1String("1"))
            on.push_back(r);
    if (on.empty())
        return;
    // The first pass after start-up that meets a projector that is on counts nothing:
    // that minute has not been watched whole.
    if (!m_projectorMinuteStarted) {
        m_projectorMinuteStarted = true;
        return;
    }
    for (Row* r : on) {
        const bool wasDue = lampDueOf(*r);
        r->col[kShijian] = QString::number(leadingNumber(r->col[kShijian]) + 1);
        // A value the operator set and not yet written holds this minute already.
        if (!r->minutesSet)
            ++r->minutesAdded;
        markDirty(*r, kShijian);
        noteWritten(r->ip);
        if (!wasDue && lampDueOf(*r))
            event(live::EventKind::LampDue, r);
    }
}

void ClassroomStateWriter::setProjectorMinutes(const QString& ip, qint64 minutes)
{
    if (!ensureLoaded())
        return;
    auto set = [&](Row& r) {
        r.col[kShijian] = QString::number(minutes);
        r.minutesSet = true;
        r.minutesAdded = 0;
        markDirty(r, kShijian);
        noteWritten(r.ip);
    };
    if (ip.isEmpty()) {
        for (Row& r : m_rows)
            set(r);
    } else if (Row* r = row(ip)) {
        set(*r);
    }
}

int ClassroomStateWriter::dirtyCount() const
{
    int n = int(m_dirty.size());
    for (const QString& ip : m_inFlight)
        if (!m_dirty.contains(ip))
            ++n;
    return n;
}

QStringList ClassroomStateWriter::unwritten() const
{
    QSet<QString> ips = m_dirty;
    ips.unite(m_inFlight);
    QStringList out(ips.begin(), ips.end());
    std::sort(out.begin(), out.end());
    return out;
}

StateFlusher* ClassroomStateWriter::flusher()
{
    if (!m_flusher && m_db && StateFlusher::canOpenSecondConnection(m_db->settings()))
        m_flusher = std::make_unique<StateFlusher>(m_db->settings(), columnNames(), bit(kShijian));
    return m_flusher.get();
}

namespace {
// The changed columns of a row as they go to the database; the row's own marks move to "in
// flight". Minutes counted here go as an increment, minutes set by the operator as the value.
FlushRow handOverRow(Writer::Row& r)
{
    FlushRow row{r.ip, r.dirty, 0, {}};
    row.values.resize(size_t(Writer::kColumns));
    for (int c = 0; c < Writer::kColumns; ++c)
        if (r.dirty & bit(c))
            row.values[size_t(c)] = columnValue(r, c);
    if (r.dirty & bit(Writer::kShijian)) {
        if (!r.minutesSet) {
            row.increments = bit(Writer::kShijian);
            row.values[size_t(Writer::kShijian)] = QString::number(r.minutesAdded);
        }
        r.minutesAddedInFlight = r.minutesSet ? 0 : r.minutesAdded;
        r.minutesSetInFlight = r.minutesSet;
        r.minutesAdded = 0;
        r.minutesSet = false;
    }
    r.inflight = r.dirty;
    r.dirty = 0;
    return row;
}
} // namespace

// A copy of every changed column of every changed classroom goes to the writing thread; the
// rows count as clean from now on, until the batch comes back failed. With nothing changed
// the thread may still look at the change log (`look`).
bool ClassroomStateWriter::handOver(int reconnectAfterMs, bool look)
{
    StateFlusher* f = flusher();
    if (!f || f->busy() || !leaseLetsWrite())
        return false;
    FlushBatch batch;
    batch.reserve(size_t(m_dirty.size()));
    for (const QString& ip : std::as_const(m_dirty)) {
        const auto it = m_rows.find(ip);
        if (it == m_rows.end() || !it->dirty)
            continue;
        batch.push_back(handOverRow(*it));
        m_inFlight.insert(ip);
    }
    m_dirty.clear();
    const bool changeLog = m_source == Source::ChangeLog;
    if (batch.empty() && !(look && changeLog))
        return false;
    f->submit(std::move(batch), changeLog ? m_changesFrom : -1, reconnectAfterMs);
    return true;
}

void ClassroomStateWriter::absorb(FlushResult& r)
{
    m_inFlight.clear();
    m_flushStatements += r.statements;
    m_longestBatchNs = std::max(m_longestBatchNs, r.writeNs);
    const bool dropped = std::exchange(m_dropInFlight, false);
    if (dropped) {
        // Another console took over while it was on its way (dropUnwritten): nothing of it
        // comes back, and its rows are read again, whether it was written or not.
        for (const FlushRow& row : r.batch)
            m_foreignRows.insert(row.ip);
        r.batch.clear();
        r.skipped.clear();
    }
    std::vector<bool> back(r.batch.size(), !r.ok);
    for (size_t i : r.skipped)
        if (i < back.size())
            back[i] = true;
    for (size_t i = 0; i < r.batch.size(); ++i) {
        const FlushRow& row = r.batch[i];
        const auto it = m_rows.find(row.ip);
        if (it == m_rows.end())
            continue;
        Row& live = *it;
        if (back[i]) {
            // Marked again: a column changed since keeps its newer value (the row holds it),
            // minutes counted go back to those counted since, and a value the operator set
            // is written again with what was counted on top of it.
            live.dirty |= row.columns;
            if (row.columns & bit(kShijian)) {
                if (row.increments & bit(kShijian)) {
                    if (!live.minutesSet)
                        live.minutesAdded += live.minutesAddedInFlight;
                } else if (!live.minutesSet) {
                    live.minutesSet = true;
                    live.minutesAdded = 0;
                }
            }
            m_dirty.insert(row.ip);
        }
        live.inflight = 0;
        live.minutesAddedInFlight = 0;
        live.minutesSetInFlight = false;
    }
    if (!m_rereadAfterFlight.isEmpty())
        m_foreignRows.unite(std::exchange(m_rereadAfterFlight, {}));
    for (const QString& ip : std::as_const(r.changed))
        m_foreignRows.insert(ip);
    m_foreignAll = m_foreignAll || r.changedAll;
    if (r.ok) {
        if (!r.batch.empty())
            ++m_flushes;
        if (m_flushFailing)
            qInfo("live state: written again");
        m_flushFailing = false;
        if (!r.skipped.empty() && !m_skipping)
            qInfo("live state: %d classroom(s) held locked by another session, written later", int(r.skipped.size()));
        m_skipping = !r.skipped.empty();
        return;
    }
    if (!m_flushFailing && !dropped)
        qWarning("live state: writing %d classroom(s) failed, kept for the next flush (%s)", int(r.batch.size()),
                 qPrintable(r.error));
    m_flushFailing = true;
}

// Where no second connection sees the data: written on the main connection, as one batch.
bool ClassroomStateWriter::writeHere()
{
    Database& db = *m_db;
    if (!db.isOpen())
        return false;
    FlushResult r;
    for (const QString& ip : std::as_const(m_dirty)) {
        const auto it = m_rows.find(ip);
        if (it != m_rows.end() && it->dirty)
            r.batch.push_back(handOverRow(*it));
    }
    m_dirty.clear();
    r.ok = writeStateRows(db, columnNames(), bit(kShijian), r.batch, &r.statements, &r.skipped);
    absorb(r);
    return r.ok && m_dirty.isEmpty();
}

// Whether this console may write the live state now: always without a lease; with one, only
// while it is active. Another console holding the lease now, or having held it before this
// one took it back, or this one never having held it, drops what waits (dropUnwritten).
bool ClassroomStateWriter::leaseLetsWrite()
{
    const ConsoleLease* lease = ConsoleLease::main();
    if (!lease || !lease->hasLease())
        return true;
    if (lease->isActive()) {
        // Taken (again) since the last look, from another console.
        const quint64 takes = lease->takes();
        if (takes != std::exchange(m_leaseTakes, takes) && !lease->previousName().isEmpty())
            dropUnwritten(lease->previousName());
        m_leaseEverActive = true;
        m_dropTold = false;
        return true;
    }
    // (activeName() is empty until the lease thread has read who holds it now.)
    if (!m_leaseEverActive || !lease->activeName().isEmpty())
        dropUnwritten(lease->activeName());
    return false;
}

void ClassroomStateWriter::dropUnwritten(const QString& activeConsole)
{
    QSet<QString> ips = m_dirty;
    ips.unite(m_inFlight);
    if (ips.isEmpty())
        return;
    for (const QString& ip : std::as_const(ips)) {
        const auto it = m_rows.find(ip);
        if (it == m_rows.end())
            continue;
        it->dirty = it->inflight = 0;
        it->minutesAdded = it->minutesAddedInFlight = 0;
        it->minutesSet = it->minutesSetInFlight = false;
    }
    m_dropInFlight = m_dropInFlight || !m_inFlight.isEmpty();
    m_dirty.clear();
    // Read again from the table, once nothing is on its way.
    m_foreignAll = true;
    if (!m_dropTold) {
        const QString why = activeConsole.isEmpty() ? QStringLiteral("this console never held the lease")
                                                    : QStringLiteral("%1 is or was the active console").arg(activeConsole);
        qWarning("live state: %s; the changes of %d classroom(s) not written here are dropped and read again from "
                 "the database",
                 qPrintable(why), int(ips.size()));
    }
    m_dropTold = true;
}

bool ClassroomStateWriter::flush(int boundMs)
{
    if (!m_db || m_db != &Database::main())
        return m_dirty.isEmpty();
    if (m_flushing)
        return m_dirty.isEmpty() && m_inFlight.isEmpty();
    // (A look at the change log in flight is waited for too: its answer is taken.)
    if (m_dirty.isEmpty() && m_inFlight.isEmpty() && !(m_flusher && m_flusher->busy()))
        return true;
    m_flushing = true;
    if (!flusher()) {
        writeHere();
    } else if (m_db->isOpen()) {
        // What is in flight first, then the rest (with what that batch failed to write): order
        // per classroom holds. A row that keeps coming back (locked by another session) is
        // tried again until the bound.
        QElapsedTimer spent;
        spent.start();
        ++m_flushWaits;
        for (;;) {
            if (m_flusher->busy()) {
                std::optional<FlushResult> r = m_flusher->wait(int(boundMs - spent.elapsed()));
                if (!r)
                    break;
                absorb(*r);
            }
            if (m_dirty.isEmpty() || spent.elapsed() >= boundMs || !handOver(0))
                break;
        }
        m_longestFlushWaitNs = std::max(m_longestFlushWaitNs, spent.nsecsElapsed());
    }
    // (The main connection away: the server with it, most likely; nobody waits here for the
    // network.)
    m_flushing = false;
    return m_dirty.isEmpty() && m_inFlight.isEmpty();
}

bool ClassroomStateWriter::ownWriter(const QString& pid) const
{
    return pid == m_ownPid || (m_flusher && pid == m_flusher->serverPid());
}

// What other connections changed, as far as this engine tells, into m_foreignRows and
// m_foreignAll.
void ClassroomStateWriter::takeForeignChanges()
{
    if (m_source == Source::Notification && m_listener) {
        if (m_listener->triggers() == ChangeListener::Triggers::Missing) {
            if (!m_triggerFallbackTold)
                qWarning("live state: without the change triggers the state is read again every minute");
            m_triggerFallbackTold = true;
        }
        const ChangeListener::Heard heard = m_listener->take();
        for (auto it = heard.rows.constBegin(); it != heard.rows.constEnd(); ++it)
            if (!ownWriter(it.key()))
                m_foreignRows.unite(it.value());
        for (const QString& writer : heard.all)
            if (!ownWriter(writer))
                m_foreignAll = true;
        // Listening again after the connection was lost: what was written meanwhile was not
        // heard.
        if (heard.overflow || m_listener->listenings() != m_listenings)
            m_foreignAll = true;
    }
    const bool periodic = m_source == Source::Periodic
        || (m_source == Source::Notification && m_listener
            && m_listener->triggers() == ChangeListener::Triggers::Missing);
    if (periodic && ++m_ticksSinceRead >= kPeriodicReadMs / kFlushPeriodMs)
        m_foreignAll = true;
    if (m_foreignRows.size() > kMaxForeignRows)
        m_foreignAll = true;
}

void ClassroomStateWriter::onFlushTimer()
{
    // The database's own state: lost and back are events of the feed.
    const live::DbState dbState = databaseState();
    if (dbState != m_dbState) {
        const bool wasUp = m_dbState == live::DbState::Up;
        m_dbState = dbState;
        if (wasUp != (dbState == live::DbState::Up))
            event(wasUp ? live::EventKind::DatabaseLost : live::EventKind::DatabaseBack, nullptr);
        schedulePublish();
    }
    if (!m_db || m_db != &Database::main())
        return;
    Database& db = *m_db;
    if (m_flusher) {
        if (std::optional<FlushResult> r = m_flusher->take())
            absorb(*r);
    }
    leaseLetsWrite();
    if (m_loaded && db.isOpen())
        takeForeignChanges();
    const bool idle = !m_flusher || !m_flusher->busy();
    if (m_reloadNeeded) {
        ensureLoaded();   // a statement of this process's own: read whole before the next use
    } else if (m_loaded && db.isOpen() && idle) {
        // Read while nothing is on its way, so that what the table holds is known.
        if (m_foreignAll) {
            m_reloadNeeded = true;
            ensureLoaded();
        } else if (!m_foreignRows.isEmpty()) {
            reloadRows(std::exchange(m_foreignRows, {}));
        }
    }
    if (m_flusher || flusher()) {
        // While the main connection works the server is there: a writing thread that lost
        // its connection tries again within a second rather than after its growing pause.
        handOver(db.isOpen() ? 1000 : StateFlusher::kOwnPause, m_loaded && db.isOpen());
    } else {
        flush();
    }
}

} // namespace torvel

namespace torvel {

// ---------------------------------------------------------------------------
// The feed and the events

qint64 ClassroomStateWriter::nowMs() const
{
    return m_nowMs ? m_nowMs() : QDateTime::currentMSecsSinceEpoch();
}

live::DbState ClassroomStateWriter::databaseState() const
{
    const Database& db = Database::main();
    return !db.isAway() ? live::DbState::Up : db.retryScheduled() ? live::DbState::Reconnecting : live::DbState::Lost;
}

live::Room ClassroomStateWriter::roomOf(const Row& r) const
{
    live::Room room;
    room.ip = r.ip;
    room.name = r.name;
    room.group = r.group;
    room.moduleIp = r.computerIp;
    room.cardHolder = r.socketNo;
    room.col = r.col;
    room.yichang = r.yichang;
    room.shouming = r.shouming;
    room.alarmSinceMs = r.alarmSinceMs;
    room.commandSentMs = r.commandSentMs;
    return room;
}

void ClassroomStateWriter::noteCommandSent(const QString& ip)
{
    const auto it = m_loaded ? m_rows.find(ip) : m_rows.end();
    if (it == m_rows.end())
        return;
    it->commandSentMs = nowMs();
    m_published.insert(ip);
    schedulePublish();
}

std::optional<live::Room> ClassroomStateWriter::liveRoom(const QString& ip)
{
    const Row* r = row(ip);
    return r ? std::optional<live::Room>(roomOf(*r)) : std::nullopt;
}

std::vector<live::Room> ClassroomStateWriter::roomsWhere(bool (*which)(const Row&))
{
    std::vector<live::Room> out;
    if (!ensureLoaded())
        return out;
    keepIndex();
    for (const Row* r : m_orderRows)
        if (r && which(*r))
            out.push_back(roomOf(*r));
    return out;
}

std::vector<live::Room> ClassroomStateWriter::rooms()
{
    return roomsWhere([](const Row&) { return true; });
}

std::vector<live::Room> ClassroomStateWriter::alarmedRooms()
{
    return roomsWhere([](const Row& r) { return live::alarmCauses(live::alarmState(r.yichang)) != 0; });
}

void ClassroomStateWriter::schedulePublish()
{
    if (!m_publishTimer.isActive())
        m_publishTimer.start(kPublishDelayMs);
}

void ClassroomStateWriter::publishNow()
{
    do
        publishFeed();
    while (!m_published.isEmpty());
    m_publishTimer.stop();
}

void ClassroomStateWriter::publishFeed()
{
    m_publishTimer.stop();
    // Classrooms that come or go make the feed's set again: all of it at once. Otherwise at
    // most kPublishSliceRooms a turn (the minute's count of every projector that is on), the
    // rest on the next turn of the event loop, so that no handler holds the thread long.
    const std::shared_ptr<const live::Snapshot> shown = m_feed.snapshot();
    const bool setChanges = std::any_of(m_published.cbegin(), m_published.cend(), [&](const QString& ip) {
        return !shown->find(ip) || !m_rows.contains(ip);
    });
    std::vector<live::Room> changed;
    changed.reserve(size_t(std::min<qsizetype>(m_published.size(), setChanges ? m_published.size() : kPublishSliceRooms)));
    QStringList removed;
    for (auto ip = m_published.begin(); ip != m_published.end();) {
        if (!setChanges && changed.size() >= size_t(kPublishSliceRooms))
            break;
        const auto it = m_rows.constFind(*ip);
        if (it != m_rows.constEnd())
            changed.push_back(roomOf(*it));
        else
            removed << *ip;   // gone, or a sender that is no classroom (the feed knows)
        ip = m_published.erase(ip);
    }
    m_feed.publish(std::move(changed), std::move(removed), std::exchange(m_events, {}), m_dbState);
    if (!m_published.isEmpty())
        m_publishTimer.start(0);
}

void ClassroomStateWriter::event(live::EventKind kind, const Row* r, int alarmBefore, bool own, bool initial)
{
    live::Event e;
    e.kind = kind;
    if (r)
        e.room = roomOf(*r);
    e.alarmBefore = alarmBefore;
    e.atMs = nowMs();
    e.own = own;
    e.initial = initial;
    m_events.push_back(e);
    if (m_events.size() >= kMaxWaitingEvents && !m_inLoad)
        publishFeed();   // no event loop turned for a long while: published at once
    else
        schedulePublish();
    if (m_inLoad)
        m_loadEvents.push_back(std::move(e));   // told when the state holds them
    else if (m_eventSink)
        m_eventSink(e);
}

void ClassroomStateWriter::setAlarm(Row& r, const QString& state, bool own)
{
    const int before = live::alarmState(r.yichang), after = live::alarmState(state);
    if (r.yichang != state)
        noteWritten(r.ip);
    r.yichang = state;
    const live::AlarmChange change = live::alarmChange(before, after);
    if (!live::alarmCauses(after))
        r.alarmSinceMs = 0;
    else if (change == live::AlarmChange::Raised || !r.alarmSinceMs)
        r.alarmSinceMs = nowMs();
    switch (change) {
    case live::AlarmChange::None: break;
    case live::AlarmChange::Raised: event(live::EventKind::AlarmRaised, &r, before, own); break;
    case live::AlarmChange::Changed: event(live::EventKind::AlarmChanged, &r, before, own); break;
    case live::AlarmChange::Acknowledged: event(live::EventKind::AlarmAcknowledged, &r, before, own); break;
    case live::AlarmChange::Cleared: event(live::EventKind::AlarmCleared, &r, before, own); break;
    }
}

void ClassroomStateWriter::tellLoadEvents()
{
    // The events a reading found, told now that the state holds what they say.
    const std::vector<live::Event> found = std::exchange(m_loadEvents, {});
    if (m_eventSink)
        for (const live::Event& e : found)
            m_eventSink(e);
    schedulePublish();
}

void ClassroomStateWriter::setLinked(Row& r, bool linked, bool own)
{
    // At start-up every classroom reads unlinked: only a controller heard during this run is
    // told gone, and only one told gone is told back.
    if (linked) {
        const bool back = r.unlinkReported;
        r.seenLinked = true;
        r.unlinkReported = false;
        if (back)
            event(live::EventKind::Linked, &r, 0, own);
    } else if (r.seenLinked && !r.unlinkReported) {
        r.unlinkReported = true;
        event(live::EventKind::Unlinked, &r, 0, own);
    }
}

// A row read from KONGZHI, against what memory held (before; null for a classroom new to it):
// what memory alone knows is kept, and what changed meanwhile is told as it would have been
// had the link made it.
void ClassroomStateWriter::afterLoad(const Row* before, Row& after, bool first)
{
    m_inLoad = true;
    const bool due = lampDueOf(after);
    if (!before) {
        after.alarmSinceMs = live::alarmState(after.yichang) ? nowMs() : 0;
        after.seenLinked = first && live::isLinked(after.col[kLianjie]);
        if (due)
            event(live::EventKind::LampDue, &after, 0, false, true);
        m_inLoad = false;
        return;
    }
    after.alarmSinceMs = before->alarmSinceMs;
    after.commandSentMs = before->commandSentMs;
    after.seenLinked = before->seenLinked;
    after.unlinkReported = before->unlinkReported;
    const QString state = std::exchange(after.yichang, before->yichang);
    setAlarm(after, state, false);
    const bool linked = live::isLinked(after.col[kLianjie]);
    if (linked != live::isLinked(before->col[kLianjie]))
        setLinked(after, linked, false);
    if (due && !lampDueOf(*before))
        event(live::EventKind::LampDue, &after, 0, false);
    m_inLoad = false;
}

} // namespace torvel
