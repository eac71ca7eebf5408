#pragma once
// The operation log: one record per event in Table_Log, and the rows written during this
// run for the log list of the main window. The log can be saved as an .xlsx workbook in
// DIR/日志/ and, after a successful save, emptied. Neither the list rows nor the export
// grow with the size of the log: the list keeps the most recent rows, and the workbook is
// streamed to disk over as many sheets as it needs.

#include "data/Database.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace torvel {

class OperationLog : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    struct Row {
        QString date, time, name, operation;
    };

    // db nullptr: the process-wide main database at the time of each call.
    explicit OperationLog(Database* db = nullptr, QObject* parent = nullptr);

    // The log of this run.
    static OperationLog& main();

    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    // The category columns a record may name (system, controller, projector, ...), in table order.
    static const QStringList& categoryColumns();

    // Appends one row for the list and inserts one Table_Log record; the operation text also goes
    // into the named category column. A category outside the fixed set is refused (false).
    bool WriteLogRecord(const QString& name, const QString& operation, const QString& target,
                        const QString& category);

    // The most recent rows written during this run, oldest first; at most kRecentRows.
    static constexpr int kRecentRows = 3000;
    const QList<Row>& rows() const { return m_rows; }
    // Older records from Table_Log on demand: up to count records before the newest skip
    // ones, oldest first (ordered by date and time text).
    QList<Row> olderRows(int skip, int count);

    static QString dateText(const QDateTime& t);          // "2015年 3月 9日"
    static QString timeText(const QDateTime& t);          // " 9: 5: 3"
    static QString workbookFileName(const QDateTime& t);  // "2015年3月9日9时5分3秒保存的日志文件.xlsx"
    static const QStringList& workbookHeadings();         // the 21 column headings of sheet "Log"

    // Folder of the saved workbooks (DIR/日志); created when missing.
    QString workbookFolder() const;
    void setWorkbookFolder(const QString& folder) { m_folder = folder; }

    // Rows of one sheet, the heading row included; further records continue on the sheets
    // "Log2", "Log3", ... Tests lower it.
    static constexpr int kMaxSheetRows = 1048576;
    void setRowsPerSheet(int rows) { m_rowsPerSheet = rows; }

    enum class Order { ByDate, ByTime };
    // Writes every Table_Log record into a new workbook. False with a reason when the folder,
    // the read or the file could not be written (the file is then removed).
    bool SaveLogWorkbook(Order order, QString* path = nullptr, QString* error = nullptr);

    // "保存信息": save ordered by date.
    bool SaveInformation(QString* path = nullptr, QString* error = nullptr);
    // "删除日志": save ordered by time, then empty Table_Log and the list, only when the save
    // succeeded; a failed save leaves the log as it was. The deletion itself is then the
    // first record of the emptied log: who deleted it and where the saved copy is.
    bool DeleteLog(QString* path = nullptr, QString* error = nullptr, const QString& who = QString());
    static QString deletionText(const QString& path);   // "删除日志，删除前的日志已保存到%1"

signals:
    void rowAdded(const torvel::OperationLog::Row& row);
    void rowsCleared();

private:
    Database& db() const { return m_db ? *m_db : Database::main(); }
    void keepRecent(const Row& row);

    Database* m_db;
    Clock m_clock;
    QList<Row> m_rows;
    QString m_folder;
    int m_rowsPerSheet = kMaxSheetRows;
};

// Shortcut for the log of this run.
bool WriteLogRecord(const QString& name, const QString& operation, const QString& target, const QString& category);

} // namespace torvel
