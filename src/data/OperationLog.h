#pragma once
// The operation log: one record per event in Table_Log, and the rows written during this
// run for the log list of the main window. The log can be saved as an .xlsx workbook in
// DIR/日志/ and, after a successful save, emptied of what was saved (off the window's thread). Neither the list rows nor the export
// grow with the size of the log: the list keeps the most recent rows, and the workbook is
// streamed to disk over as many sheets as it needs.

#include "data/BackgroundWork.h"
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
        QString category;   // its category column (one of categoryColumns())
        QString target;     // whom or what it concerned (mubiao)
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
    // The headings of a workbook of a Table_Log with these columns (in table order): the 21
    // above, then one per further column (its Chinese name where it is one of ours, else its
    // own name).
    static QStringList workbookHeadingsFor(const QStringList& columns);

    // Folder of the saved workbooks (DIR/日志); created when missing.
    QString workbookFolder() const;
    void setWorkbookFolder(const QString& folder) { m_folder = folder; }

    // Rows of one sheet, the heading row included; further records continue on the sheets
    // "Log2", "Log3", ... Tests lower it.
    static constexpr int kMaxSheetRows = 1048576;
    void setRowsPerSheet(int rows) { m_rowsPerSheet = rows; }

    enum class Order { ByDate, ByTime };

    struct SaveJob {
        Order order = Order::ByDate;
        bool andDelete = false;   // remove the saved records once the workbook is complete
        QString path;             // the workbook to write
        int rowsPerSheet = kMaxSheetRows;
    };
    struct SaveOutcome {
        enum class Result {
            Saved,             // the workbook is complete (and, when asked, its records removed)
            Cancelled,         // no workbook, nothing removed
            Failed,            // no workbook, nothing removed; error says why
            SavedNotDeleted,   // the workbook is complete, the removal failed: nothing removed
        };
        Result result = Result::Failed;
        bool andDelete = false;   // the save of "删除日志"
        bool deleted = false;
        QString path;
        QString error;
        qint64 rows = 0;   // records in the workbook
    };
    // Progress after each record (records written, records to write); false cancels.
    using SaveProgress = std::function<bool(qint64 done, qint64 total)>;

    // Writes the Table_Log records of db into a new workbook, on the calling thread. With
    // andDelete, exactly the records written to the workbook are then removed, while other
    // connections may go on adding records: on SQLite (also through ODBC) the records up
    // to the highest rowid at the start, elsewhere the records of one REPEATABLE READ
    // snapshot (PostgreSQL, also through ODBC). A source offering neither is refused
    // before anything is written. A cancelled or failed save leaves no file behind.
    static SaveOutcome SaveLogWorkbook(Database& db, const SaveJob& job, const SaveProgress& progress = {});

    // "保存信息" (ordered by date) and "删除日志" (ordered by time, then the removal of what
    // was saved): the work runs on a thread of its own with a connection of its own, so
    // the console keeps writing records meanwhile; saveFinished() gives the outcome on
    // this thread. After a removal the list keeps the rows written while the save ran,
    // and the deletion is recorded: who deleted and where the saved copy is. Null when a
    // save is already running.
    BackgroundWork* SaveInformation();
    BackgroundWork* DeleteLog(const QString& who = QString());
    BackgroundWork* saveWork() const { return m_work; }   // the running save, or null
    static QString deletionText(const QString& path);   // "删除日志，删除前的日志已保存到%1"

    // For tests: once `records` records are in the workbook, runs hook on this thread
    // while the save waits.
    void setSaveHook(qint64 records, std::function<void()> hook)
    {
        m_hookAt = records;
        m_hook = std::move(hook);
    }

signals:
    void rowAdded(const torvel::OperationLog::Row& row);
    // The saved records were removed: rows() now holds only the rows written since.
    void rowsCleared();
    void saveFinished(const torvel::OperationLog::SaveOutcome& outcome);

private:
    Database& db() const { return m_db ? *m_db : Database::main(); }
    void keepRecent(const Row& row);
    BackgroundWork* startSave(Order order, bool andDelete, const QString& who);

    Database* m_db;
    Clock m_clock;
    QList<Row> m_rows;
    qint64 m_written = 0;   // rows written during this run
    QString m_folder;
    int m_rowsPerSheet = kMaxSheetRows;
    BackgroundWork* m_work = nullptr;
    qint64 m_hookAt = -1;
    std::function<void()> m_hook;
};

// Shortcut for the log of this run.
bool WriteLogRecord(const QString& name, const QString& operation, const QString& target, const QString& category);

} // namespace torvel
