// Records that wait for the database, failed commits, and the one notice that database
// errors share. A failed commit is what makes records wait on a file database: the
// PostgreSQL outage itself is in tests/sim/test_database_outage.cpp.

#include "ui/MessageBox.h"
#include "ui/UiNotices.h"
#include "data/CoalescedNotice.h"
#include "support/TestDatabase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QtTest>

using namespace torvel;

namespace {

// A database whose next commit fails: a deferred foreign key is checked at COMMIT only.
struct CommitFailure {
    test::TestDatabase t;
    QStringList reports;

    CommitFailure()
    {
        t.db().setErrorReporter([this](const QString& text) { reports << text; });
        t.exec("PRAGMA foreign_keys = ON");
        t.exec("create table parent (id integer primary key)");
        t.exec("create table child (pid integer references parent(id) deferrable initially deferred)");
    }
    // One transaction holding the records and a row that breaks the key; false: commit failed.
    bool commitWithBrokenKey(const QStringList& cards)
    {
        if (!t.db().beginTransaction())
            return true;
        for (const QString& card : cards)
            t.db().ExecuteRecord("insert into shuaka (kahao, opentime, room) values (?, ?, ?)",
                                 {card, "2026-12-16 08:00:00", "127.0.1.1"});
        t.exec("insert into zuming ([name]) values ('live state')");
        t.exec("insert into child (pid) values (99)");
        return t.db().commit();
    }
    QStringList storedCards()
    {
        QStringList out;
        Cursor c = t.db().OpenQuery("select kahao from shuaka order by rowid");
        for (; !c.IsEnd(); c.MoveNext())
            out << c.GetText(0);
        return out;
    }
};

QStringList cards(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString::asprintf("%010d", i);
    return out;
}

// Notices that stay open until the test closes them, and record what they were asked.
struct RecordingNotices : Notices {
    QStringList shown;
    QList<std::pair<int, QString>> replaced;
    std::function<void()> closeOpen;
    int lastKey = 0;

    void show(Kind, const QString& text, const QString&, std::function<void()> closed) override
    {
        shown << text;
        closeOpen = std::move(closed);
    }
    void ask(const QString&, const QString&, std::function<void(bool)> answered) override { answered(false); }
    int showReplaceable(Kind kind, const QString& text, const QString& caption, std::function<void()> closed) override
    {
        show(kind, text, caption, std::move(closed));
        return ++lastKey;
    }
    void replaceText(int key, const QString& text) override { replaced.append({key, text}); }
};

QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            out << box;
    return out;
}

} // namespace

class TestRecordQueue : public QObject {
    Q_OBJECT
private slots:
    void failedCommitIsRolledBackReportedOnceAndItsRecordsWait();
    void waitingRecordsKeepTheirOrderUpToTheBound();
    void recordRefusedByTheDatabaseIsReportedNotQueued();
    void noticeCoalescesErrorsUntilDismissed();
    void databaseErrorsShareOneBox();
};

void TestRecordQueue::failedCommitIsRolledBackReportedOnceAndItsRecordsWait()
{
    CommitFailure f;
    QVERIFY(f.t.ok());
    QVERIFY(!f.commitWithBrokenKey(cards(1, 2)));
    QCOMPARE(f.reports.size(), 1);
    QVERIFY2(f.reports.first().contains("FOREIGN KEY", Qt::CaseInsensitive), qPrintable(f.reports.first()));
    // Rolled back: nothing of the transaction is stored, and no transaction is left open.
    QVERIFY(!f.t.db().inTransaction());
    QCOMPARE(f.t.count("zuming"), 0);
    QCOMPARE(f.t.count("child"), 0);
    QCOMPARE(f.t.count("shuaka"), 0);
    QVERIFY(f.t.db().beginTransaction());
    QVERIFY(f.t.db().commit());

    // The records wait, and a newer one waits behind them rather than overtaking them.
    QCOMPARE(f.t.db().pendingRecords(), 2);
    QVERIFY(f.t.db().retryScheduled());
    QVERIFY(f.t.db().ExecuteRecord("insert into shuaka (kahao, opentime, room) values (?, ?, ?)",
                                   {cards(3, 3).first(), "2026-12-16 08:01:00", "127.0.1.1"}));
    QCOMPARE(f.t.count("shuaka"), 0);
    f.t.db().retryNow();
    QCOMPARE(f.storedCards(), cards(1, 3));
    QCOMPARE(f.t.db().pendingRecords(), 0);
    QCOMPARE(f.reports.size(), 1);
}

