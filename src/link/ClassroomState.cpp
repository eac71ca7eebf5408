#include "link/ClassroomState.h"

#include "data/Database.h"
#include "data/Ipv4.h"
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
    return column == Writer::kLianjie ? QStringLiteral("lianjie") : QStringLiteral("shijian");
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

// The changed columns of every changed classroom (one removed meanwhile has none).
FlushBatch dirtyBatch(const QHash<QString, Writer::Row>& rows, const QSet<QString>& dirty)
{
    FlushBatch batch;
    batch.reserve(size_t(dirty.size()));
    for (const QString& ip : dirty) {
        const auto it = rows.constFind(ip);
        if (it == rows.constEnd() || !it->dirty)
            continue;
        FlushRow row{ip, it->dirty, {}};
        row.values.resize(size_t(Writer::kColumns));
        for (int c = 0; c < Writer::kColumns; ++c)
            if (it->dirty & (1u << c))
                row.values[size_t(c)] = it->col[size_t(c)];
        batch.push_back(std::move(row));
    }
    return batch;
}

const QString kNotifyChannel = QStringLiteral("torvel_kongzhi");

// A statement-level trigger on the two tables: one notification per statement that
// changed them, whoever ran it.
void installChangeTrigger(Database& db)
{
    QSqlQuery q(db.connection());
    const QStringList statements{
        QStringLiteral("create or replace function torvel_kongzhi_changed() returns trigger language plpgsql as "
                       "$$ begin perform pg_notify('torvel_kongzhi', pg_backend_pid()::text); return null; end $$"),
        QStringLiteral("create or replace trigger torvel_kongzhi_changed after insert or update or delete on KONGZHI "
                       "for each statement execute function torvel_kongzhi_changed()"),
        QStringLiteral("create or replace trigger torvel_zkkind_changed after insert or update or delete on ZKKIND "
                       "for each statement execute function torvel_kongzhi_changed()"),
    };
    for (const QString& sql : statements)
        if (!q.exec(sql))
            qWarning("live state: no change notification (%s)", qPrintable(q.lastError().text()));
}
} // namespace

ClassroomStateWriter::ClassroomStateWriter()
    : m_listenName(QStringLiteral("torvel-listen-%1").arg(quintptr(this), 0, 16))
{
    m_publishTimer.setObjectName(QStringLiteral("live-publish"));
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(kPublishDelayMs);
    QObject::connect(&m_publishTimer, &QTimer::timeout, &m_publishTimer, [this] { publishFeed(); });
}

ClassroomStateWriter::~ClassroomStateWriter()
{
    if (m_db && m_db == &Database::main()) {
        flush();
        m_db->setStatementWatch({});
    }
    m_flusher.reset();   // waits for a batch still in flight
    if (QSqlDatabase::contains(m_listenName))
        QSqlDatabase::removeDatabase(m_listenName);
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
        m_subscribed = nullptr;
        m_dataVersion = -1;
        // The writing thread belongs to the database it was opened for.
        m_flusher.reset();
        m_inFlight.clear();
        m_flusherCommits = 0;
        m_mainSawOther = m_flusherSawOther = false;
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
    if (m_ownWrite || m_flushing || !touchesState(sql))
        return;
    if (!done)
        flush();   // the statement sees everything written so far
    else if (!isRead(sql))
        m_reloadNeeded = true;
}

