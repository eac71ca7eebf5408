// The operation log: record texts, the category column, and the .xlsx workbook
// written by "保存信息" and "删除日志" (read back from the file itself), off the caller's
// thread while records keep being written.

#include "data/OperationLog.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <optional>

using namespace torvel;

class TestOperationLog : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void recordFillsOnlyItsCategory_data();
    void recordFillsOnlyItsCategory();
    void categoryOutsideTheFixedSetIsRefused();
    void saveInformationWritesTheWorkbook();
    void deleteLogSavesByTimeThenEmpties();
    void failedSaveKeepsTheLog();
    void workbookKeepsEveryColumn_data();
    void workbookKeepsEveryColumn();
    void workbookContinuesOnFurtherSheets();
    void listKeepsTheMostRecentRows();
    void logLargerThanASheetIsSavedAndEmptied();
    void deleteRemovesExactlyWhatWasSaved_data();
    void deleteRemovesExactlyWhatWasSaved();
    void cancelledSaveLeavesNoFileAndDeletesNothing_data();
    void cancelledSaveLeavesNoFileAndDeletesNothing();
};

namespace {
// Builds a local date-time from its parts; the tests use it both to set the Fixture clock and to
// feed the text formatters.
QDateTime at(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// Sheet names, then one line per row of the given sheet (from 1) with its cells up to the
// sheet's last column, separated by tabs. Shared and inline strings both count.
QStringList readWorkbook(const QString& path, int sheet = 1)
{
    // Opens the .xlsx as a zip and takes sheet names from xl/workbook.xml. Each cell is read from
    // its inline string or by index into sharedStrings. Column letters become a zero-based index,
    // e.g. "AB7" gives 1*26+2-1 = 27. Rows are padded with empty cells to the sheet's widest row,
    // so tab position equals column number.
    static const char* script = R"(
import sys, re, zipfile, xml.etree.ElementTree as ET
m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
z = zipfile.ZipFile(sys.argv[1])
wb = ET.fromstring(z.read('xl/workbook.xml'))
print('sheets:' + ','.join(s.get('name') for s in wb.iter(m + 'sheet')))
ss = []
if 'xl/sharedStrings.xml' in z.namelist():
    ss = [''.join(t.text or '' for t in si.iter(m + 't')) for si in ET.fromstring(z.read('xl/sharedStrings.xml'))]
def col(ref):
    n = 0
    for ch in re.match('[A-Z]+', ref).group(0):
        n = n * 26 + ord(ch) - 64
    return n - 1
rows = []
for row in ET.fromstring(z.read('xl/worksheets/sheet%s.xml' % sys.argv[2])).iter(m + 'row'):
    cells = {}
    for c in row.iter(m + 'c'):
        inline = c.find(m + 'is')
        text = ''.join(t.text or '' for t in inline.iter(m + 't')) if inline is not None else ss[int(c.find(m + 'v').text)]
        cells[col(c.get('r'))] = text
    rows.append(cells)
width = max([max(r) + 1 for r in rows if r] + [0])
for cells in rows:
    print('\t'.join(cells.get(i, '') for i in range(width)))
)";
    QProcess p;
    // The sheet number selects xl/worksheets/sheetN.xml.
    p.start("python3", {"-c", script, path, QString::number(sheet)});
    // If the script times out after 30 s or exits with an error, its stderr becomes a warning and
    // the result is an empty list, so the callers' size checks fail rather than read partial
    // output.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning("%s", p.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Each test gets its own database and log; the log reads the clock through a lambda each time, so
// assigning f.clock sets the time of the next record or save.
struct Fixture {
    test::TestDatabase t;
    // Declared after t, so the database it is handed already exists when it is built.
    OperationLog log{&t.db()};
    QDateTime clock = at(2015, 3, 9, 9, 5, 3);
    explicit Fixture(test::Target target = test::Target::Sqlite) : t(target)
    {
        // The lambda captures this, so the Fixture must stay in place while the log can call it.
        log.setClock([this] { return clock; });
        log.setWorkbookFolder(folder());
    }
    QString folder() const { return QDir(t.dir()).filePath("日志"); }

    // Starts a save and waits for its outcome.
    OperationLog::SaveOutcome finish(BackgroundWork* work)
    {
        // The work is already started when this runs, so the outcome is caught only if
        // saveFinished arrives while qWaitFor spins the event loop; a null work skips the wait.
        std::optional<OperationLog::SaveOutcome> got;
        const auto c = QObject::connect(&log, &OperationLog::saveFinished,
                                        [&](const OperationLog::SaveOutcome& o) { got = o; });
        // After 120 s it gives up with a warning and returns a default SaveOutcome.
        if (work && !QTest::qWaitFor([&] { return got.has_value(); }, 120000))
            qWarning("the save did not finish");
        // Disconnecting stops the lambda, which refers to this frame's got, from firing on a later
        // save.
        QObject::disconnect(c);
        return got.value_or(OperationLog::SaveOutcome{});
    }
    OperationLog::SaveOutcome save() { return finish(log.SaveInformation()); }
    // who is handed to DeleteLog; deleteLogSavesByTimeThenEmpties shows it becomes the name on the
    // record the deletion writes.
    OperationLog::SaveOutcome remove(const QString& who = QString()) { return finish(log.DeleteLog(who)); }
};

using Result = OperationLog::SaveOutcome::Result;

// The headings of a workbook of the table as the schema makes it.
QString schemaHeadings() { return (OperationLog::workbookHeadings() + QStringList{"网页", "告警"}).join('\t'); }
} // namespace

void TestOperationLog::texts_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("file");
    // Single-digit fields are padded with a space to width two, e.g. 9:05:03 gives " 9: 5: 3",
    // while the file name carries no padding.
    QTest::newRow("single digits padded") << at(2015, 3, 9, 9, 5, 3) << "2015年 3月 9日" << " 9: 5: 3"
                                          << "2015年3月9日9时5分3秒保存的日志文件.xlsx";
    QTest::newRow("two digits") << at(2024, 12, 31, 23, 59, 59) << "2024年12月31日" << "23:59:59"
                                << "2024年12月31日23时59分59秒保存的日志文件.xlsx";
    // Zero fields are still printed, padded like any other single digit.
    QTest::newRow("midnight") << at(2020, 1, 1, 0, 0, 0) << "2020年 1月 1日" << " 0: 0: 0"
                              << "2020年1月1日0时0分0秒保存的日志文件.xlsx";
}

