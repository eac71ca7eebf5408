#include "data/OperationLog.h"

#include "data/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <memory>
#include <xlsxwriter.h>

namespace torvel {

OperationLog::OperationLog(Database* db, QObject* parent) : QObject(parent), m_db(db) {}

OperationLog& OperationLog::main()
{
    static OperationLog log;
    return log;
}

const QStringList& OperationLog::categoryColumns()
{
    static const QStringList columns = {
        QStringLiteral("xitong"),     QStringLiteral("zhongkong"),  QStringLiteral("touyingyi"),
        QStringLiteral("yingdieji"),  QStringLiteral("bijiben"),    QStringLiteral("taishiji"),
        QStringLiteral("chuanglian"), QStringLiteral("dengguang1"), QStringLiteral("dengguang2"),
        QStringLiteral("luxiangji"),  QStringLiteral("luyinji"),    QStringLiteral("meiti"),
        QStringLiteral("monizhantai"), QStringLiteral("shuzizhantai"), QStringLiteral("yinmu"),
        QStringLiteral("anjian"),
        // Columns after the classic 21: the web page (wangye) and the alerts (gaojing).
        QStringLiteral("wangye"),     QStringLiteral("gaojing")};
    return columns;
}

const QStringList& OperationLog::workbookHeadings()
{
    static const QStringList headings = {
        QStringLiteral("日期"), QStringLiteral("时间"), QStringLiteral("名称"), QStringLiteral("目标"),
        QStringLiteral("操作"), QStringLiteral("系统"), QStringLiteral("中控"), QStringLiteral("投影仪"),
        QStringLiteral("影碟机"), QStringLiteral("笔记本"), QStringLiteral("台式机"), QStringLiteral("窗帘"),
        QStringLiteral("灯光1"), QStringLiteral("灯光2"), QStringLiteral("录像机"), QStringLiteral("录音机"),
        QStringLiteral("媒体"), QStringLiteral("模拟展台"), QStringLiteral("数字展台"), QStringLiteral("银幕"),
        QStringLiteral("按键")};
    return headings;
}

QStringList OperationLog::workbookHeadingsFor(const QStringList& columns)
{
    static const QHash<QString, QString> ours = {{QStringLiteral("wangye"), QStringLiteral("网页")},
                                                 {QStringLiteral("gaojing"), QStringLiteral("告警")}};
    QStringList headings = workbookHeadings();
    for (qsizetype i = headings.size(); i < columns.size(); ++i)
        headings << ours.value(columns.at(i).toLower(), columns.at(i));
    return headings;
}

QString OperationLog::dateText(const QDateTime& t)
{
    const QDate d = t.date();
    return QString::asprintf("%4d年%2d月%2d日", d.year(), d.month(), d.day());
}

QString OperationLog::timeText(const QDateTime& t)
{
    const QTime c = t.time();
    return QString::asprintf("%2d:%2d:%2d", c.hour(), c.minute(), c.second());
}

QString OperationLog::workbookFileName(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%d年%d月%d日%d时%d分%d秒保存的日志文件.xlsx", d.year(), d.month(), d.day(), c.hour(),
                             c.minute(), c.second());
}

QString OperationLog::workbookFolder() const
{
    return m_folder.isEmpty() ? appSettings().filePath(QStringLiteral("日志")) : m_folder;
}

bool OperationLog::WriteLogRecord(const QString& name, const QString& operation, const QString& target,
                                  const QString& category)
{
    // The column name is pasted into the statement, so it must be one of ours.
    if (!categoryColumns().contains(category)) {
        qWarning("operation log: unknown category column refused");
        return false;
    }
    const QDateTime t = now();
    const Row row{dateText(t), timeText(t), name, operation, category, target};
    keepRecent(row);
    emit rowAdded(row);
    // A record: kept for the database when it is away.
    return db().ExecuteRecord(QStringLiteral("insert into Table_Log (riqi, shijian, mingcheng, caozuo, mubiao, %1) "
                                             "values (?, ?, ?, ?, ?, ?)")
                                  .arg(category),
                              {row.date, row.time, name, operation, target, operation});
}

void OperationLog::keepRecent(const Row& row)
{
    m_rows.append(row);
    ++m_written;
    if (m_rows.size() > kRecentRows)
        m_rows.remove(0, m_rows.size() - kRecentRows);
}

QList<OperationLog::Row> OperationLog::olderRows(int skip, int count)
{
    QList<Row> rows;
    // The category columns follow the five fixed ones in the table's order (an older table
    // lacks the last ones until the web side adds them: those read as empty).
    constexpr int kFirstCategory = 5;
    Cursor c = db().OpenQuery(QStringLiteral("select * from Table_Log order by riqi desc, shijian desc"));
    for (int i = 0; c.ok() && !c.IsEnd() && i < skip; ++i)
        c.MoveNext();
    for (; c.ok() && !c.IsEnd() && rows.size() < count; c.MoveNext()) {
        Row row{c.GetText(0), c.GetText(1), c.GetText(2), c.GetText(4), QString(), c.GetText(3)};
        for (int k = 0; k < categoryColumns().size() && row.category.isEmpty(); ++k)
            if (!c.GetText(kFirstCategory + k).isEmpty())
                row.category = categoryColumns().at(k);
        rows.prepend(row);
    }
    c.Close();
    return rows;
}

