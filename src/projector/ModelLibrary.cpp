/*
 * Keeps projector models in a SQLite table named DATA, reached through a Qt SQL connection that
 * each instance names and registers for itself, and converts rows to and from ProjectorModel by
 * column index. open() must succeed before LoadAll, Insert, Update and Delete, which all go to
 * that connection. NameExists, FindByKeyword and GetByName instead walk lookupStores: the
 * application connection when it is already open, then this one. Every statement passes through
 * run(), which prepares, binds positionally and executes, and copies the driver's text out on
 * failure. The destructor closes and removes the connection it registered.
 */
#include "projector/ModelLibrary.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <atomic>

namespace torvel::projector {

namespace {
// readModel reads by index, so SELECT * relies on DATA's columns being in the order of
// kModelColumns.
const QString kSelectAll = QStringLiteral("SELECT * FROM DATA ORDER BY [投影机型号]");
const QString kInsert = QStringLiteral(
    "INSERT INTO DATA ([投影机型号], [波特率], [校验], [VGA], [VIDEO], [POWER ON], [POWER OFF]) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)");
// The eighth placeholder is the old name, bound after the seven values, so a rename finds the row
// under its previous name.
const QString kUpdate = QStringLiteral(
    "UPDATE DATA SET [投影机型号] = ?, [波特率] = ?, [校验] = ?, [VGA] = ?, [VIDEO] = ?, [POWER ON] = ?, "
    "[POWER OFF] = ? WHERE [投影机型号] = ?");
const QString kDelete = QStringLiteral("DELETE FROM DATA WHERE [投影机型号] = ?");
const QString kCountName = QStringLiteral("SELECT COUNT(*) FROM DATA WHERE [投影机型号] = ?");
// Two patterns, the upper-cased and the lower-cased keyword; the backslash ESCAPE matches what
// escapeLike inserts.
const QString kFind = QStringLiteral(
    "SELECT [投影机型号] FROM DATA WHERE [投影机型号] LIKE ? ESCAPE '\\' OR [投影机型号] LIKE ? ESCAPE '\\' "
    "ORDER BY [投影机型号]");
const QString kByName = QStringLiteral("SELECT * FROM DATA WHERE [投影机型号] = ?");

ProjectorModel readModel(const QSqlQuery& q)
{
    ProjectorModel m;
    // A table with fewer columns leaves the remaining fields empty, and extra columns are ignored;
    // a NULL cell becomes an empty string.
    const int n = std::min(q.record().count(), kModelColumnCount);
    for (int c = 0; c < n; ++c)
        setModelField(m, c, q.value(c).isNull() ? QString() : q.value(c).toString());
    return m;
}

QVariantList values(const ProjectorModel& m)
{
    QVariantList v;
    // Values come out in column order, which is the placeholder order of kInsert and of the first
    // seven placeholders of kUpdate.
    for (int c = 0; c < kModelColumnCount; ++c)
        v << modelField(m, c);
    return v;
}

// error is written only on failure and only when non-null. On success q sits before the first row,
// so callers step with next().
bool run(QSqlQuery& q, const QString& sql, const QVariantList& vals, QString* error)
{
    if (!q.prepare(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    for (const QVariant& v : vals)
        q.addBindValue(v);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

// The connections to search by name: the application store first, then the model store.
QList<QSqlDatabase> lookupStores(const QString& appConnection, const QString& own)
{
    QList<QSqlDatabase> out;
    // The application store is used only when it is named, registered and already open; it is
    // never opened here.
    if (!appConnection.isEmpty() && QSqlDatabase::contains(appConnection)) {
        QSqlDatabase db = QSqlDatabase::database(appConnection, false);
        if (db.isOpen())
            out << db;
    }
    // The model store joins only after open() has registered and opened it; before that only the
    // application store, or nothing, is searched.
    if (QSqlDatabase::contains(own)) {
        QSqlDatabase db = QSqlDatabase::database(own, false);
        if (db.isOpen())
            out << db;
    }
    return out;
}
} // namespace

QString modelField(const ProjectorModel& m, int column)
{
    switch (column) {
    case 0: return m.name;
    case 1: return m.baud;
    case 2: return m.parity;
    case 3: return m.vga;
    case 4: return m.video;
    case 5: return m.powerOn;
    case 6: return m.powerOff;
    default: return QString();
    }
}

void setModelField(ProjectorModel& m, int column, const QString& value)
{
    switch (column) {
    case 0: m.name = value; break;
    case 1: m.baud = value; break;
    case 2: m.parity = value; break;
    case 3: m.vga = value; break;
    case 4: m.video = value; break;
    case 5: m.powerOn = value; break;
    case 6: m.powerOff = value; break;
    default: break;
    }
}

// Example: 50%_a\b becomes 50\%\_a\\b, so each character matches only itself under ESCAPE '\'.
QString escapeLike(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

ModelLibrary::ModelLibrary(QString libraryPath, QString applicationConnection)
    : m_path(std::move(libraryPath)), m_appConnection(std::move(applicationConnection))
{
    // Each instance gets its own name, such as torvel-models-1 and then torvel-models-2, so two
    // libraries never share or remove each other's connection.
    static std::atomic<int> serial{0};
    m_connection = QStringLiteral("torvel-models-%1").arg(++serial);
}

ModelLibrary::~ModelLibrary()
{
    if (QSqlDatabase::contains(m_connection)) {
        {
            // The handle lives in its own scope so it is gone before removeDatabase, which Qt
            // expects to be called with no handle to the connection still alive.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool ModelLibrary::open(QString* error)
{
    // Checked first because the SQLite driver would create an empty file at a missing path.
    if (!QFileInfo(m_path).isFile()) {
        if (error)
            *error = QStringLiteral("%1: no such file").arg(m_path);
        return false;
    }
    // A repeated open reuses the registered connection; addDatabase runs only the first time.
    QSqlDatabase db = QSqlDatabase::contains(m_connection) ? QSqlDatabase::database(m_connection, false)
                                                            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    // A file that is not a store opens lazily: read the table once.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM DATA"))) {
        if (error)
            *error = q.lastError().text();
        // On failure the connection is closed and m_open stays false.
        db.close();
        return false;
    }
    m_open = true;
    return true;
}

bool ModelLibrary::writable() const
{
    // The owner's write bit stands for the read-only attribute, also for a user (root)
    // whom the system would let write anyway.
    const QFileInfo fi(m_path);
    return fi.isFile() && fi.isWritable() && fi.permission(QFile::WriteOwner);
}

std::optional<QList<ProjectorModel>> ModelLibrary::LoadAll(QString* error)
{
    // Only the model store is read; models of the application store are not listed.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!run(q, kSelectAll, {}, error))
        return std::nullopt;
    QList<ProjectorModel> out;
    while (q.next())
        out << readModel(q);
    return out;
}

bool ModelLibrary::Insert(const ProjectorModel& m, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return run(q, kInsert, values(m), error);
}

bool ModelLibrary::Update(const QString& key, const ProjectorModel& m, QString* error, int* rowsChanged)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!run(q, kUpdate, values(m) << key, error))
        return false;
    if (rowsChanged)
        *rowsChanged = q.numRowsAffected();
    return true;
}

bool ModelLibrary::Delete(const QString& name, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Only the model store is changed; deleting an absent name still succeeds.
    return run(q, kDelete, {name}, error);
}

std::optional<bool> ModelLibrary::NameExists(const QString& name, QString* error)
{
    // The first store whose query fails ends the search with no result, even if a later store
    // holds the name.
    for (const QSqlDatabase& db : lookupStores(m_appConnection, m_connection)) {
        QSqlQuery q(db);
        if (!run(q, kCountName, {name}, error))
            return std::nullopt;
        if (q.next() && q.value(0).toInt() > 0)
            return true;
    }
    return false;
}

std::optional<QStringList> ModelLibrary::FindByKeyword(const QString& keyword, QString* error)
{
    // Example: keyword Ab_1 gives %AB\_1% and %ab\_1%.
    const QString upper = QStringLiteral("%") + escapeLike(keyword.toUpper()) + QStringLiteral("%");
    const QString lower = QStringLiteral("%") + escapeLike(keyword.toLower()) + QStringLiteral("%");
    QStringList out;
    for (const QSqlDatabase& db : lookupStores(m_appConnection, m_connection)) {
        QSqlQuery q(db);
        if (!run(q, kFind, {upper, lower}, error))
            return std::nullopt;
        while (q.next()) {
            const QString name = q.value(0).toString();
            // Names found in both stores are kept once.
            if (!out.contains(name))
                out << name;
        }
    }
    // The result is sorted as QString compares, not in the order SQL returned it.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<ModelLibrary::Lookup> ModelLibrary::GetByName(const QString& name, QString* error)
{
    for (const QSqlDatabase& db : lookupStores(m_appConnection, m_connection)) {
        QSqlQuery q(db);
        if (!run(q, kByName, {name}, error))
            return std::nullopt;
        // Only the first matching row is read, and the application store is searched first, so its
        // copy wins when both stores hold the name.
        if (q.next())
            return Lookup{true, readModel(q)};
    }
    return Lookup{};
}

} // namespace torvel::projector