void TestRecordQueue::waitingRecordsKeepTheirOrderUpToTheBound()
{
    CommitFailure f;
    QVERIFY(f.t.ok());
    f.t.db().setRecordQueueLimit(300);
    QVERIFY(!f.commitWithBrokenKey(cards(1, 1)));
    f.reports.clear();
    for (const QString& card : cards(2, 300))
        QVERIFY(f.t.db().ExecuteRecord("insert into shuaka (kahao, opentime, room) values (?, ?, ?)",
                                       {card, "2026-12-16 08:00:00", "127.0.1.1"}));
    QCOMPARE(f.t.db().pendingRecords(), 300);
    // Full: the newest is refused and reported; the waiting ones stay as they are.
    QVERIFY(!f.t.db().ExecuteRecord("insert into shuaka (kahao, opentime, room) values (?, ?, ?)",
                                    {cards(301, 301).first(), "2026-12-16 08:00:00", "127.0.1.1"}));
    QCOMPARE(f.t.db().refusedRecords(), 1);
    QCOMPARE(f.reports.size(), 1);
    QCOMPARE(f.t.db().pendingRecords(), 300);

    // Written oldest first, a part per turn of the event loop: the thread is never held long.
    f.t.db().retryNow();
    const int afterOneTurn = f.t.count("shuaka");
    QVERIFY2(afterOneTurn > 0 && afterOneTurn < 300, qPrintable(QString::number(afterOneTurn)));
    QTRY_COMPARE(f.t.db().pendingRecords(), 0);
    QCOMPARE(f.storedCards(), cards(1, 300));

    // With nothing waiting, a record is written at once.
    QVERIFY(f.t.db().ExecuteRecord("insert into shuaka (kahao, opentime, room) values (?, ?, ?)",
                                   {cards(302, 302).first(), "2026-12-16 08:02:00", "127.0.1.1"}));
    QCOMPARE(f.t.count("shuaka"), 301);
}

void TestRecordQueue::recordRefusedByTheDatabaseIsReportedNotQueued()
{
    test::TestDatabase t;
    QStringList reports;
    t.db().setErrorReporter([&](const QString& text) { reports << text; });
    QVERIFY(!t.db().ExecuteRecord("insert into NOSUCHTABLE (a) values (?)", {1}));
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().contains("NOSUCHTABLE", Qt::CaseInsensitive));
    QCOMPARE(t.db().pendingRecords(), 0);
    QVERIFY(!t.db().isAway());
}

void TestRecordQueue::noticeCoalescesErrorsUntilDismissed()
{
    RecordingNotices rec;
    setNotices(&rec);
    {
        CoalescedNotice n;
        n.post("first");
        n.post("second");
        n.post("latest");
        QCOMPARE(rec.shown, QStringList{"first"});
        QCOMPARE(rec.replaced.size(), 2);
        QCOMPARE(rec.replaced.last().first, 1);
        QCOMPARE(rec.replaced.last().second, CoalescedNotice::compose("latest", 3));
        QVERIFY(n.text().startsWith("latest\n"));
        QVERIFY(n.text().contains(" 3 "));
        QCOMPARE(n.count(), 3);

        // Dismissed: the next error opens a new notice and the count starts again.
        rec.closeOpen();
        QVERIFY(!n.isOpen());
        n.post("again");
        QCOMPARE(rec.shown, (QStringList{"first", "again"}));
        QCOMPARE(n.count(), 1);
        QCOMPARE(n.text(), QString("again"));
    }
    // A notice dismissed after its coalescer is gone is harmless.
    rec.closeOpen();

    // Notices that close at once (no window): every error is shown, none is left "open".
    setNotices(nullptr);
    CoalescedNotice quiet;
    quiet.post("a");
    QVERIFY(!quiet.isOpen());
    quiet.post("b");
    QCOMPARE(quiet.count(), 0);
    setNotices(&UiNotices::instance());
}

void TestRecordQueue::databaseErrorsShareOneBox()
{
    test::TestDatabase t;
    reportDatabaseErrorsAsNotice(t.db());
    MessageBox::setAutoAnswer(false);   // boxes stay open, as with nobody at the console
    MessageBox::clearHistory();
    for (int i = 1; i <= 5; ++i)
        QVERIFY(!t.db().ExecuteStatement(QString("update NOSUCHTABLE%1 set a = 1").arg(i)));
    QCOMPARE(MessageBox::openCount(), 1);
    QCOMPARE(MessageBox::history().size(), 1);
    QList<QMessageBox*> boxes = openBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->icon(), QMessageBox::Critical);
    QVERIFY2(boxes.first()->text().contains("NOSUCHTABLE5"), qPrintable(boxes.first()->text()));
    QVERIFY(boxes.first()->text().contains(" 5 "));
    QCOMPARE(boxes.first()->text(), databaseErrorNotice().text());

    // The operator closes it; the next failure opens one box with the driver's text alone.
    boxes.first()->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(MessageBox::openCount(), 0);
    QVERIFY(!t.db().ExecuteStatement("update NOSUCHTABLE6 set a = 1"));
    QCOMPARE(MessageBox::openCount(), 1);
    QCOMPARE(MessageBox::history().size(), 2);
    boxes = openBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first()->text().contains("NOSUCHTABLE6"));
    QVERIFY(!boxes.first()->text().contains('\n'));
    boxes.first()->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(MessageBox::openCount(), 0);
    MessageBox::setAutoAnswer(true);
}

QTEST_MAIN(TestRecordQueue)
#include "test_record_queue.moc"