namespace {

// How the records of a save are told from those written while it runs.
enum class Bound { None, RowId, Snapshot };

bool probe(Database& db, const QString& sql, QString* value = nullptr, QString* error = nullptr)
{
    QSqlQuery q(db.connection());
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    if (value)
        *value = q.next() ? q.value(0).toString() : QString();
    return true;
}

// SQLite hands out rowids above the highest one in the table, so the records at or below
// the highest rowid at the start are exactly those present then (nothing else deletes
// log records, so that highest one stays until the deletion). PostgreSQL has no such
// key in this table, but a REPEATABLE READ transaction reads and deletes one snapshot:
// records committed by others after it are neither read nor deleted. (A time bound
// would not do: records of the same second, a clock set back, and records that waited for
// a lost connection are written with older times.)
Bound chooseBound(Database& db, qint64* maxRowId, QString* error)
{
    QString value;
    if (db.engine() == DbEngine::Sqlite
        || (db.engine() == DbEngine::Odbc && probe(db, QStringLiteral("select sqlite_version()")))) {
        if (!probe(db, QStringLiteral("select max(rowid) from Table_Log"), &value, error))
            return Bound::None;
        *maxRowId = value.toLongLong();   // empty table: 0
        return Bound::RowId;
    }
    // The connection is this save's own: its session setting ends with it.
    if (probe(db, QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ"))
        && db.beginTransaction()) {
        if (probe(db, QStringLiteral("SHOW transaction_isolation"), &value) && value == QLatin1String("repeatable read"))
            return Bound::Snapshot;
        db.rollback();
    }
    *error = QStringLiteral("该数据源无法区分已保存的日志和正在写入的日志，日志未删除");
    return Bound::None;
}

} // namespace

OperationLog::SaveOutcome OperationLog::SaveLogWorkbook(Database& db, const SaveJob& job, const SaveProgress& progress)
{
    SaveOutcome out;
    out.path = job.path;
    out.andDelete = job.andDelete;
    auto fail = [&out](const QString& why) {
        out.result = SaveOutcome::Result::Failed;
        out.error = why;
        return out;
    };
    if (!QDir().mkpath(QFileInfo(job.path).absolutePath()))
        return fail(QStringLiteral("无法创建文件夹%1").arg(QDir::toNativeSeparators(QFileInfo(job.path).absolutePath())));

    Bound bound = Bound::None;
    qint64 maxRowId = 0;
    if (job.andDelete) {
        QString why;
        bound = chooseBound(db, &maxRowId, &why);
        if (bound == Bound::None)
            return fail(why);
    }
    // Undoes the snapshot transaction on every way out that does not commit it.
    struct Snapshot {
        Database& db;
        bool open;
        ~Snapshot()
        {
            if (open)
                db.rollback();
        }
    } snapshot{db, bound == Bound::Snapshot};

    // Every column of the table goes into the workbook: the classic 21 first, in their order,
    // then the ones added since (the web and alert categories, or a site's own).
    QStringList columns;
    {
        QSqlQuery q(db.connection());
        if (!q.exec(QStringLiteral("select * from Table_Log where 1 = 0")))
            return fail(q.lastError().text());
        const QSqlRecord record = q.record();
        for (int i = 0; i < record.count(); ++i)
            columns << record.fieldName(i);
    }

    const QString where = bound == Bound::RowId ? QStringLiteral(" where rowid <= ?") : QString();
    const QVariantList values = bound == Bound::RowId ? QVariantList{maxRowId} : QVariantList{};
    qint64 total = 0;
    {
        Cursor n = db.OpenQuery(QStringLiteral("select count(*) from Table_Log") + where, values);
        if (!n.ok())
            return fail(db.lastError());
        total = n.GetText(0).toLongLong();
    }
    // A failed read writes no file.
    Cursor c = db.OpenQuery(QStringLiteral("select *from Table_Log") + where
                                + (job.order == Order::ByTime ? QStringLiteral(" order by shijian")
                                                              : QStringLiteral(" order by riqi")),
                            values);
    if (!c.ok())
        return fail(db.lastError());

    // Rows go straight from the cursor to the file: constant memory whatever the log's size.
    const QByteArray file = QFile::encodeName(job.path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(file.constData(), &options);
    if (!wb)
        return fail(QStringLiteral("无法创建%1").arg(QDir::toNativeSeparators(job.path)));
    const QStringList heads = workbookHeadingsFor(columns);
    const int perSheet = std::max(2, job.rowsPerSheet);
    lxw_error rc = LXW_NO_ERROR;
    lxw_worksheet* ws = nullptr;
    int sheets = 0, row = 0;
    auto openSheet = [&] {
        ++sheets;
        const QByteArray name = sheets == 1 ? QByteArrayLiteral("Log") : "Log" + QByteArray::number(sheets);
        ws = workbook_add_worksheet(wb, name.constData());
        if (!ws)
            return LXW_ERROR_MEMORY_MALLOC_FAILED;
        for (int col = 0; col < heads.size(); ++col)
            if (lxw_error e = worksheet_write_string(ws, 0, lxw_col_t(col), heads.at(col).toUtf8().constData(), nullptr))
                return e;
        row = 1;
        return LXW_NO_ERROR;
    };
    bool cancelled = progress && !progress(0, total);
    rc = openSheet();   // the headings even for an empty log
    for (; !cancelled && rc == LXW_NO_ERROR && !c.IsEnd(); c.MoveNext()) {
        if (row >= perSheet && (rc = openSheet()) != LXW_NO_ERROR)
            break;
        for (int col = 0; rc == LXW_NO_ERROR && col < heads.size(); ++col) {
            const QByteArray v = c.GetText(col).toUtf8();
            if (!v.isEmpty())
                rc = worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), v.constData(), nullptr);
        }
        ++row;
        ++out.rows;
        cancelled = progress && !progress(out.rows, std::max(total, out.rows));
    }
    c.Close();
    const lxw_error closeRc = workbook_close(wb);   // writes the file
    if (rc == LXW_NO_ERROR)
        rc = closeRc;
    // Only a complete workbook stays on disk.
    cancelled = cancelled || (progress && !progress(out.rows, out.rows));
    if (cancelled || rc != LXW_NO_ERROR) {
        QFile::remove(job.path);
        if (cancelled) {
            out.result = SaveOutcome::Result::Cancelled;
            return out;
        }
        return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(job.path), QString::fromUtf8(lxw_strerror(rc))));
    }
    out.result = SaveOutcome::Result::Saved;
    if (!job.andDelete)
        return out;

    const bool removed = bound == Bound::RowId
                             ? db.ExecuteStatement(QStringLiteral("delete from Table_Log where rowid <= ?"), values)
                             : db.ExecuteStatement(QStringLiteral("delete from Table_Log")) && (snapshot.open = false, db.commit());
    if (!removed) {
        out.result = SaveOutcome::Result::SavedNotDeleted;
        out.error = db.lastError();
        return out;
    }
    out.deleted = true;
    return out;
}

