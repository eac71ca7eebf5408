// The class period times: loading, field validation, the hour order of the first
// periods, and what a save leaves in shijianbiao.

#include "ui/MessageBox.h"
#include "schedule/PeriodTimesDlg.h"
#include "support/TestDatabase.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace torvel;

namespace {

// Period p from (p+7):05 to (p+7):45, hours in order.
void fillInOrder(CPeriodTimesDlg& d)
{
    // Field 0 is the start hour, 1 the start minute, 2 the end hour and 3 the end minute, the
    // order row() reads back. Hours run from 8 to 19.
    for (int p = 1; p <= 12; ++p) {
        d.edit(p, 0)->setText(QString::number(p + 7));
        d.edit(p, 1)->setText("5");
        d.edit(p, 2)->setText(QString::number(p + 7));
        d.edit(p, 3)->setText("45");
    }
}

QString row(test::TestDatabase& t, int period)
{
    // Reads one period as on_hour:on_min-off_hour:off_min. On a fresh database each row reads
    // 0:0-0:0, the baseline the failing cases compare against.
    return t.value("select on_hour||':'||on_min||'-'||off_hour||':'||off_min from shijianbiao where number = ?",
                   {QString::number(period)});
}

// Shows the dialog (so that closing it can be seen) and presses "保存".
void save(CPeriodTimesDlg& d)
{
    d.show();
    d.findChild<QPushButton*>("save")->click();
}

} // namespace

class TestPeriodTimes : public QObject {
    Q_OBJECT
private slots:
    void loadPlacesEachRowByItsNumber();
    void saveWritesPlainDecimals();
    void partialTableIsCompletedOnSave();
    void fieldValidation_data();
    void fieldValidation();
    void hourOrder_data();
    void hourOrder();
};

void TestPeriodTimes::loadPlacesEachRowByItsNumber()
{
    test::TestDatabase t;
    // Values differ per period (start hour p+6, start minute p), so a row placed under the wrong
    // period shows up. The end hour is left empty.
    for (int p = 1; p <= 12; ++p)
        t.exec("update shijianbiao set on_hour = ?, on_min = ?, off_hour = '', off_min = '59' where number = ?",
               {QString::number(p + 6), QString::number(p), QString::number(p)});
    CPeriodTimesDlg d;
    for (int p = 1; p <= 12; ++p) {
        QCOMPARE(d.edit(p, 0)->text(), QString::number(p + 6));
        QCOMPARE(d.edit(p, 1)->text(), QString::number(p));
        QCOMPARE(d.edit(p, 2)->text(), QString("0"));   // empty reads as 0
        QCOMPARE(d.edit(p, 3)->text(), QString("59"));
    }
    // The edits carry their control ids.
    QCOMPARE(d.findChild<QLineEdit*>("1124"), d.edit(1, 0));
    // The ids are pinned as the dialog has them and follow no simple order across periods, so each
    // is checked on its own.
    QCOMPARE(d.findChild<QLineEdit*>("1027"), d.edit(10, 3));
    QCOMPARE(d.findChild<QLineEdit*>("1098"), d.edit(12, 3));
}

void TestPeriodTimes::saveWritesPlainDecimals()
{
    test::TestDatabase t;
    CPeriodTimesDlg d;
    fillInOrder(d);
    // A leading zero and surrounding spaces are accepted, and "08" and " 0 " are stored as 8 and
    // 0.
    d.edit(1, 0)->setText("08");
    d.edit(1, 1)->setText(" 0 ");
    save(d);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(row(t, 1), QString("8:0-8:45"));
    // Period 10 gets hour 10+7 = 17 from fillInOrder.
    QCOMPARE(row(t, 10), QString("17:5-17:45"));
    QCOMPARE(row(t, 12), QString("19:5-19:45"));
    // The save updates the twelve existing rows rather than adding rows.
    QCOMPARE(t.count("shijianbiao"), 12);
}

void TestPeriodTimes::partialTableIsCompletedOnSave()
{
    test::TestDatabase t;
    // Only periods 2 and 3 remain, and the missing rows read as 0 in the dialog.
    t.exec("delete from shijianbiao where number not in ('2', '3')");
    t.exec("update shijianbiao set on_hour = '9', off_hour = '9' where number = '2'");
    CPeriodTimesDlg d;
    QCOMPARE(d.edit(1, 0)->text(), QString("0"));
    QCOMPARE(d.edit(2, 0)->text(), QString("9"));
    QCOMPARE(d.edit(4, 0)->text(), QString("0"));
    fillInOrder(d);
    save(d);
    // Saving inserts the ten missing periods, with one row per number and no duplicates for 2 and
    // 3.
    QCOMPARE(t.count("shijianbiao"), 12);
    for (int p = 1; p <= 12; ++p)
        QCOMPARE(t.value("select count(*) from shijianbiao where number = ?", {QString::number(p)}), QString("1"));
    QCOMPARE(row(t, 2), QString("9:5-9:45"));
    QCOMPARE(row(t, 7), QString("14:5-14:45"));
}

void TestPeriodTimes::fieldValidation_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The integer check comes first. After it, fields 0 and 2 are held to 0..23 and fields 1 and 3
    // to 0..59.
    const QString notInteger = "请键入一个整数。";
    const QString hours = "“请填入一个在0和23之间的整数。”";
    const QString minutes = "“请填入一个在0和59之间的整数。”";
    QTest::newRow("hour 24") << 3 << 0 << "24" << hours;
    QTest::newRow("end hour -1") << 12 << 2 << "-1" << hours;
    QTest::newRow("minute 60") << 1 << 1 << "60" << minutes;
    QTest::newRow("end minute 60") << 10 << 3 << "60" << minutes;
    QTest::newRow("letters") << 6 << 1 << "5a" << notInteger;
    QTest::newRow("empty") << 9 << 0 << "" << notInteger;
    QTest::newRow("fraction") << 2 << 3 << "4.5" << notInteger;
}

