/*
 * Installs statement-level PostgreSQL triggers that notify torvel_kongzhi with the writer's
 * backend pid and the addresses it touched, and runs a worker thread that listens on its own
 * connection. A timer in that thread probes the connection every kCheckMs, reopens it with a
 * doubling pause, checks or installs the triggers and subscribes. setListening hands each outcome
 * to waitListening through the mutex and condition variable. Notifications arrive on the worker
 * thread. heard() merges them under the mutex into m_heard, bounded by kMaxRows, until take()
 * hands the batch over and empties it.
 */
#include "link/ChangeListener.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace torvel {

namespace {

// triggersPresent requires all of these names, so any trigger installTriggers makes must also be
// listed here.
const char* const kTriggerNames[] = {"torvel_kongzhi_ins", "torvel_kongzhi_upd", "torvel_kongzhi_del",
                                     "torvel_zkkind_ins",  "torvel_zkkind_upd",  "torvel_zkkind_del"};

// Builds 'torvel_kongzhi_ins','torvel_kongzhi_upd',... for the SQL in (...) clause.
QString triggerNameList()
{
    QStringList names;
    for (const char* n : kTriggerNames)
        names << QStringLiteral("'%1'").arg(QLatin1String(n));
    return names.join(QLatin1Char(','));
}

// The function of one table's triggers: the addresses of the rows in the statement's
// transition tables, at most 200 of them, else "*".
QString rowsChangedFunction(const QString& name, const QString& key)
{
    return QStringLiteral(
               "create or replace function %1() returns trigger language plpgsql as $$ "
               "declare ips text[]; "
               "begin "
               "if TG_OP = 'INSERT' then ips := array(select distinct %2 from torvel_new where %2 is not null limit 201); "
               "elsif TG_OP = 'DELETE' then ips := array(select distinct %2 from torvel_old where %2 is not null limit 201); "
               "else ips := array(select %2 from torvel_old where %2 is not null union "
               "select %2 from torvel_new where %2 is not null limit 201); "
               "end if; "
               "if cardinality(ips) > 0 then perform pg_notify('torvel_kongzhi', torvel_change_payload(ips)); end if; "
               "return null; "
               "end $$")
        .arg(name, key);
}
} // namespace

bool ChangeListener::triggersPresent(QSqlDatabase db)
{
    QSqlQuery q(db);
    // This is true only when all six are there; if some are missing, installTriggers replaces the
    // whole set.
    return q.exec(QStringLiteral("select count(*) from pg_trigger where not tgisinternal and tgname in (%1)")
                      .arg(triggerNameList()))
        && q.next() && q.value(0).toInt() == int(std::size(kTriggerNames));
}

bool ChangeListener::installTriggers(QSqlDatabase db, QString* problem)
{
    QSqlQuery q(db);
    // The triggers of an earlier version (one notification per statement, naming only the
    // writer) go; where the role may not drop them they stay, and their notifications read
    // the whole state.
    if (q.exec(QStringLiteral("select count(*) from pg_trigger where tgname in ('torvel_kongzhi_changed', "
                              "'torvel_zkkind_changed')"))
        && q.next() && q.value(0).toInt() > 0)
        for (const char* old : {"drop trigger if exists torvel_kongzhi_changed on KONGZHI",
                                "drop trigger if exists torvel_zkkind_changed on ZKKIND"})
            q.exec(QLatin1String(old));
    const QStringList statements{
        QStringLiteral("create or replace function torvel_change_payload(ips text[]) returns text language sql as $$ "
                       "select pg_backend_pid()::text || ' ' || case when cardinality(ips) > 200 "
                       "or array_to_string(ips, '') like '%,%' then '*' else array_to_string(ips, ',') end $$"),
        rowsChangedFunction(QStringLiteral("torvel_kongzhi_rows_changed"), QStringLiteral("ctl_ip")),
        rowsChangedFunction(QStringLiteral("torvel_zkkind_rows_changed"), QStringLiteral("IPADDR")),
        QStringLiteral("create or replace trigger torvel_kongzhi_ins after insert on KONGZHI referencing new table as "
                       "torvel_new for each statement execute function torvel_kongzhi_rows_changed()"),
        QStringLiteral("create or replace trigger torvel_kongzhi_upd after update on KONGZHI referencing old table as "
                       "torvel_old new table as torvel_new for each statement execute function "
                       "torvel_kongzhi_rows_changed()"),
        QStringLiteral("create or replace trigger torvel_kongzhi_del after delete on KONGZHI referencing old table as "
                       "torvel_old for each statement execute function torvel_kongzhi_rows_changed()"),
        QStringLiteral("create or replace trigger torvel_zkkind_ins after insert on ZKKIND referencing new table as "
                       "torvel_new for each statement execute function torvel_zkkind_rows_changed()"),
        QStringLiteral("create or replace trigger torvel_zkkind_upd after update on ZKKIND referencing old table as "
                       "torvel_old new table as torvel_new for each statement execute function "
                       "torvel_zkkind_rows_changed()"),
        QStringLiteral("create or replace trigger torvel_zkkind_del after delete on ZKKIND referencing old table as "
                       "torvel_old for each statement execute function torvel_zkkind_rows_changed()"),
    };
    // Everything runs in one transaction, so a failing statement rolls back and leaves the earlier
    // definitions in place.
    if (!db.transaction()) {
        *problem = db.lastError().text();
        return false;
    }
    for (const QString& sql : statements)
        if (!q.exec(sql)) {
            *problem = q.lastError().text();
            db.rollback();
            return false;
        }
    if (!db.commit()) {
        *problem = db.lastError().text();
        return false;
    }
    return true;
}