BackgroundWork* OperationLog::SaveInformation() { return startSave(Order::ByDate, false, QString()); }

BackgroundWork* OperationLog::DeleteLog(const QString& who) { return startSave(Order::ByTime, true, who); }

QString OperationLog::deletionText(const QString& path)
{
    return QStringLiteral("删除日志，删除前的日志已保存到%1").arg(path);
}

BackgroundWork* OperationLog::startSave(Order order, bool andDelete, const QString& who)
{
    if (m_work)
        return nullptr;
    SaveJob job;
    job.order = order;
    job.andDelete = andDelete;
    job.path = QDir(workbookFolder()).filePath(workbookFileName(now()));
    job.rowsPerSheet = m_rowsPerSheet;
    const qint64 writtenBefore = m_written;
    auto* work = new BackgroundWork(this);
    m_work = work;
    auto outcome = std::make_shared<SaveOutcome>();
    outcome->path = job.path;
    outcome->andDelete = andDelete;
    work->start(
        [work, job, outcome, hookAt = m_hookAt, hook = m_hook](Database* db) {
            if (!db)
                return;
            bool hooked = false;
            *outcome = SaveLogWorkbook(*db, job, [&](qint64 done, qint64 total) {
                if (hook && !hooked && hookAt >= 0 && done >= hookAt) {
                    hooked = true;
                    work->runOnOwner(hook);
                }
                work->reportProgress(done, total);
                return !work->cancelled();
            });
        },
        [this, work, outcome, who, writtenBefore] {
            m_work = nullptr;
            work->deleteLater();
            if (!work->openError().isEmpty()) {
                outcome->result = SaveOutcome::Result::Failed;
                outcome->error = work->openError();
            }
            if (outcome->deleted) {
                // The rows written while the save ran are still in the table: the list keeps them.
                const qint64 since = m_written - writtenBefore;
                if (since < m_rows.size())
                    m_rows.remove(0, m_rows.size() - since);
                emit rowsCleared();
                WriteLogRecord(who.isEmpty() ? QStringLiteral("系统") : who, deletionText(outcome->path),
                               QStringLiteral("系统"), QStringLiteral("xitong"));
            }
            emit saveFinished(*outcome);
        });
    return work;
}

bool WriteLogRecord(const QString& name, const QString& operation, const QString& target, const QString& category)
{
    return OperationLog::main().WriteLogRecord(name, operation, target, category);
}

} // namespace torvel