bool ClassroomStateWriter::load()
{
    Database& db = *m_db;
    if (!db.isOpen())
        return false;
    // What waits is written first, so that the rows read back hold it.
    if ((!m_dirty.isEmpty() || !m_inFlight.isEmpty()) && !flush())
        return false;
    // SQLite: the data version as the rows are read, so that a write by another connection
    // from here on shows at the flush timer's next look.
    if (db.engine() == DbEngine::Sqlite) {
        QSqlQuery& q = db.cached(QStringLiteral("pragma data_version"));
        if (q.exec() && q.next()) {
            m_dataVersion = q.value(0).toLongLong();
            m_flusherCommits = 0;
            m_mainSawOther = m_flusherSawOther = false;
        }
        q.finish();
    }
    // PostgreSQL: listening before the rows are read, so that no write falls between the two.
    if (db.engine() == DbEngine::Postgres) {
        QSqlQuery pid(db.connection());
        if (pid.exec(QStringLiteral("select pg_backend_pid()")) && pid.next())
            m_ownPid = pid.value(0).toString();
        listen();
    }
    QString sql = QStringLiteral("select ctl_ip, name, computer_ip, socket_no, Yichang");
    for (int i = 0; i < kColumns; ++i)
        sql += QStringLiteral(", ") + columnName(i);
    sql += QStringLiteral(", Tree, shouming from KONGZHI where ctl_ip is not null");
    m_ownWrite = true;
    const auto rows = readRows(sql, 7 + kColumns);
    const auto versions = controllerVersions();
    m_ownWrite = false;
    if (!rows || !versions)
        return false;
    QHash<QString, Row> fresh;
    fresh.reserve(rows->size());
    for (const QStringList& v : *rows) {
        if (fresh.contains(v[0]))
            continue;   // the first row of an address counts, as for a keyed read
        Row r;
        r.ip = v[0];
        r.name = v[1];
        r.computerIp = v[2];
        r.socketNo = v[3];
        r.yichang = v[4];
        for (int i = 0; i < kColumns; ++i)
            r.col[size_t(i)] = v[5 + i];
        r.group = v[5 + kColumns];
        r.shouming = v[6 + kColumns];
        r.count = r.col[Jiankong].isEmpty() ? 0 : int(leadingNumber(r.col[Jiankong]));
        r.version = versions->value(v[0]);
        if (r.version.isNull() && versions->contains(v[0]))
            r.version = QStringLiteral("");
        const auto old = m_rows.find(v[0]);
        afterLoad(old != m_rows.end() ? &*old : nullptr, r, !m_loaded);
        if (old != m_rows.end()) {
            // The count lives here: kept unless someone else wrote another one.
            if (old->col[Jiankong] == r.col[Jiankong])
                r.count = old->count;
            bool shown = old->name != r.name || old->yichang != r.yichang || old->socketNo != r.socketNo
                || old->group != r.group || old->shouming != r.shouming || old->computerIp != r.computerIp;
            for (int i = 0; i < kColumns && !shown; ++i)
                shown = i != Jiankong && old->col[size_t(i)] != r.col[size_t(i)];
            if (shown)
                noteWritten(v[0]);
        } else if (m_loaded) {
            noteWritten(v[0]);
        } else {
            m_published.insert(v[0]);   // the first load: every classroom is news to the feed
        }
        fresh.insert(v[0], std::move(r));
    }
    if (m_loaded)
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
            if (!fresh.contains(it.key()))
                noteWritten(it.key());
    // Versions of addresses without a classroom are kept for the senders.
    m_rows = std::move(fresh);
    m_versionsOnly.clear();
    for (auto it = versions->constBegin(); it != versions->constEnd(); ++it)
        if (!m_rows.contains(it.key()))
            m_versionsOnly.insert(it.key(), it.value().isNull() ? QStringLiteral("") : it.value());
    m_order = m_rows.keys();
    std::sort(m_order.begin(), m_order.end());
    indexRows();
    m_loaded = true;
    m_reloadNeeded = false;
    ++m_loads;
    // The events the reading found, told now that the state holds what they say.
    const std::vector<live::Event> found = std::exchange(m_loadEvents, {});
    for (const live::Event& e : found)
        if (m_eventSink)
            m_eventSink(e);
    if (m_loadedSink)
        m_loadedSink();
    schedulePublish();
    // This read holds whatever was written before listening began; a notification that
    // arrives from here on is of a later write.
    if (db.engine() == DbEngine::Postgres)
        m_foreignChange = false;
    return true;
}