QStringList ChangeListener::missingRights(QSqlDatabase db)
{
    QSqlQuery q(db);
    // The names are lowercase because PostgreSQL folds the unquoted KONGZHI and ZKKIND to
    // lowercase.
    if (!q.exec(QStringLiteral("select has_table_privilege('kongzhi', 'TRIGGER'), has_table_privilege('zkkind', "
                               "'TRIGGER'), has_schema_privilege(current_schema(), 'CREATE'), current_schema()"))
        || !q.next())
        return {QStringLiteral("(cannot read the role's rights: %1)").arg(q.lastError().text())};
    QStringList missing;
    if (!q.value(0).toBool())
        missing << QStringLiteral("TRIGGER on KONGZHI");
    if (!q.value(1).toBool())
        missing << QStringLiteral("TRIGGER on ZKKIND");
    if (!q.value(2).toBool())
        missing << QStringLiteral("CREATE on schema %1").arg(q.value(3).toString());
    return missing;
}

void ChangeListener::parsePayload(const QString& payload, QString* writer, QStringList* rows, bool* all)
{
    rows->clear();
    const qsizetype space = payload.indexOf(QLatin1Char(' '));
    *writer = payload.left(space < 0 ? payload.size() : space);
    // A payload that names no rows (an older trigger) counts as a change of everything.
    const QString rest = space < 0 ? QStringLiteral("*") : payload.mid(space + 1);
    *all = rest == QLatin1String("*");
    if (!*all)
        for (const QString& ip : rest.split(QLatin1Char(','), Qt::SkipEmptyParts))
            *rows << ip;
}

// The thread: a connection that listens, checked every kCheckMs, opened again when lost.
class ChangeListener::Worker : public QThread {
public:
    explicit Worker(ChangeListener& owner) : m_owner(owner) {}

protected:
    void run() override
    {
        // Qt connection names are shared by the whole process, so each run of a worker numbers its
        // own.
        static std::atomic<int> serial{0};
        Database db(QStringLiteral("torvel-listen-%1").arg(++serial));
        // The reporter does nothing; failures are logged by attempt below instead.
        db.setErrorReporter([](const QString&) {});
        int pauseMs = Database::kFirstRetryMs;
        QElapsedTimer sinceAttempt;
        QTimer check;
        // While listening, a successful probe ends the attempt. A failed probe resets the pause
        // and invalidates the timer, so reopening starts at once rather than after a pause.
        auto attempt = [&] {
            if (m_owner.m_listening.load()) {
                // A connection the server ended (or the network lost) fails here.
                QSqlQuery probe(db.connection());
                if (probe.exec(QStringLiteral("select 1")))
                    return;
                qWarning("live state: the connection listening for changes was lost (%s); listening again",
                         qPrintable(probe.lastError().text()));
                m_owner.setListening(false);
                db.close();
                pauseMs = Database::kFirstRetryMs;
                sinceAttempt.invalidate();
            }
            // After each failure the pause doubles, up to kLongestRetryMs. Since attempts only run
            // on the 2000 ms tick, reopening waits for the first tick after the pause has passed.
            if (sinceAttempt.isValid() && sinceAttempt.elapsed() < pauseMs)
                return;
            sinceAttempt.start();
            QString why;
            if (!db.OpenMainDatabase(m_owner.m_settings, &why) || !subscribe(db, &why)) {
                db.close();
                pauseMs = std::min(pauseMs * 2, Database::kLongestRetryMs);
                qWarning("live state: cannot listen for changes (%s)", qPrintable(why));
                m_owner.setListening(false);
                return;
            }
            pauseMs = Database::kFirstRetryMs;
            m_owner.setListening(true);
        };
        // The timer is made in run(), so it belongs to the worker thread, and its timeouts run in
        // the event loop that exec() starts.
        QObject::connect(&check, &QTimer::timeout, &check, attempt);
        check.start(kCheckMs);
        // The first attempt runs at once rather than after kCheckMs, so waitListening gets its
        // answer early.
        attempt();
        exec();
        check.stop();
        // The connection is closed in the thread that opened it, as Qt SQL connections require.
        db.close();
    }

private:
    bool subscribe(Database& db, QString* why)
    {
        QSqlDatabase c = db.connection();
        // Once the triggers are Present they are not checked again. Missing is checked again on
        // every new connection, so rights granted later take effect the next time the connection
        // is opened.
        if (ChangeListener::Triggers(m_owner.m_triggers.load()) != Triggers::Present) {
            QString problem;
            // Existing triggers are found first, so installTriggers runs only when some are
            // absent.
            const bool there = triggersPresent(c) || installTriggers(c, &problem);
            {
                std::lock_guard lock(m_owner.m_mutex);
                m_owner.m_triggerProblem = there ? QString() : problem;
            }
            // Only the first finding (from Unknown) is logged, not every reconnection while the
            // triggers stay Missing.
            if (!there && ChangeListener::Triggers(m_owner.m_triggers.load()) != Triggers::Missing) {
                const QStringList rights = missingRights(c);
                qWarning("live state: the change triggers cannot be made (%s%s%s); other connections' writes are "
                         "seen by reading the state once a minute",
                         qPrintable(problem), rights.isEmpty() ? "" : "; missing: ",
                         qPrintable(rights.join(QStringLiteral(", "))));
            }
            m_owner.m_triggers = int(there ? Triggers::Present : Triggers::Missing);
        }
        QSqlDriver* driver = c.driver();
        // When the subscription fails, attempt closes the connection and retries after the pause.
        if (!driver->subscribeToNotification(kChannel)) {
            *why = driver->lastError().text();
            return false;
        }
        // The handler runs on the worker thread; heard() takes the mutex, since take() runs on the
        // owner's thread.
        QObject::connect(driver, &QSqlDriver::notification, driver,
                         [this](const QString& name, QSqlDriver::NotificationSource, const QVariant& payload) {
                             if (name == kChannel)
                                 m_owner.heard(payload.toString());
                         });
        return true;
    }

