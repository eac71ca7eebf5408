/*
 * Opens the application store as a named Qt SQL connection that stays registered for the run,
 * closes it again, and creates new store files holding an empty DATA table. openApplicationStore
 * closes any earlier connection of that name before adding its own and removes it again on
 * failure, so the name is registered only while a store is open. createStoreFile works on a
 * temporary connection name that it removes before returning.
 */
#include "data/Stores.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace torvel {

namespace {
const QString kCreateData = QStringLiteral(
    "CREATE TABLE DATA ([投影机型号] TEXT, [波特率] TEXT, [校验] TEXT, [VGA] TEXT, [VIDEO] TEXT, "
    "[POWER ON] TEXT, [POWER OFF] TEXT)");
}

bool openApplicationStore(const QString& dataDir, QString* error)
{
    const QString path = QDir(dataDir).filePath(QLatin1String(kApplicationStoreFile));
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    // The name must be free before addDatabase takes it again; an earlier open store is closed
    // here.
    closeApplicationStore();
    bool ok = false;
    QString text;
    {
        // The handle lives only inside this block, because Qt warns when a connection is removed
        // while a QSqlDatabase still refers to it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kApplicationStoreConnection));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY=0"));
        ok = db.open();
        if (ok) {
            // A file that is not an SQLite database opens lazily; touch it once.
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("select count(*) from sqlite_master"));
            if (!ok)
                text = q.lastError().text();
        } else {
            text = db.lastError().text();
        }
    }
    // A failed open leaves no connection registered, so the next open or close starts from
    // nothing.
    if (!ok) {
        closeApplicationStore();
        if (error)
            *error = text;
    }
    return ok;
}

void closeApplicationStore()
{
    const QString name = QLatin1String(kApplicationStoreConnection);
    // Closing a store that was never opened, or closing twice, returns here.
    if (!QSqlDatabase::contains(name))
        return;
    {
        // The second argument fetches the connection without opening it.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool createStoreFile(const QString& path, QString* error)
{
    // An existing file is refused rather than given a second DATA table.
    if (QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("%1 already exists").arg(path);
        return false;
    }
    const QString name = QStringLiteral("torvel-newstore");
    bool ok = false;
    {
        // SQLite makes the file when it opens a path that does not exist yet.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(kCreateData);
            if (!ok && error)
                *error = q.lastError().text();
            db.close();
        } else if (error) {
            *error = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace torvel
