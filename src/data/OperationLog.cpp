#include "data/OperationLog.h"

#include "data/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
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
    const Row row{dateText(t), timeText(t), name, operation};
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
    if (m_rows.size() > kRecentRows)
        m_rows.remove(0, m_rows.size() - kRecentRows);
}

QList<OperationLog::Row> OperationLog::olderRows(int skip, int count)
{
    QList<Row> rows;
    Cursor c = db().OpenQuery(
        QStringLiteral("select riqi, shijian, mingcheng, caozuo from Table_Log order by riqi desc, shijian desc"));
    for (int i = 0; c.ok() && !c.IsEnd() && i < skip; ++i)
        c.MoveNext();
    for (; c.ok() && !c.IsEnd() && rows.size() < count; c.MoveNext())
        rows.prepend(Row{c.GetText(0), c.GetText(1), c.GetText(2), c.GetText(3)});
    c.Close();
    return rows;
}

bool OperationLog::SaveLogWorkbook(Order order, QString* pathOut, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QDateTime t = now();
    const QString folder = workbookFolder();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the folder %1").arg(folder));
    const QString path = QDir(folder).filePath(workbookFileName(t));
    if (pathOut)
        *pathOut = path;

    // A failed read writes no file.
    Cursor c = db().OpenQuery(order == Order::ByTime ? QStringLiteral("select *from Table_Log order by shijian")
                                                     : QStringLiteral("select *from Table_Log order by riqi"));
    if (!c.ok())
        return fail(db().lastError());

    // Rows go straight from the cursor to the file: constant memory whatever the log's size.
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(file.constData(), &options);
    if (!wb)
        return fail(QStringLiteral("cannot create %1").arg(path));
    const QStringList& heads = workbookHeadings();
    const int perSheet = std::max(2, m_rowsPerSheet);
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
    rc = openSheet();   // the headings even for an empty log
    for (; rc == LXW_NO_ERROR && !c.IsEnd(); c.MoveNext()) {
        if (row >= perSheet && (rc = openSheet()) != LXW_NO_ERROR)
            break;
        for (int col = 0; rc == LXW_NO_ERROR && col < 21; ++col) {
            const QByteArray v = c.GetText(col).toUtf8();
            if (!v.isEmpty())
                rc = worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), v.constData(), nullptr);
        }
        ++row;
    }
    c.Close();
    const lxw_error closeRc = workbook_close(wb);   // writes the file
    if (rc == LXW_NO_ERROR)
        rc = closeRc;
    if (rc != LXW_NO_ERROR) {
        QFile::remove(path);
        return fail(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(lxw_strerror(rc))));
    }
    return true;
}

bool OperationLog::SaveInformation(QString* path, QString* error)
{
    return SaveLogWorkbook(Order::ByDate, path, error);
}

QString OperationLog::deletionText(const QString& path)
{
    return QStringLiteral("删除日志，删除前的日志已保存到%1").arg(path);
}

bool OperationLog::DeleteLog(QString* pathOut, QString* error, const QString& who)
{
    QString path;
    if (!SaveLogWorkbook(Order::ByTime, &path, error))
        return false;
    if (pathOut)
        *pathOut = path;
    if (!db().ExecuteStatement(QStringLiteral("delete from Table_Log"))) {
        if (error)
            error->clear();   // the database error has been reported already
        return false;
    }
    m_rows.clear();
    emit rowsCleared();
    WriteLogRecord(who.isEmpty() ? QStringLiteral("系统") : who, deletionText(path), QStringLiteral("系统"),
                   QStringLiteral("xitong"));
    return true;
}

bool WriteLogRecord(const QString& name, const QString& operation, const QString& target, const QString& category)
{
    return OperationLog::main().WriteLogRecord(name, operation, target, category);
}

} // namespace torvel
