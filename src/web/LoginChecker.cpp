/*
 * Runs password checks away from the web server's thread. check() gathers an account's stored
 * values and roles in one of two ways: over a connection owned by the worker thread, or, when a
 * second connection cannot be opened, through the main connection on the application object's
 * thread. It then hands them to run() on the worker thread. run() verifies the password, takes the
 * role stored beside the matching value, writes back a rehash when one is due and posts the Result
 * to the caller's context. The destructor closes the own connection on the worker thread before
 * the thread stops.
 */
#include "web/LoginChecker.h"

#include "admin/LoginBrake.h"
#include "admin/Session.h"
#include "admin/UserAccounts.h"
#include "link/StateFlusher.h"

#include <QCoreApplication>
#include <QPointer>
#include <atomic>

namespace torvel::web {

namespace {
// Rows come in id order, and values and roles are appended pairwise, so run() can take the role at
// the same index PasswordCheck matched.
const QString kSelect = QStringLiteral("select password, quanxian from user_tab where id = ? order by id");
// The old stored value in the where clause makes the update change nothing if the row was altered
// after it was read.
const QString kRehash = QStringLiteral("update user_tab set password = ? where id = ? and password = ?");
// Gives each own connection a distinct name, so two checkers never open connections under the same
// name.
std::atomic<int> s_serial{0};
} // namespace

// m_own is decided once, here, and every later check() takes the same one of its two paths.
LoginChecker::LoginChecker(DbSettings settings)
    : m_settings(std::move(settings)), m_own(StateFlusher::canOpenSecondConnection(m_settings))
{
    m_thread.setObjectName(QStringLiteral("web-login"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    // Once the thread's event loop ends, the worker is deleted on that thread.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

LoginChecker::~LoginChecker()
{
    // The connection is closed on its own thread, then the thread ends.
    QMetaObject::invokeMethod(m_worker, [this] { m_db.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

Database* LoginChecker::ownDatabase()
{
    if (!m_db) {
        // Created lazily on first use, so the connection is made on the worker thread, where all
        // its use happens.
        m_db = std::make_unique<Database>(QStringLiteral("torvel-web-login-%1").arg(++s_serial));
        QString error;
        if (!m_db->OpenMainDatabase(m_settings, &error))
            qWarning("web: the login connection cannot open: %s", qPrintable(error));
    }
    // A connection that failed to open or was lost is retried on each check rather than given up.
    if (!m_db->isOpen())
        m_db->retryNow();
    return m_db->isOpen() ? m_db.get() : nullptr;
}

void LoginChecker::check(const QString& user, const QString& password, QObject* context, Done done)
{
    QPointer<QObject> ctx(context);
    if (m_own) {
        // Runs on the worker thread, so the query, the password check and a rehash all happen
        // there in order.
        QMetaObject::invokeMethod(m_worker, [this, user, password, ctx, done] {
            Stored stored;
            if (Database* db = ownDatabase()) {
                Cursor c = db->OpenQuery(kSelect, {user});
                stored.ok = c.ok();
                for (; stored.ok && !c.IsEnd(); c.MoveNext()) {
                    stored.values << c.GetText(0);
                    stored.roles << c.GetText(1);
                }
            }
            run(user, password, stored, ctx, done);
        });
        return;
    }
    // The main connection, on the window's thread: read there, checked here.
    QPointer<LoginChecker> self(this);
    // self guards against the checker being destroyed before this queued call reaches the
    // application object's thread.
    QMetaObject::invokeMethod(qApp, [self, this, user, password, ctx, done] {
        if (!self)
            return;
        Stored stored;
        Cursor c = Database::main().OpenQuery(kSelect, {user});
        stored.ok = c.ok();
        for (; stored.ok && !c.IsEnd(); c.MoveNext()) {
            stored.values << c.GetText(0);
            stored.roles << c.GetText(1);
        }
        // stored is captured by value, so a copy of the rows crosses to the worker thread for the
        // slow check.
        QMetaObject::invokeMethod(m_worker, [this, user, password, stored, ctx, done] { run(user, password, stored, ctx, done); });
    });
}

void LoginChecker::run(const QString& user, const QString& password, const Stored& stored, QObject* context, Done done)
{
    Result result;
    result.databaseDown = !stored.ok;
    if (stored.ok) {
        const PasswordCheck r = PasswordCheck::run(stored.values, password);
        // The role text stored beside the matched value decides the role; text that maps to
        // kRoleNone refuses the login even when the password is right.
        result.role = r.accepted ? UserAccounts::roleFromText(stored.roles.value(r.matchedIndex)) : kRoleNone;
        result.accepted = r.accepted && result.role != kRoleNone;
        if (result.accepted && !r.rehash.isEmpty()) {
            const QVariantList values{r.rehash, user, r.matchedStored};
            // Without an own connection, the update goes back to the main connection's thread as
            // well; it is not awaited.
            if (!m_own)
                QMetaObject::invokeMethod(qApp, [values] { Database::main().ExecuteStatement(kRehash, values); });
            else if (Database* db = ownDatabase())
                db->ExecuteStatement(kRehash, values);
        }
    }
    // done is queued with ctx as the invocation's context, so it runs on ctx's thread, and Qt
    // drops the call if ctx is destroyed first.
    QPointer<QObject> ctx(context);
    if (ctx)
        QMetaObject::invokeMethod(ctx, [done, result] { done(result); });
}

} // namespace torvel::web