void TestOperationLog::texts()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, file);
    QCOMPARE(OperationLog::dateText(when), date);
    QCOMPARE(OperationLog::timeText(when), time);
    QCOMPARE(OperationLog::workbookFileName(when), file);
}

void TestOperationLog::recordFillsOnlyItsCategory_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<int>("position");
    // position is the zero-based Table_Log column that should receive the operation; columns 5 to
    // 20 are the category columns, with anjian at 20, the last of the 21.
    QTest::newRow("system") << "xitong" << 5;
    QTest::newRow("projector") << "touyingyi" << 7;
    QTest::newRow("key, last column") << "anjian" << 20;
}

void TestOperationLog::recordFillsOnlyItsCategory()
{
    QFETCH(QString, category);
    QFETCH(int, position);
    Fixture f;
    QList<OperationLog::Row> signalled;
    // Collects rowAdded so the test can check that one record gives exactly one signal.
    connect(&f.log, &OperationLog::rowAdded, this, [&](const OperationLog::Row& r) { signalled << r; });
    // The target contains a quote and a comment marker; reading it back unchanged shows it was
    // stored as a value, not as part of the SQL.
    QVERIFY(f.log.WriteLogRecord("系统", "开始监听", "目标'; --", category));
    QCOMPARE(f.log.rows().size(), 1);
    QCOMPARE(signalled.size(), 1);
    const OperationLog::Row& r = f.log.rows().first();
    QCOMPARE(QStringList({r.date, r.time, r.name, r.operation}),
             QStringList({"2015年 3月 9日", " 9: 5: 3", "系统", "开始监听"}));
    // Reads the table directly: column 3 holds the target and column 4 the operation.
    Cursor c = f.t.db().OpenQuery("select *from Table_Log");
    QVERIFY(!c.IsEnd());
    QCOMPARE(QStringList({c.GetText(0), c.GetText(1), c.GetText(2), c.GetText(3), c.GetText(4)}),
             QStringList({"2015年 3月 9日", " 9: 5: 3", "系统", "目标'; --", "开始监听"}));
    // Every category column except the named one must be empty, so each record counts under
    // exactly one category.
    for (int i = 5; i < 21; ++i)
        QCOMPARE(c.GetText(i), i == position ? QString("开始监听") : QString());
}

