#include "data/Database.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QTextStream>
#include <cstdio>

namespace torvel {

namespace {
Database* g_main = nullptr;

QString driverText(const QSqlError& e)
{
    QString t = e.text().trimmed();
    return t.isEmpty() ? QStringLiteral("database error") : t;
}
} // namespace

QString odbcDataSourceName(const QString& setting)
{
    QString name = setting.trimmed();
    if (name.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive) && !name.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)) {
        name = name.mid(4);
        while (name.endsWith(QLatin1Char(';')))
            name.chop(1);
    }
    return name;
}

QString Cursor::GetText(int pos) const
{
    if (!m_query || m_end || pos < 0 || pos >= m_columns)
        return QString();
    const QVariant v = m_query->value(pos);
    return v.isNull() ? QString() : v.toString();
}

void Cursor::MoveNext()
{
    if (m_query && !m_end)
        m_end = !m_query->next();
}

void Cursor::Close()
{
    m_query.reset();
    m_end = true;
}

Database::Database(QString connectionName) : m_name(std::move(connectionName)) {}

Database::~Database()
{
    close();
    if (g_main == this)
        g_main = nullptr;
}

Database& Database::main()
{
    if (!g_main) {
        static Database fallback;
        g_main = &fallback;
    }
    return *g_main;
}

void Database::setMain(Database* db) { g_main = db; }

QSqlDatabase Database::connection() const { return QSqlDatabase::database(m_name, false); }

bool Database::isOpen() const
{
    return QSqlDatabase::contains(m_name) && connection().isOpen();
}

void Database::close()
{
    qDeleteAll(m_cache);
    m_cache.clear();
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool readPasswordFile(const QString& path, QString* password, QString* error)
{
    // Like libpq's own password file: a secret that others can read is no secret.
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("the password file %1 does not exist").arg(path);
        return false;
    }
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        *error = QStringLiteral("the password file %1 can be read by group or others; "
                                "make it readable by its owner only (chmod 600 %1)")
                     .arg(path);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the password file %1: %2").arg(path, f.errorString());
        return false;
    }
    *password = QString::fromUtf8(f.readLine()).trimmed();
    return true;
}

bool Database::OpenMainDatabase(const DbSettings& s, QString* error)
{
    close();
    m_engine = s.engine;
    QSqlDatabase db;
    switch (s.engine) {
    case DbEngine::Sqlite:
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(s.sqlitePath);
        break;
    case DbEngine::Odbc:
        db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        // Qt's driver builds "DSN=<name>" itself from a bare name (and never prompts), so the
        // classic connection text "DSN=QMTR;;" is reduced to the name.
        db.setDatabaseName(odbcDataSourceName(s.odbcDsn));
        break;
    case DbEngine::Postgres: {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(s.pgHost);
        db.setPort(s.pgPort);
        db.setDatabaseName(s.pgDatabase);
        db.setUserName(s.pgUser);
        if (!s.pgPasswordFile.isEmpty()) {
            QString password, why;
            if (!readPasswordFile(s.pgPasswordFile, &password, &why)) {
                db = QSqlDatabase();
                close();
                m_lastError = why;
                if (error)
                    *error = why;
                return false;
            }
            db.setPassword(password);
        }
        break;
    }
    }
    if (!db.open()) {
        m_lastError = driverText(db.lastError());
        if (error)
            *error = m_lastError;
        db = QSqlDatabase();
        close();
        return false;
    }
    m_bracketsOk = true;
    if (s.engine == DbEngine::Sqlite) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } else if (s.engine == DbEngine::Postgres) {
        m_bracketsOk = false;
    } else {
        // An ODBC source may sit on any engine: find out once whether [name] quoting works.
        QSqlQuery q(db);
        m_bracketsOk = q.exec(QStringLiteral("SELECT 1 AS [x]"));
    }
    return true;
}

QString Database::adapt(const QString& sql) const
{
    if (m_bracketsOk)
        return sql;
    static const QRegularExpression bracketed(QStringLiteral("\\[([A-Za-z_][A-Za-z0-9_]*)\\]"));
    QString out = sql;
    out.replace(bracketed, QStringLiteral("\"\\1\""));
    return out;
}

void Database::report(const QString& text)
{
    m_lastError = text;
    if (m_reporter)
        m_reporter(text);
    else
        std::fprintf(stderr, "torvel: database: %s\n", qPrintable(text));
}

bool Database::bindAndExec(QSqlQuery& q, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        report(driverText(q.lastError()));
        return false;
    }
    return true;
}

bool Database::ExecuteStatement(const QString& sql, const QVariantList& values)
{
    if (!isOpen()) {
        report(QStringLiteral("database not open"));
        return false;
    }
    QSqlQuery q(connection());
    if (!q.prepare(adapt(sql))) {
        report(driverText(q.lastError()));
        return false;
    }
    return bindAndExec(q, values);
}

Cursor Database::OpenQuery(const QString& sql, const QVariantList& values)
{
    Cursor c;
    if (!isOpen()) {
        report(QStringLiteral("database not open"));
        return c;
    }
    c.m_query = std::make_unique<QSqlQuery>(connection());
    c.m_query->setForwardOnly(true);
    if (!c.m_query->prepare(adapt(sql)) ) {
        report(driverText(c.m_query->lastError()));
        c.m_query.reset();
        return c;
    }
    if (!bindAndExec(*c.m_query, values)) {
        c.m_query.reset();
        return c;
    }
    c.m_ok = true;
    c.m_columns = c.m_query->record().count();
    c.m_end = !c.m_query->next();
    return c;
}

QSqlQuery& Database::cached(const QString& sql)
{
    auto it = m_cache.find(sql);
    if (it != m_cache.end())
        return **it;
    auto* q = new QSqlQuery(connection());
    if (!q->prepare(adapt(sql)))
        report(driverText(q->lastError()));
    m_cache.insert(sql, q);
    return *q;
}

bool Database::execCached(const QString& sql, const QVariantList& values)
{
    QSqlQuery& q = cached(sql);
    return bindAndExec(q, values);
}

bool Database::beginTransaction() { return connection().transaction(); }

bool Database::commit() { return connection().commit(); }

bool Database::rollback() { return connection().rollback(); }

Transaction::Transaction(Database& db) : m_db(db), m_active(db.beginTransaction()) {}

Transaction::~Transaction()
{
    if (m_active)
        m_db.rollback();
}

bool Transaction::commit()
{
    if (!m_active)
        return true;
    m_active = false;
    if (m_db.commit())
        return true;
    m_db.report(driverText(m_db.connection().lastError()));
    m_db.rollback();
    return false;
}

bool Database::createSchema(QString* error)
{
    // One script for every engine: it quotes with double quotes only.
    const QString res = QStringLiteral(":/schema/schema.sql");
    QFile f(res);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("missing schema resource %1").arg(res);
        return false;
    }
    // Comment lines go first: they may hold semicolons.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (!line.trimmed().startsWith(QLatin1String("--")))
            lines << line;
    QSqlDatabase db = connection();
    db.transaction();
    for (QString stmt : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
        stmt = stmt.trimmed();
        if (stmt.isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(stmt)) {
            const QString text = driverText(q.lastError());
            db.rollback();
            if (error)
                *error = text;
            m_lastError = text;
            return false;
        }
    }
    return db.commit();
}

} // namespace torvel