    ChangeListener& m_owner;
};

ChangeListener::ChangeListener(DbSettings settings) : m_settings(std::move(settings))
{
    // The worker holds a reference to this object, so the thread has to finish before the members
    // go.
    m_thread = std::make_unique<Worker>(*this);
    m_thread->setObjectName(QStringLiteral("change-listener"));
    m_thread->start();
}

ChangeListener::~ChangeListener()
{
    // quit() ends exec(); wait() lets run() stop the timer and close its connection before the
    // members are destroyed.
    m_thread->quit();
    m_thread->wait();
}

void ChangeListener::setListening(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        // m_tried is set whether the attempt succeeded or failed, so waitListening also wakes when
        // the first attempt fails.
        m_tried = true;
        m_listening = on;
        // A rise in this count tells the owner that a new connection began listening, after a gap
        // in which writes went unheard.
        if (on)
            ++m_listenings;
    }
    m_changed.notify_all();
}

bool ChangeListener::waitListening(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // The wait ends on the first attempt's outcome or on the timeout, and the listening state at
    // that moment is returned.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_tried; });
    return m_listening.load();
}

QString ChangeListener::triggerProblem() const
{
    std::lock_guard lock(m_mutex);
    return m_triggerProblem;
}

void ChangeListener::heard(const QString& payload)
{
    QString writer;
    QStringList rows;
    bool all = false;
    parsePayload(payload, &writer, &rows, &all);
    std::lock_guard lock(m_mutex);
    // After an overflow everything already counts as changed, so nothing more is kept until
    // take().
    if (m_heard.overflow)
        return;
    if (all) {
        m_heard.all.insert(writer);
        return;
    }
    // This entry is made even when the payload names no addresses, for example "4321 " with
    // nothing after the space.
    QSet<QString>& mine = m_heard.rows[writer];
    for (const QString& ip : std::as_const(rows)) {
        // Pairs of writer and address are counted. Once 4096 are waiting, the next address heard,
        // even one already held, discards the batch and keeps only the overflow flag.
        if (m_heardRows >= kMaxRows) {
            m_heard = Heard{};
            m_heard.overflow = true;
            m_heardRows = 0;
            return;
        }
        if (!mine.contains(ip)) {
            mine.insert(ip);
            ++m_heardRows;
        }
    }
}

ChangeListener::Heard ChangeListener::take()
{
    std::lock_guard lock(m_mutex);
    // The count is reset together with the batch that std::exchange hands over, leaving an empty
    // Heard behind.
    m_heardRows = 0;
    return std::exchange(m_heard, Heard{});
}

} // namespace torvel