void ClassroomStateWriter::listen()
{
    // On a connection of its own: a listening connection that the server drops must not
    // take the console's main connection with it. Opened again after the main one was.
    Database& db = *m_db;
    const void* mainDriver = db.connection().driver();
    if (mainDriver == m_subscribed && QSqlDatabase::contains(m_listenName)
        && QSqlDatabase::database(m_listenName, false).isOpen())
        return;
    if (QSqlDatabase::contains(m_listenName))
        QSqlDatabase::removeDatabase(m_listenName);
    m_subscribed = nullptr;
    {
        QSqlDatabase l = QSqlDatabase::cloneDatabase(db.connection(), m_listenName);
        if (!l.open()) {
            qWarning("live state: cannot listen for changes (%s)", qPrintable(l.lastError().text()));
            return;
        }
        installChangeTrigger(db);
        QSqlDriver* driver = l.driver();
        if (!driver->subscribeToNotification(kNotifyChannel))
            return;
        QObject::connect(driver, &QSqlDriver::notification, driver,
                         [this](const QString& name, QSqlDriver::NotificationSource, const QVariant& payload) {
                             // Every statement of another connection; those of the main connection
                             // and of the writing thread are this console's own.
                             if (name != kNotifyChannel)
                                 return;
                             const QString pid = payload.toString();
                             if (pid == m_ownPid || (m_flusher && pid == m_flusher->serverPid()))
                                 return;
                             m_foreignChange = true;
                         });
    }
    m_subscribed = mainDriver;
    // What was written while nobody listened is read again.
    m_foreignChange = true;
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

void ClassroomStateWriter::setColumn(const QString& ip, Row& r, int column, const QString& value)
{
    if (r.col[size_t(column)] == value)
        return;
    r.col[size_t(column)] = value;
    r.dirty |= 1u << column;
    m_dirty.insert(ip);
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
    // An alarm state is a record: it waits for the database when the database is away.
    // The state a report repeats (a cleared alarm, report after report) is already stored:
    // the live row follows KONGZHI (every other writer makes it read again), so there is
    // nothing to write.
    if (Row* r = row(ip)) {
        if (r->yichang == state)
            return true;
        setAlarm(*r, state, true);
    } else {
        noteWritten(ip);
    }
    m_ownWrite = true;
    const bool ok = Database::main().ExecuteRecord(QStringLiteral("update KONGZHI set Yichang = ? where ctl_ip = ?"),
                                                   {state, ip});
    m_ownWrite = false;
    return ok;
}

QString ClassroomStateWriter::alarmState(const QString& ip, bool* ok)
{
    *ok = ensureLoaded();
    const Row* r = *ok ? row(ip) : nullptr;
    return r ? r->yichang : QString();
}

void ClassroomStateWriter::writeCardHolder(const QString& ip, const QString& teacher)
{
    noteWritten(ip);
    if (Row* r = row(ip))
        r->socketNo = teacher;
    m_ownWrite = true;
    Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set socket_no = ? where ctl_ip = ?"),
                                      {teacher, ip});
    m_ownWrite = false;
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
        setColumn(r->ip, *r, kShijian, QString::number(leadingNumber(r->col[kShijian]) + 1));
        noteWritten(r->ip);
        if (!wasDue && lampDueOf(*r))
            event(live::EventKind::LampDue, r);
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

StateFlusher* ClassroomStateWriter::flusher()
{
    if (!m_flusher && m_db && StateFlusher::canOpenSecondConnection(m_db->settings()))
        m_flusher = std::make_unique<StateFlusher>(m_db->settings(), columnNames());
    return m_flusher.get();
}

// A copy of every changed column of every changed classroom goes to the writing thread;
// the rows count as clean from now on, until the batch comes back failed.
bool ClassroomStateWriter::handOver(int reconnectAfterMs)
{
    StateFlusher* f = flusher();
    if (!f || m_dirty.isEmpty() || f->busy())
        return false;
    FlushBatch batch = dirtyBatch(m_rows, m_dirty);
    for (const FlushRow& row : batch) {
        m_rows[row.ip].dirty = 0;
        m_inFlight.insert(row.ip);
    }
    m_dirty.clear();
    if (batch.empty())
        return false;
    f->submit(std::move(batch), reconnectAfterMs);
    return true;
}


void ClassroomStateWriter::absorb(FlushResult& r)
{
    m_inFlight.clear();
    m_flushStatements += r.statements;
    m_longestBatchNs = std::max(m_longestBatchNs, r.writeNs);
    if (r.ok) {
        ++m_flushes;
        ++m_flusherCommits;
        m_flusherSawOther = m_flusherSawOther || r.othersCommitted;
        if (m_flushFailing)
            qInfo("live state: written again");
        m_flushFailing = false;
        return;
    }
    // Marked again: a column changed since keeps its newer value (it is marked already and
    // holds it), any other holds the value of the batch.
    for (const FlushRow& row : r.batch) {
        const auto it = m_rows.find(row.ip);
        if (it == m_rows.end())
            continue;
        it->dirty |= row.columns;
        m_dirty.insert(row.ip);
    }
    if (!m_flushFailing)
        qWarning("live state: writing %d classroom(s) failed, kept for the next flush (%s)", int(r.batch.size()),
                 qPrintable(r.error));
    m_flushFailing = true;
}

// The batch in flight, waited for and taken (a failed one is marked again); false when it
// did not come back within the bound.
bool ClassroomStateWriter::waitForFlusher()
{
    if (!m_flusher || !m_flusher->busy())
        return true;
    QElapsedTimer t;
    t.start();
    std::optional<FlushResult> r = m_flusher->wait(kFlushWaitMs);
    ++m_flushWaits;
    m_longestFlushWaitNs = std::max(m_longestFlushWaitNs, t.nsecsElapsed());
    if (!r)
        return false;
    absorb(*r);
    return true;
}

// Where no second connection sees the data: written on the main connection, as one batch.
bool ClassroomStateWriter::writeHere()
{
    Database& db = *m_db;
    if (!db.isOpen())
        return false;
    const FlushBatch batch = dirtyBatch(m_rows, m_dirty);
    quint64 statements = 0;
    const bool ok = writeStateRows(db, columnNames(), batch, &statements);
    m_flushStatements += statements;
    if (ok) {
        for (const FlushRow& row : batch)
            if (auto it = m_rows.find(row.ip); it != m_rows.end())
                it->dirty = 0;
        m_dirty.clear();
        ++m_flushes;
    }
    return ok;
}

bool ClassroomStateWriter::flush()
{
    if (!m_db || m_db != &Database::main())
        return m_dirty.isEmpty();
    if (m_flushing)
        return m_dirty.isEmpty() && m_inFlight.isEmpty();
    m_flushing = true;
    bool ok = true;
    if (m_dirty.isEmpty() && m_inFlight.isEmpty()) {
        // nothing waits
    } else if (!flusher()) {
        ok = writeHere();
    } else if (!m_db->isOpen()) {
        // The main connection is away (the server with it, most likely): a reader fails at
        // once anyway, and nobody waits here for the network.
        ok = false;
    } else {
        // What is in flight first, then the rest (with what that batch failed to write): order
        // per classroom holds.
        if (waitForFlusher() && handOver(0))
            waitForFlusher();
        ok = m_dirty.isEmpty() && m_inFlight.isEmpty();
    }
    m_flushing = false;
    return ok;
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
    if (m_loaded && db.isOpen()) {
        // Writes by other connections: told (PostgreSQL), seen in the data version (SQLite)
        // or read again every minute (ODBC).
        if (db.engine() == DbEngine::Sqlite && !(m_flusher && m_flusher->busy())) {
            // The data version of each connection moves with the commits of every other, the
            // writing thread's among them: a change seen by the main connection alone is someone
            // else's when the thread committed nothing meanwhile; otherwise it is someone else's
            // once the thread has seen one too. (A commit of the main connection's own while the
            // thread writes may read the state once more than needed.)
            QSqlQuery& q = db.cached(QStringLiteral("pragma data_version"));
            if (q.exec() && q.next()) {
                const qint64 v = q.value(0).toLongLong();
                if (m_dataVersion >= 0 && v != m_dataVersion) {
                    if (m_flusherCommits == 0)
                        m_foreignChange = true;
                    else
                        m_mainSawOther = true;
                }
                m_dataVersion = v;
                m_flusherCommits = 0;
            }
            q.finish();
            if (m_mainSawOther && m_flusherSawOther) {
                m_foreignChange = true;
                m_mainSawOther = m_flusherSawOther = false;
            }
        } else if (db.engine() == DbEngine::Postgres) {
            listen();
        } else if (db.engine() == DbEngine::Odbc && ++m_ticksSinceRead >= 60000 / kFlushPeriodMs) {
            m_ticksSinceRead = 0;
            m_foreignChange = true;
        }
        if (m_foreignChange) {
            m_foreignChange = false;
            m_reloadNeeded = true;
        }
    }
    if (m_reloadNeeded) {
        ensureLoaded();   // writes what waits first
    } else if (m_flusher || flusher()) {
        // While the main connection works the server is there: a writing thread that lost
        // its connection tries again within a second rather than after its growing pause.
        handOver(db.isOpen() ? 1000 : StateFlusher::kOwnPause);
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
