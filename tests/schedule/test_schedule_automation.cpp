// The check of a card swipe against the weekly schedule, on a real test database.

#include "schedule/ScheduleAutomation.h"
#include "support/TestDatabase.h"

#include <QtTest>

using namespace torvel;

class TestScheduleAutomation : public QObject {
    Q_OBJECT
private slots:
    void swipeCheck_data();
    void swipeCheck();
};

void TestScheduleAutomation::swipeCheck_data()
{
    QTest::addColumn<bool>("scheduleOn");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("periods");   // "number hh:mm" rows, in the order they are stored
    QTest::addColumn<QString>("listedIn");      // schedule table naming the classroom
    QTest::addColumn<bool>("poweredOff");
    // wed10 is a Wednesday at 10:00. Wednesday is day 3, so its tables are kebiao_3xx.
    const QDateTime wed10(QDate(2024, 3, 6), QTime(10, 0));
    QTest::newRow("schedule off") << false << wed10 << QStringList{} << "" << false;
    // A period starting within 59 minutes of now, before or after, is the current one, and its
    // table decides. At 60 minutes nothing matches and the classroom is powered off.
    QTest::newRow("59 minutes, class listed") << true << wed10 << QStringList{"4 10:59"} << "kebiao_304" << false;
    QTest::newRow("59 minutes before, class listed") << true << wed10 << QStringList{"4 9:01"} << "kebiao_304" << false;
    QTest::newRow("59 minutes, other period listed") << true << wed10 << QStringList{"4 10:59"} << "kebiao_305" << true;
    QTest::newRow("60 minutes") << true << wed10 << QStringList{"4 11:00"} << "kebiao_304" << true;
    // Periods 2 and 3 are both 30 minutes away. The lower number wins, so only kebiao_302 keeps
    // the classroom on.
    QTest::newRow("tie: lower number decides") << true << wed10 << QStringList{"2 9:30", "3 10:30"} << "kebiao_302" << false;
    QTest::newRow("tie: higher number ignored") << true << wed10 << QStringList{"2 9:30", "3 10:30"} << "kebiao_303" << true;
    // A Sunday maps to day 7, and period 1 at 8:10 is 10 minutes away, so kebiao_701 is the table
    // checked.
    QTest::newRow("Sunday is day 7") << true << QDateTime(QDate(2024, 3, 10), QTime(8, 0)) << QStringList{"1 8:10"}
                                     << "kebiao_701" << false;
    // Rows stored out of order (the period editor appends missing ones): the period is the
    // row's number, not its position.
    QTest::newRow("stored out of order") << true << wed10 << QStringList{"*", "9 23:59", "5 10:20", "1 8:00"}
                                         << "kebiao_305" << false;
    // Period 5 sits in the second stored row. If the position were used, kebiao_302 would decide,
    // and here it leads to power-off.
    QTest::newRow("stored out of order, position's table") << true << wed10
                                                           << QStringList{"*", "9 23:59", "5 10:20", "1 8:00"}
                                                           << "kebiao_302" << true;
    // Rows 7 and 6 tie at 30 minutes with 7 stored first, and 6 still wins.
    QTest::newRow("tie out of order: lower number") << true << wed10 << QStringList{"*", "7 10:30", "6 9:30"}
                                                    << "kebiao_306" << false;
}

void TestScheduleAutomation::swipeCheck()
{
    QFETCH(bool, scheduleOn);
    QFETCH(QDateTime, now);
    QFETCH(QStringList, periods);
    QFETCH(QString, listedIn);
    QFETCH(bool, poweredOff);
    test::TestDatabase db;
    // Every default period starts at 23:59, so only the rows set below can match a test time.
    db.exec("update shijianbiao set on_hour = '23', on_min = '59'");   // far from any test time
    // When the schedule is off, the swipe stands even though no class is listed.
    db.exec("update kebiao set start = ?", {scheduleOn ? "1" : "0"});
    for (const QString& p : periods) {
        if (p == "*") {   // the rows that follow are stored anew, in this order
            db.exec("delete from shijianbiao");
            continue;
        }
        const QStringList parts = p.split(' ');
        // The values are in the order both statements bind: start hour, start minute, period
        // number.
        const QVariantList v{parts[1].section(':', 0, 0), parts[1].section(':', 1, 1), parts[0]};
        // After a "*" the row is gone, so it is inserted with an end time of 0:00. Otherwise only
        // its start is changed.
        if (db.value("select count(*) from shijianbiao where number = ?", {parts[0]}) == "0")
            db.exec("insert into shijianbiao (on_hour, on_min, number, off_hour, off_min) values (?, ?, ?, '0', '0')", v);
        else
            db.exec("update shijianbiao set on_hour = ?, on_min = ? where number = ?", v);
    }
    // Classroom A101 is listed only in the named table.
    if (!listedIn.isEmpty())
        db.exec("insert into " + listedIn + " (name) values ('A101')");
    QCOMPARE(checkSwipeAgainstSchedule("A101", now), poweredOff ? SwipeVerdict::PowerOff : SwipeVerdict::Stands);
}

QTEST_MAIN(TestScheduleAutomation)
#include "test_schedule_automation.moc"