void TestOperationLog::categoryOutsideTheFixedSetIsRefused()
{
    Fixture f;
    // Category names outside the fixed set are refused. That covers text that would change the
    // statement, and also riqi, which is a real column but holds the date, not a category.
    QVERIFY(!f.log.WriteLogRecord("a", "b", "c", "xitong) values (1,2,3,4,5,6); delete from Table_Log; --"));
    QVERIFY(!f.log.WriteLogRecord("a", "b", "c", "riqi"));
    QVERIFY(f.log.rows().isEmpty());
    // Checking the table as well as rows() shows that nothing reached the database.
    QCOMPARE(f.t.count("Table_Log"), 0);
}

void TestOperationLog::saveInformationWritesTheWorkbook()
{
    Fixture f;
    // Records are written out of date order, and the save's clock is set last, so the file name
    // comes from the time of saving, not from any record.
    f.clock = at(2015, 3, 10, 8, 0, 0);
    f.log.WriteLogRecord("系统", "开始监听", "系统", "xitong");
    f.clock = at(2015, 3, 9, 21, 30, 0);
    f.log.WriteLogRecord("101", "开机", "中控", "zhongkong");
    f.clock = at(2015, 3, 9, 9, 5, 3);
    // The folder does not exist yet, so the save itself must create it.
    QVERIFY(!QDir(f.folder()).exists());
    const OperationLog::SaveOutcome out = f.save();
    QVERIFY2(out.result == Result::Saved, qPrintable(out.error));
    QVERIFY(!out.deleted);
    const QString path = out.path;
    QCOMPARE(path, QDir(f.folder()).filePath("2015年3月9日9时5分3秒保存的日志文件.xlsx"));
    const QStringList lines = readWorkbook(path);
    // Four lines: the sheet names, the heading row and the two records.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QString("sheets:Log"));
    QCOMPARE(lines.at(1), schemaHeadings());
    // 21 classic headings; schemaHeadings adds the web and alert columns after them.
    QCOMPARE(OperationLog::workbookHeadings().size(), 21);
    // ordered by date text: the 9th before the 10th
    QCOMPARE(lines.at(2).split('\t').mid(0, 7),
             QStringList({"2015年 3月 9日", "21:30: 0", "101", "中控", "开机", "", "开机"}));
    // The record written first comes second in the file.
    QCOMPARE(lines.at(3).split('\t').at(1), QString(" 8: 0: 0"));
    QCOMPARE(f.t.count("Table_Log"), 2);   // saving keeps the log
    QCOMPARE(f.log.rows().size(), 2);
}

// Adds one data row per database target.
void TestOperationLog::workbookKeepsEveryColumn_data() { test::addEveryTargetRow(); }