void TestPeriodTimes::fieldValidation()
{
    QFETCH(int, period);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    test::TestDatabase t;
    CPeriodTimesDlg d;
    fillInOrder(d);
    d.edit(12, 3)->setText("99");   // a later bad field stays unreported
    // Every tested field comes before period 12's end minute, so the field under test is the first
    // bad one.
    d.edit(period, field)->setText(text);
    save(d);
    QCOMPARE(MessageBox::history(), QStringList{message});
    QCOMPARE(d.focusWidget(), d.edit(period, field));
    QVERIFY(d.isVisible());
    // Nothing is written, and the first and last rows keep their fresh 0:0-0:0.
    QCOMPARE(row(t, 1), QString("0:0-0:0"));
    QCOMPARE(row(t, 12), QString("0:0-0:0"));
}

void TestPeriodTimes::hourOrder_data()
{
    QTest::addColumn<bool>("fresh");         // from a new installation's 0:00-0:00 periods
    QTest::addColumn<QList<int>>("times");   // period, on h, on m, off h, off m, …
    QTest::addColumn<QString>("message");    // empty: saved
    QTest::addColumn<int>("focusPeriod");
    QTest::addColumn<int>("focusField");
    QTest::newRow("8:00-8:45 then 8:55-9:40") << false << QList<int>{1, 8, 0, 8, 45, 2, 8, 55, 9, 40} << "" << 0 << 0;
    QTest::newRow("period 2 starts at 7 after 1 ended at 8")
        << false << QList<int>{1, 8, 0, 8, 45, 2, 7, 55, 9, 40}
        << "时间表逻辑错误：第二节课上课时间（7点）早于第一节课下课时间（8点）" << 2 << 0;
    // Only hours are compared, so 8:50-8:10 passes because both hours are 8.
    QTest::newRow("minutes not compared: 8:50-8:10") << false << QList<int>{1, 8, 50, 8, 10} << "" << 0 << 0;
    // Period 6 is not checked. With fillInOrder, period 5 ends at 12 and period 6 now starts at 10
    // and ends at 9, yet the save goes through.
    QTest::newRow("period 6 ends before it starts") << false << QList<int>{6, 10, 0, 9, 0} << "" << 0 << 0;
    // Period 1 ending at 8 before it starts at 9 is reported, while period 4's inversion is not.
    // Focus goes to period 1's end hour.
    QTest::newRow("two faults: the first is named")
        << false << QList<int>{1, 9, 0, 8, 0, 4, 12, 0, 11, 0} << "时间表逻辑错误：第一节课下课时间（8点）早于上课时间（9点）"
        << 1 << 2;
    QTest::newRow("new installation, periods 1 and 2 entered")
        << true << QList<int>{1, 8, 0, 8, 45, 2, 8, 55, 9, 40} << "" << 0 << 0;
    // On a fresh table, period 3 stays at 0:00 and is skipped, so period 4 is compared with period
    // 2.
    QTest::newRow("period 3 left unused between 2 and 4")
        << true << QList<int>{1, 8, 0, 8, 45, 2, 8, 55, 9, 40, 4, 10, 55, 11, 40} << "" << 0 << 0;
    // Period 4 starts at 8, before period 2's end hour of 9, so the message names periods 4 and 2
    // and focus goes to period 4's start hour.
    QTest::newRow("period 4 before period 2, 3 unused")
        << true << QList<int>{1, 8, 0, 8, 45, 2, 8, 55, 9, 40, 4, 8, 0, 8, 30}
        << "时间表逻辑错误：第四节课上课时间（8点）早于第二节课下课时间（9点）" << 4 << 0;
}

void TestPeriodTimes::hourOrder()
{
    QFETCH(bool, fresh);
    QFETCH(QList<int>, times);
    QFETCH(QString, message);
    QFETCH(int, focusPeriod);
    QFETCH(int, focusField);
    test::TestDatabase t;
    CPeriodTimesDlg d;
    if (!fresh)
        fillInOrder(d);
    // Each period takes five entries: its number, then the four field values.
    for (int i = 0; i + 4 < times.size(); i += 5)
        for (int f = 0; f < 4; ++f)
            d.edit(times[i], f)->setText(QString::number(times[i + 1 + f]));
    save(d);
    // Only the first listed period is checked against the table.
    const int p = times[0];
    const QString typed = QString("%1:%2-%3:%4").arg(times[1]).arg(times[2]).arg(times[3]).arg(times[4]);
    if (message.isEmpty()) {
        QVERIFY(MessageBox::history().isEmpty());
        QVERIFY(!d.isVisible());
        QCOMPARE(row(t, p), typed);
        return;
    }
    // One box naming the period; the dialog stays open with what was typed, nothing saved.
    QCOMPARE(MessageBox::history(), QStringList{message});
    QVERIFY(d.isVisible());
    QCOMPARE(d.focusWidget(), d.edit(focusPeriod, focusField));
    // The typed text is still in the edit, so nothing was reloaded after the error.
    QCOMPARE(d.edit(p, 0)->text(), QString::number(times[1]));
    QCOMPARE(row(t, p), QString("0:0-0:0"));
}

QTEST_MAIN(TestPeriodTimes)
#include "test_period_times.moc"