// The web and alert categories after the classic 21 columns, and a column a site added:
// "删除日志" saves them all before the records go, so no record loses its category.
void TestOperationLog::workbookKeepsEveryColumn()
{
    QFETCH(test::Target, target);
    QString why;
    // Skips, rather than fails, when TestDatabase reports the target unavailable; why carries the
    // reason.
    if (!test::TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    Fixture f(target);
    QVERIFY2(f.t.ok(), qPrintable(f.t.error()));
    QSqlQuery alter(f.t.db().connection());
    // Adds a column outside the schema through the raw connection, so the workbook must take its
    // columns from the table itself.
    QVERIFY2(alter.exec("alter table Table_Log add column beizhu TEXT"), qPrintable(alter.lastError().text()));
    f.log.WriteLogRecord("系统", "开始监听", "系统", "xitong");
    f.log.WriteLogRecord("tr", "网页登录", "127.0.0.1", "wangye");
    f.log.WriteLogRecord("告警", "告警推送失败", "http://127.0.0.1:1", "gaojing");
    // Only the first record gets a value in the added column.
    QVERIFY(f.t.exec("update Table_Log set beizhu = '备注' where caozuo = '开始监听'"));
    const OperationLog::SaveOutcome out = f.remove();
    QVERIFY2(out.result == Result::Saved && out.deleted, qPrintable(out.error));
    const QStringList lines = readWorkbook(out.path);
    // Names, headings and three records; the deletion's own record is written after the save and
    // does not appear in the file.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(1), schemaHeadings() + "\tbeizhu");
    // Records are keyed by their operation text in column 4, so the checks do not depend on row
    // order in the file.
    QHash<QString, QStringList> byOperation;
    for (const QString& line : lines.mid(2))
        byOperation.insert(line.split('\t').value(4), line.split('\t'));
    // Columns 21 and 22 are the web and alert columns and 23 the added one; each record fills only
    // its own category column.
    QCOMPARE(byOperation.value("开始监听").mid(21), (QStringList{"", "", "备注"}));
    QCOMPARE(byOperation.value("网页登录").mid(21), (QStringList{"网页登录", "", ""}));
    QCOMPARE(byOperation.value("告警推送失败").mid(21), (QStringList{"", "告警推送失败", ""}));
    // Column 5 is xitong, so the classic category still holds the operation in the workbook.
    QCOMPARE(byOperation.value("开始监听").value(5), QString("开始监听"));
}

void TestOperationLog::deleteLogSavesByTimeThenEmpties()
{
    Fixture f;
    // The evening of the 9th is written before the morning of the 10th, so ordering by date and
    // ordering by time give opposite results.
    f.clock = at(2015, 3, 9, 21, 0, 0);
    f.log.WriteLogRecord("系统", "晚", "系统", "xitong");
    f.clock = at(2015, 3, 10, 8, 0, 0);
    f.log.WriteLogRecord("系统", "早", "系统", "xitong");
    int cleared = 0;
    connect(&f.log, &OperationLog::rowsCleared, this, [&] { ++cleared; });
    // The deletion happens at 9:00 on the 10th, and that is the date and time on the record left
    // behind.
    f.clock = at(2015, 3, 10, 9, 0, 0);
    const OperationLog::SaveOutcome out = f.remove("tr");
    QVERIFY2(out.result == Result::Saved && out.deleted, qPrintable(out.error));
    const QString path = out.path;
    const QStringList lines = readWorkbook(path);
    QCOMPARE(lines.size(), 4);
    // by time of day: days interleave, the morning record of the 10th comes first
    QCOMPARE(lines.at(2).split('\t').at(4), QString("早"));
    QCOMPARE(lines.at(3).split('\t').at(4), QString("晚"));
    // The emptied log starts with the deletion: who, and where the saved copy is.
    QCOMPARE(f.t.count("Table_Log"), 1);
    // Joins five columns with "|"; the deletion text appears both as the operation and under
    // xitong, so the deletion is logged in the system category.
    QCOMPARE(f.t.value("select riqi || '|' || shijian || '|' || mingcheng || '|' || caozuo || '|' || xitong from Table_Log"),
             "2015年 3月10日| 9: 0: 0|tr|" + OperationLog::deletionText(path) + "|" + OperationLog::deletionText(path));
    QCOMPARE(f.log.rows().size(), 1);
    QCOMPARE(f.log.rows().first().name, QString("tr"));
    // rowsCleared fires once for the emptying; after that the list holds only the deletion row.
    QCOMPARE(cleared, 1);
}

void TestOperationLog::failedSaveKeepsTheLog()
{
    Fixture f;
    f.log.WriteLogRecord("系统", "开始监听", "系统", "xitong");
    // A plain file where the folder should be: neither the folder nor the workbook can be made.
    QFile blocker(f.folder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // DeleteLog and then SaveInformation both report Failed with a message, and the record
    // survives both.
    OperationLog::SaveOutcome out = f.remove();
    QCOMPARE(out.result, Result::Failed);
    QVERIFY(!out.deleted);
    QVERIFY(!out.error.isEmpty());
    out = f.save();
    QCOMPARE(out.result, Result::Failed);
    QVERIFY(!out.error.isEmpty());
    QCOMPARE(f.t.count("Table_Log"), 1);
    QCOMPARE(f.log.rows().size(), 1);
}

void TestOperationLog::workbookContinuesOnFurtherSheets()
{
    Fixture f;
    f.log.setRowsPerSheet(3);   // the heading and two records
    // Five records one second apart, so ordering by time keeps them in the order they were
    // written.
    for (int i = 0; i < 5; ++i) {
        f.clock = at(2015, 3, 9, 8, 0, i);
        f.log.WriteLogRecord("系统", QString("记录%1").arg(i), "系统", "xitong");
    }
    const OperationLog::SaveOutcome out = f.remove();
    QVERIFY2(out.deleted, qPrintable(out.error));
    const QString path = out.path;
    QStringList records;
    for (int sheet = 1; sheet <= 3; ++sheet) {
        const QStringList lines = readWorkbook(path, sheet);
        // Each sheet's read lists all three names, because the names come from the workbook part,
        // not from the sheet.
        QCOMPARE(lines.value(0), QString("sheets:Log,Log2,Log3"));
        QCOMPARE(lines.value(1), schemaHeadings());
        // Full sheets hold names, heading and two records, and the third holds the one left over:
        // 5 = 2 + 2 + 1.
        QCOMPARE(lines.size(), sheet < 3 ? 4 : 3);
        for (const QString& line : lines.mid(2))
            records << line.split('\t').value(4);
    }
    // Gathering the records across sheets in order shows that none is repeated or dropped at a
    // sheet boundary.
    QCOMPARE(records, (QStringList{"记录0", "记录1", "记录2", "记录3", "记录4"}));
    QCOMPARE(f.t.count("Table_Log"), 1);   // the deletion's own record
}

void TestOperationLog::listKeepsTheMostRecentRows()
{
    Fixture f;
    // Five records more than the list keeps, so the first five written must drop out of it.
    const int n = OperationLog::kRecentRows + 5;
    f.t.db().beginTransaction();
    for (int i = 0; i < n; ++i) {
        f.clock = at(2015, 3, 9, 8, 0, 0).addSecs(i);
        f.log.WriteLogRecord("系统", QString::number(i), "系统", "xitong");
    }
    f.t.db().commit();
    QCOMPARE(f.log.rows().size(), OperationLog::kRecentRows);
    // The oldest row kept is record 5, so the list runs from oldest to newest.
    QCOMPARE(f.log.rows().first().operation, QString("5"));
    QCOMPARE(f.log.rows().last().operation, QString::number(n - 1));
    // Older records on demand, from the table, oldest first.
    const QList<OperationLog::Row> older = f.log.olderRows(OperationLog::kRecentRows, 10);
    QCOMPARE(older.size(), 5);
    QCOMPARE(older.first().operation, QString("0"));
    QCOMPARE(older.last().operation, QString("4"));
    QCOMPARE(f.log.olderRows(1, 2).last().operation, QString::number(n - 2));
}

void TestOperationLog::logLargerThanASheetIsSavedAndEmptied()
{
    // One record more than a sheet holds below its heading row.
    Fixture f;
    // kMaxSheetRows includes the heading, so this many records fill the rest of the first sheet
    // and put exactly one record on a second sheet.
    const int records = OperationLog::kMaxSheetRows;
    // One recursive insert writes every record. shijian is i zero-padded to nine digits, e.g. 7
    // gives "000000007", so text order is numeric order and record i = records comes last.
    QVERIFY(f.t.exec(QString("insert into Table_Log (riqi, shijian, caozuo) "
                             "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                             "select '2015年 3月 9日', substr('000000000' || i, -9), i from n")
                         .arg(records)));
    const OperationLog::SaveOutcome out = f.remove();
    QVERIFY2(out.deleted, qPrintable(out.error));
    // out.rows counts the records saved, not the deletion record written after them.
    QCOMPARE(out.rows, qint64(records));
    const QStringList second = readWorkbook(out.path, 2);
    QCOMPARE(second.value(0), QString("sheets:Log,Log2"));
    QCOMPARE(second.size(), 3);   // names, heading, the last record
    QCOMPARE(second.value(2).split('\t').value(4), QString::number(records));
    QCOMPARE(f.t.count("Table_Log"), 1);   // the deletion's own record
}

namespace {
// A log of n records, all of one second, written the way a busy run writes them.
bool fillLog(test::TestDatabase& t, int n)
{
    // All records share one date and time and differ only by their operation, 1 to n, so ordering
    // cannot tell them apart and checks must go by content.
    return t.exec(QString("insert into Table_Log (riqi, shijian, mingcheng, caozuo) "
                          "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                          "select '2015年 3月 9日', ' 9: 5: 3', '系统', i from n")
                      .arg(n));
}
} // namespace

void TestOperationLog::deleteRemovesExactlyWhatWasSaved_data()
{
    test::addEveryTargetRow();
}

void TestOperationLog::deleteRemovesExactlyWhatWasSaved()
{
    QFETCH(test::Target, target);
    QString why;
    if (!test::TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    Fixture f(target);
    QVERIFY2(f.t.ok(), qPrintable(f.t.error()));
    const int n = 20000;
    QVERIFY(fillLog(f.t, n));
    // While the save is under way the console goes on logging on its own connection: records
    // of the very same second, and one from a clock set back.
    QStringList meanwhile;
    bool ranOnThisThread = false;
    // The hook writes three records in the same second as the saved ones, which is the Fixture's
    // default time, and one earlier. A deletion chosen by time would therefore take them too.
    f.log.setSaveHook(100, [&] {
        // Checked below: the hook must run on the main thread.
        ranOnThisThread = QThread::currentThread() == qApp->thread();
        for (int i = 0; i < 3; ++i) {
            meanwhile << QString("写于保存中%1").arg(i);
            QVERIFY(f.log.WriteLogRecord("系统", meanwhile.last(), "系统", "xitong"));
        }
        const QDateTime now = f.clock;
        f.clock = at(2015, 3, 9, 8, 0, 0);
        meanwhile << "时钟回拨";
        QVERIFY(f.log.WriteLogRecord("系统", meanwhile.last(), "系统", "xitong"));
        // Restores the clock so the deletion record gets the save's time.
        f.clock = now;
    });
    const OperationLog::SaveOutcome out = f.remove("tr");
    QVERIFY(ranOnThisThread);
    QVERIFY2(out.result == Result::Saved && out.deleted, qPrintable(out.error));
    // Only the n records present at the start are counted, none of the four the hook wrote.
    QCOMPARE(out.rows, qint64(n));

    // The workbook holds exactly the records that were there at the start ...
    const QStringList lines = readWorkbook(out.path);
    QCOMPARE(lines.size(), n + 2);
    QSet<QString> saved;
    for (const QString& line : lines.mid(2))
        saved.insert(line.split('\t').value(4));
    // Operations are 1 to n, so n distinct values with both ends present means none is missing or
    // doubled.
    QCOMPARE(saved.size(), n);
    QVERIFY(saved.contains("1") && saved.contains(QString::number(n)));
    // ... and only those were deleted: what was written meanwhile is still there, and in the
    // list, followed by the deletion.
    QStringList left;
    // The deletion record is left out by its text prefix; both sides are sorted because the order
    // the table returns is not relied on.
    Cursor c = f.t.db().OpenQuery("select caozuo from Table_Log where caozuo not like '删除日志%' order by caozuo");
    for (; c.ok() && !c.IsEnd(); c.MoveNext())
        left << c.GetText(0);
    c.Close();
    QStringList expected = meanwhile;
    expected.sort();
    left.sort();
    QCOMPARE(left, expected);
    // The four hook records plus the deletion record remain.
    QCOMPARE(f.t.count("Table_Log"), int(meanwhile.size()) + 1);
    QStringList listed;
    for (const auto& row : f.log.rows())
        listed << row.operation;
    // rows() keeps the hook's records in write order with the deletion last, so emptying the list
    // did not lose records written during the save.
    QCOMPARE(listed, meanwhile + QStringList{OperationLog::deletionText(out.path)});
}

void TestOperationLog::cancelledSaveLeavesNoFileAndDeletesNothing_data()
{
    QTest::addColumn<bool>("andDelete");
    QTest::newRow("保存信息") << false;
    QTest::newRow("删除日志") << true;
}

void TestOperationLog::cancelledSaveLeavesNoFileAndDeletesNothing()
{
    QFETCH(bool, andDelete);
    Fixture f;
    QVERIFY(fillLog(f.t, 5000));
    // The hook cancels the work in progress from inside the save, reaching it through saveWork().
    f.log.setSaveHook(10, [&] { f.log.saveWork()->cancel(); });
    const OperationLog::SaveOutcome out = andDelete ? f.remove() : f.save();
    QCOMPARE(out.result, Result::Cancelled);
    QVERIFY(!out.deleted);
    // Any file the save began must be gone, and the folder must hold no file at all.
    QVERIFY(!QFile::exists(out.path));
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList());
    // All 5000 records remain and no deletion record was added, for both actions.
    QCOMPARE(f.t.count("Table_Log"), 5000);
    // saveWork() is null again once the outcome has been delivered.
    QVERIFY(!f.log.saveWork());
}

QTEST_MAIN(TestOperationLog)
#include "test_operation_log.moc"
