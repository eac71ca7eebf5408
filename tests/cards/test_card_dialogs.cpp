// The card-reader dialog end to end: the console's link on loopback, simulated
// controllers with card readers, and the dialog sharing the console's socket. While it
// is open the console goes on supervising: another controller's alarm and swipe are
// handled and stored as usual. Also the swipe-record export.

#include "LinkFixture.h"
#include "SimConsoleCampus.h"
#include "SimCampus.h"
#include "cards/CardReaderDlg.h"
#include "cards/SwipeExport.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

using namespace torvel;
using namespace torvel::cards;
using namespace torvel::test;

namespace {
const QString kR1 = QStringLiteral("127.0.1.1"), kR2 = QStringLiteral("127.0.1.2"), kR3 = QStringLiteral("127.0.1.3");

struct Campus {
    LinkFixture f;
    std::unique_ptr<sim::SimCampus> campus;
    bool started = false;

    Campus()
    {
        sim::CampusConfig c = test::consoleCampusConfig(3);
        campus = std::make_unique<sim::SimCampus>(c);
        started = campus->start() && f.opened;
        f.db.addClassroom("R1", kR1, kVersion10, "一号楼");
        f.db.addClassroom("R2", kR2, kVersion10, "一号楼");
        f.db.addClassroom("R3", kR3, kVersion10, "二号楼");
        MessageBox::clearHistory();
    }
    sim::SimCardReader& reader(int n) { return campus->controller(n)->cardReader(); }
    QString kz(const QString& column, const QString& ip)
    {
        return f.db.value("select [" + column + "] from KONGZHI where ctl_ip = ?", {ip});
    }
};

// A dialog with short periods, for the current classroom R1.
struct Dialog {
    CCardReaderDlg dlg;
    explicit Dialog(Campus& c, const QString& name = "R1", const QString& ip = kR1) : dlg(*c.f.link, {name, ip})
    {
        CardReaderSession::Timing t;
        t.readTick = 10;
        t.clearTick = t.adminTick = t.writeTick = 5;
        t.swipeCopy = 5;
        t.setPause = 40;   // the 2000/500 ms pauses, scaled down
        t.deletePause = 10;
        t.ackTimeout = 300;
        dlg.session().setTiming(t);
    }
    // Runs an entry of the tree menu of a classroom.
    void menu(const QString& room, const QString& entry)
    {
        std::unique_ptr<QMenu> m(dlg.OnTreeRightClick(dlg.classroomNode(room)));
        QVERIFY(m);
        for (QAction* a : m->actions())
            if (a->text() == entry) {
                a->trigger();
                return;
            }
        QFAIL(qPrintable("no menu entry " + entry));
    }
    bool idle() { return !dlg.session().busy(); }
};

QList<quint32> range(quint32 first, int n)
{
    QList<quint32> out;
    for (int i = 0; i < n; ++i)
        out << first + quint32(i);
    return out;
}
} // namespace

class TestCardDialogs : public QObject {
    Q_OBJECT
private slots:
    void readSetAndClearWhileTheConsoleSupervises();
    void swipesAtTheCurrentAndAnotherClassroom();
    void controlsWaitForTheRunningExchange();
    void treeByAddressAndNoSocket();
    void unansweringReaders_data();
    void unansweringReaders();
    void severalClassroomsNameTheOneThatDidNotAnswer();
    void importAndExportCardLists();
    void largeImportWhileClassroomsReport();
    void questionDuringImportHoldsNothingOpen();
    void questionStaysAboveTheProgressDialog_data();
    void questionStaysAboveTheProgressDialog();
    void refusedBatchIsNamedNotReportedAsSuccess();
    void swipeRecordExport();
};

void TestCardDialogs::readSetAndClearWhileTheConsoleSupervises()
{
    Campus c;
    QVERIFY(c.started);
    c.reader(1).setCards(range(7000, 23));
    Dialog d(c);
    QCOMPARE(d.dlg.windowTitle(), QString("卡号管理页面"));
    QCOMPARE(d.dlg.currentLabel()->text(), QString("当前教室为：R1, IP地址为：127.0.1.1"));

    d.menu("R1", "获取本教室卡号");
    QCOMPARE(d.dlg.statusLabel()->text(), QString("正在读取卡号..."));
    // Meanwhile another classroom's lectern door opens: the alarm is stored as usual.
    QVERIFY(c.campus->execute("door 2"));
    QTRY_VERIFY(d.idle());
    QVERIFY2(MessageBox::history().contains("成功获取23张卡!"), qPrintable(MessageBox::history().join('|')));
    QCOMPARE(d.dlg.cardList()->topLevelItemCount(), 23);
    QCOMPARE(d.dlg.cardList()->topLevelItem(22)->text(0), QString("23"));
    QCOMPARE(d.dlg.cardList()->topLevelItem(22)->text(1), QString("0000007022"));
    QVERIFY(d.dlg.progressBar()->isHidden());
    QTRY_COMPARE(c.kz("Yichang", kR2), QString("2"));
    QCOMPARE(c.f.db.count("ka_tab"), 23);
    MessageBox::clearHistory();

    // Administrator card: exactly one ticked row.
    d.dlg.OnTickAll(false);
    d.dlg.cardList()->topLevelItem(4)->setCheckState(0, Qt::Checked);
    d.menu("R1", "设置管理卡");
    QTRY_VERIFY(d.idle());
    QCOMPARE(MessageBox::lastText(), QString("设置管理卡成功！"));
    QVERIFY(c.reader(1).hasAdminCard());
    QCOMPARE(c.reader(1).adminCard(), 7004u);

    // Every card into R3's reader: three datagrams of 10, 10 and 3.
    d.dlg.OnTickAll(true);
    d.dlg.OnTreeClick(d.dlg.classroomNode("R3"));
    QCOMPARE(d.dlg.currentLabel()->text(), QString("当前教室为：R3, IP地址为：127.0.1.3"));
    d.menu("R3", "设置用户卡");
    QVERIFY(!d.dlg.progressBar()->isHidden());
    QTRY_VERIFY(d.idle());
    QCOMPARE(MessageBox::lastText(), QString("设置用户卡成功！"));
    QCOMPARE(c.reader(3).cards(), range(7000, 23));
    QCOMPARE(c.reader(3).commands().size(), 3);

    // Deleting two of them.
    d.dlg.OnTickAll(false);
    d.dlg.cardList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    d.dlg.cardList()->topLevelItem(1)->setCheckState(0, Qt::Checked);
    d.menu("R3", "删除卡号");
    QTRY_VERIFY(d.idle());
    QCOMPARE(MessageBox::lastText(), QString("删除用户卡成功！"));
    QCOMPARE(c.reader(3).cards(), range(7002, 21));
    QCOMPARE(d.dlg.cardList()->topLevelItemCount(), 21);

    // Clearing R3: its reader and its assignments.
    c.f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000007001', 'R3', ?, '3', '1')", {kR3});
    d.menu("R3", "删除教室所有卡号");
    QTRY_VERIFY(d.idle());
    QCOMPARE(MessageBox::lastText(), QString("删除所有卡号成功！"));
    QVERIFY(c.reader(3).cards().isEmpty());
    QCOMPARE(c.f.db.value("select count(*) from ka_manage where RoomIP=?", {kR3}), QString("0"));
    QCOMPARE(c.f.db.value("select count(*) from ka_manage where RoomIP=?", {kR1}), QString("23"));
    QCOMPARE(d.dlg.cardList()->topLevelItemCount(), 0);
}

void TestCardDialogs::swipesAtTheCurrentAndAnotherClassroom()
{
    Campus c;
    QVERIFY(c.started);
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000000007', '王老师')");
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000000258', '张老师')");
    Dialog d(c);
    // The current classroom's swipe is shown by the dialog, and handled as every swipe is:
    // the classroom is switched on and the swipe recorded.
    QVERIFY(c.campus->execute("swipe 1 258"));
    QTRY_COMPARE(d.dlg.swipeLabel()->text(), QString("刷卡卡号：0000000258"));
    QTRY_COMPARE(c.kz("socket_no", kR1), QString("张老师"));
    QTRY_VERIFY(c.campus->controller(1)->state().power);
    QTRY_COMPARE(c.f.db.value("select count(*) from shuaka where room = ?", {kR1}), QString("1"));
    c.campus->controller(1)->state().power = false;
    // Another classroom's swipe is handled by the console: its classroom is switched on.
    QVERIFY(c.campus->execute("swipe 2 7"));
    QTRY_COMPARE(c.kz("socket_no", kR2), QString("王老师"));
    QTRY_VERIFY(c.campus->controller(2)->state().power);
    QVERIFY(!c.campus->controller(1)->state().power);
}

// The tree lists classrooms by their controller address; without the console's socket
// nothing is sent and the operator is told.
void TestCardDialogs::treeByAddressAndNoSocket()
{
    Campus c;
    QVERIFY(c.started);
    c.f.db.addClassroom("A9", "127.0.1.0", kVersion10, "一号楼");   // first by address, last by name
    Dialog d(c);
    QTreeWidgetItem* group = d.dlg.classroomNode("R1")->parent();
    QStringList names;
    for (int i = 0; i < group->childCount(); ++i)
        names << group->child(i)->text(0);
    QCOMPARE(names, (QStringList{"A9", "R1", "R2"}));
    c.f.link->close();
    MessageBox::clearHistory();
    d.menu("R1", "获取本教室卡号");
    QCOMPARE(MessageBox::lastText(), QString("还未与目标机器建立连接，请检查！"));
    QVERIFY(d.idle());
}

// While an exchange runs, what it works on cannot be changed from the dialog.
void TestCardDialogs::controlsWaitForTheRunningExchange()
{
    Campus c;
    QVERIFY(c.started);
    c.reader(1).setMode(sim::SimCardReader::Mode::Silent);
    Dialog d(c);
    d.dlg.session().list().append({cardText(1), QString(), QString(), true});
    d.dlg.session().list().append({cardText(2), QString(), QString(), false});
    d.menu("R1", "获取本教室卡号");
    QVERIFY(!d.idle());
    for (const char* text : {"显示所有教室卡号", "全选", "全不选", "导入数据", "设置多个教室用户卡"})
        QVERIFY2(!d.dlg.button(QString::fromUtf8(text))->isEnabled(), text);
    QVERIFY(!(d.dlg.cardList()->topLevelItem(1)->flags() & Qt::ItemIsUserCheckable));
    d.dlg.OnTickAll(true);
    d.dlg.OnRemoveFromList(0);
    QCOMPARE(d.dlg.session().list().size(), 2);
    QCOMPARE(d.dlg.session().list().tickedRows(), QList<int>{0});
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), 5000);
    QVERIFY(d.dlg.button("全选")->isEnabled());
    QVERIFY(d.dlg.cardList()->topLevelItem(1)->flags() & Qt::ItemIsUserCheckable);
}

void TestCardDialogs::unansweringReaders_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("readMessage");
    QTest::addColumn<QString>("writeMessage");
    QTest::newRow("silent") << "cardreader 1 silent" << "无法连接到读卡器！" << "设置用户卡出错！请等待30秒后再执行此任务！";
    QTest::newRow("from another address") << "cardreader 1 from 127.0.1.200" << "无法连接到读卡器！"
                                          << "设置用户卡出错！请等待30秒后再执行此任务！";
    QTest::newRow("not responding") << "cardreader 1 not-responding" << "读卡器无响应，请等待10秒之后再重试!"
                                    << "读卡器无响应，请等待10秒之后再重试!";
}

void TestCardDialogs::unansweringReaders()
{
    QFETCH(QString, script);
    QFETCH(QString, readMessage);
    QFETCH(QString, writeMessage);
    Campus c;
    QVERIFY(c.started);
    QVERIFY(c.campus->execute("cards 1 1 2 3 4 5"));
    QCOMPARE(c.reader(1).cards(), range(1, 5));
    QString error;
    QVERIFY(!c.campus->execute("cardreader 1 from nowhere", &error));
    QVERIFY(error.startsWith("usage: cardreader"));
    QVERIFY(c.campus->execute(script));
    Dialog d(c);
    d.menu("R1", "获取本教室卡号");
    QTRY_VERIFY(d.idle());
    QCOMPARE(MessageBox::history(), QStringList{readMessage});
    QCOMPARE(d.dlg.cardList()->topLevelItemCount(), 0);
    QCOMPARE(c.f.db.count("ka_tab"), 0);

    d.dlg.session().list().append({"0000000009", QString(), QString(), true});
    d.menu("R1", "设置用户卡");
    QTRY_VERIFY(d.idle());
    QCOMPARE(MessageBox::lastText(), writeMessage);
    QCOMPARE(c.reader(1).commands().size(), 2);   // the reader did get both commands
}

void TestCardDialogs::severalClassroomsNameTheOneThatDidNotAnswer()
{
    Campus c;
    QVERIFY(c.started);
    QVERIFY(c.campus->execute("cardreader 3 silent"));
    Dialog d(c);
    for (int i = 0; i < 12; ++i)
        d.dlg.session().list().append({cardText(quint32(100 + i)), QString(), QString(), true});
    d.dlg.OnSeveralClassrooms();
    QCOMPARE(MessageBox::lastText(), QString("请选择至少一个教室"));
    // Ticking the root ticks every classroom; R2 is then unticked again.
    d.dlg.classroomTree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    d.dlg.classroomNode("R2")->setCheckState(0, Qt::Unchecked);
    QCOMPARE(d.dlg.tickedClassrooms().size(), 2);
    d.dlg.OnSeveralClassrooms();
    QTRY_VERIFY(d.idle());
    const QString text = MessageBox::lastText();
    QVERIFY2(text.startsWith("设置用户卡出错！") && text.contains("R3(127.0.1.3)") && !text.contains("R1"), qPrintable(text));
    QCOMPARE(c.reader(1).cards(), range(100, 12));
    QVERIFY(c.reader(2).commands().isEmpty());
    QCOMPARE(c.reader(3).commands().size(), 2);
}

void TestCardDialogs::importAndExportCardLists()
{
    Campus c;
    Dialog d(c);
    QTemporaryDir dir;
    // Legacy workbook: four valid cards, one that is cut to its first ten digits.
    d.dlg.importFile(QFINDTESTDATA("fixtures/cards.xls"));
    d.dlg.importWork().waitForFinished();
    QCOMPARE(MessageBox::lastText(), QString("卡号数据导入成功!"));
    QCOMPARE(d.dlg.cardList()->topLevelItemCount(), 4);
    QCOMPARE(c.f.db.value("select name from ka_tab where kahao='0007283950'"), QString("李四"));
    QCOMPARE(c.f.db.value("select RoomIP from ka_manage where cardid='1234567890'"), kR1);

    // A name typed without the suffix gets it; the message names the file.
    const QString path = dir.filePath("list.xlsx");
    d.dlg.exportFile(dir.filePath("list"));
    QCOMPARE(MessageBox::lastText(), QString("卡号数据已经导出!\n") + QDir::toNativeSeparators(path));
    QVERIFY(QFile::exists(path));
    const auto sheet = readWorkbook(path, "sheet1");
    QVERIFY(sheet);
    QCOMPARE(sheet->rows.size(), 5);
    QCOMPARE(sheet->rows[0].value(0).text, QString("教师"));
    QCOMPARE(sheet->rows[0].value(1).text, QString("卡号"));

    // The exported list goes into R2: every card exists, "Yes" overwrites all at once.
    d.dlg.OnTreeClick(d.dlg.classroomNode("R2"));
    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    d.dlg.importFile(path);
    d.dlg.importWork().waitForFinished();
    QCOMPARE(MessageBox::history().size(), 2);   // one question, then the result
    QCOMPARE(c.f.db.value("select count(*) from ka_manage where RoomIP=?", {kR2}), QString("4"));
    QCOMPARE(c.f.db.count("ka_tab"), 4);

    // A failed export says so.
    d.dlg.exportFile(dir.filePath("missing/list.xlsx"));
    QVERIFY(MessageBox::lastText().startsWith("卡号数据导出失败"));
    d.dlg.importFile(dir.filePath("none.xlsx"));
    d.dlg.importWork().waitForFinished();
    QVERIFY(MessageBox::lastText().startsWith("无法读取工作簿"));
}

// A large roster is imported in the background: the classrooms' reports and swipes sent
// meanwhile are all handled, none lost, while the import is still running.
void TestCardDialogs::largeImportWhileClassroomsReport()
{
    Campus c;
    QVERIFY(c.started);
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000000007', '王老师')");
    QTemporaryDir dir;
    const int cards = 5000;
    QList<QStringList> rows;
    for (int i = 0; i < cards; ++i)
        rows.append({QStringLiteral("教师%1").arg(i), cardText(quint32(100000 + i))});
    const QString path = dir.filePath("roster.xlsx");
    QVERIFY(writeXlsx(path, "sheet1", {"教师", "卡号"}, rows));
    Dialog d(c);
    const quint64 sentBefore = sim::SimController::sentToConsole();
    const quint64 receivedBefore = c.f.link->receivedCount();
    d.dlg.importFile(path);
    QVERIFY(d.dlg.importWork().running());
    QVERIFY(!d.dlg.button("导入数据")->isEnabled());
    int swipes = 0, handledDuringImport = 0;
    const quint64 handledBefore = c.f.link->handledCount();
    while (d.dlg.importWork().running()) {
        QVERIFY(c.campus->execute(QStringLiteral("report %1").arg(swipes % 3 + 1)));
        if (swipes % 10 == 0)
            QVERIFY(c.campus->execute("swipe 2 7"));
        ++swipes;
        QTest::qWait(5);
        if (d.dlg.importWork().running())
            handledDuringImport = int(c.f.link->handledCount() - handledBefore);
        QVERIFY(swipes < 100000);
    }
    d.dlg.importWork().waitForFinished();
    QCOMPARE(MessageBox::lastText(), QString("卡号数据导入成功!"));
    QCOMPARE(c.f.db.count("ka_tab"), cards + 1);
    QVERIFY2(handledDuringImport > 10, qPrintable(QString::number(handledDuringImport)));
    // Everything the classrooms sent was read and handled.
    const quint64 sent = sim::SimController::sentToConsole() - sentBefore;
    QTRY_COMPARE(c.f.link->receivedCount() - receivedBefore, sent);
    QCOMPARE(c.f.link->droppedReceived(), quint64(0));
    // Swipes that met the import's write lock wait in the record queue and follow it.
    QTRY_COMPARE_WITH_TIMEOUT(c.f.db.value("select count(*) from shuaka where room = ?", {kR2}),
                              QString::number((swipes + 9) / 10), 5000);
    QVERIFY(d.dlg.button("导入数据")->isEnabled());
}

namespace {
// Clicks a button through the window system, as a person does: a window that a modal one
// blocks does not take it.
void clickAsAPerson(QAbstractButton* button)
{
    QTest::mouseClick(button->window()->windowHandle(), Qt::LeftButton, {},
                      button->mapTo(button->window(), button->rect().center()));
}

// Registers card 0000000222 to 王老师 in R2 and starts, in the dialog shown, the import of a
// workbook with a new card and 0000000222 under another name; its question will show.
void startConflictingImport(Campus& c, Dialog& d, const QTemporaryDir& dir)
{
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000000222', '王老师')");
    c.f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000222', 'R2', ?, '3', '1')",
                {kR2});
    const QString path = dir.filePath("cards.xlsx");
    writeXlsx(path, "sheet1", {"教师", "卡号"}, {{"李老师", "0000000111"}, {"张老师", "0000000222"}});
    d.dlg.show();
    MessageBox::setAutoAnswer(false);
    d.dlg.importFile(path);
}

// The open question of the import, once it is shown.
QMessageBox* waitForQuestion(CCardReaderDlg& dlg)
{
    if (!QTest::qWaitFor([&] { return dlg.importQuestion() && dlg.importQuestion()->isVisible(); }, 10000))
        return nullptr;
    QMessageBox* box = dlg.importQuestion();
    return QTest::qWaitForWindowExposed(box) ? box : nullptr;
}
} // namespace

// The import asks about a card registered to someone else. While the question is open a
// classroom's teacher swipes and another classroom's door opens: the swipe is answered and
// stored and the live state written at once, since the import holds nothing open while it
// asks; nothing is lost once it ends.
void TestCardDialogs::questionDuringImportHoldsNothingOpen()
{
    Campus c;
    QVERIFY(c.started);
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000054321', '赵老师')");
    QTemporaryDir dir;
    Dialog d(c);
    startConflictingImport(c, d, dir);
    QMessageBox* box = waitForQuestion(d.dlg);
    QVERIFY(box);
    QCOMPARE(box->text(), QString("数据库中已存在编号为'0000000222'的卡，所有者为'张老师'，全部覆盖点是？单条覆盖点否？不覆盖点取消？"));
    QCOMPARE(c.f.db.value("select name from ka_tab where kahao='0000000111'"), QString("李老师"));   // saved before asking

    QVERIFY(c.campus->execute("swipe 3 54321"));
    QVERIFY(c.campus->execute("door 2"));
    QTRY_VERIFY(c.campus->controller(3)->state().power);
    QTRY_COMPARE(c.f.db.value("select count(*) from shuaka where room = ?", {kR3}), QString("1"));
    QTRY_COMPARE(c.kz("socket_no", kR3), QString("赵老师"));
    QTRY_COMPARE(c.kz("Yichang", kR2), QString("2"));
    QVERIFY(box->isVisible());

    MessageBox::setAutoAnswer(true);   // for the boxes after this one
    clickAsAPerson(box->button(QMessageBox::Yes));
    d.dlg.importWork().waitForFinished();
    QCOMPARE(MessageBox::lastText(), QString("卡号数据导入成功!"));
    QCOMPARE(c.f.db.value("select name from ka_tab where kahao='0000000222'"), QString("张老师"));
    QCOMPARE(c.f.db.value("select count(*) from shuaka where room = ?", {kR3}), QString("1"));
}

void TestCardDialogs::questionStaysAboveTheProgressDialog_data()
{
    QTest::addColumn<bool>("progressFirst");
    QTest::newRow("progress shown, then the question") << true;
    QTest::newRow("question shown, then the progress due") << false;
}

// Whichever comes first, the question is never covered or blocked by the progress dialog
// ("正在导入卡号..."), and the mouse answers it.
void TestCardDialogs::questionStaysAboveTheProgressDialog()
{
    QFETCH(bool, progressFirst);
    Campus c;
    QTemporaryDir dir;
    Dialog d(c);
    startConflictingImport(c, d, dir);
    if (progressFirst) {
        d.dlg.onProgressDue();   // before any event: the question has not come yet
        QVERIFY(d.dlg.importProgress()->isVisible());
    }
    QMessageBox* box = waitForQuestion(d.dlg);
    QVERIFY(box);
    if (!progressFirst) {
        d.dlg.onProgressDue();
        QVERIFY(!d.dlg.importProgress()->isVisible());   // it waits for the answer
    }
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    MessageBox::setAutoAnswer(true);   // for the boxes after this one
    clickAsAPerson(box->button(QMessageBox::No));
    QVERIFY(!d.dlg.importQuestion() || !d.dlg.importQuestion()->isVisible());
    d.dlg.importWork().waitForFinished();
    QCOMPARE(MessageBox::lastText(), QString("卡号数据导入成功!"));
    QCOMPARE(c.f.db.value("select name from ka_tab where kahao='0000000222'"), QString("张老师"));
    QVERIFY(!d.dlg.importProgress() || d.dlg.importProgress()->isHidden());
}

// A row the database refuses (here a trigger) undoes the batch it was written in: the
// import stops without a success text, and every card of the sheet is either saved or
// named to the operator.
void TestCardDialogs::refusedBatchIsNamedNotReportedAsSuccess()
{
    Campus c;
    QVERIFY(c.started);
    QVERIFY(c.f.db.exec("create trigger refuse_card before insert on ka_tab when new.kahao = '0000000333' "
                        "begin select raise(rollback, 'card refused'); end"));
    QTemporaryDir dir;
    const QString path = dir.filePath("cards.xlsx");
    QList<QStringList> rows;
    for (const char* card : {"0000000111", "0000000222", "0000000333", "0000000444"})
        rows.append({QStringLiteral("教师"), QString::fromLatin1(card)});
    QVERIFY(writeXlsx(path, "sheet1", {"教师", "卡号"}, rows));
    Dialog d(c);
    d.dlg.importFile(path);
    d.dlg.importWork().waitForFinished();
    const QString text = MessageBox::lastText();
    QVERIFY2(text.startsWith("Database error: ") && text.contains("card refused"), qPrintable(text));
    QVERIFY(!MessageBox::history().contains("卡号数据导入成功!"));
    QVERIFY2(text.contains("0000000333") && text.contains("工作表中其后的1行未导入"), qPrintable(text));
    for (const QString card : {"0000000111", "0000000222"})
        QVERIFY2(c.f.db.value("select count(*) from ka_tab where kahao = ?", {card}) == "1" || text.contains(card),
                 qPrintable(card + ": " + text));
    QCOMPARE(c.f.db.value("select count(*) from ka_tab where kahao in ('0000000333', '0000000444')"), QString("0"));
    QVERIFY(d.dlg.button("导入数据")->isEnabled());
}

void TestCardDialogs::swipeRecordExport()
{
    TestDatabase db;
    db.addClassroom("R1", kR1);
    db.addClassroom("R2", kR2);
    db.exec("insert into ka_tab (kahao, name) values ('0000000258', '张三')");
    db.exec("insert into shuaka (kahao, opentime, room) values ('0000000258', '2015-03-09 08:05:03', ?)", {kR1});
    db.exec("insert into shuaka (kahao, opentime, room) values ('0000000259', '2015-03-09 09:00:00', ?)", {kR2});
    const QString path = swipeExportPath();
    QVERIFY(path.startsWith(db.dir()));
    QCOMPARE(ExportSwipeRecords(kR2, path), SwipeExportResult::Exported);
    QCOMPARE(ExportSwipeRecords(kR1, path), SwipeExportResult::Exported);
    auto sheet = readWorkbook(path, "demo");
    QVERIFY(sheet);
    QCOMPARE(sheet->name, QString("demo"));
    QCOMPARE(sheet->rows.size(), 2);
    QStringList header, row;
    for (const auto& [column, cell] : sheet->rows[0].cells())
        header << cell.text;
    for (const auto& [column, cell] : sheet->rows[1].cells())
        row << cell.text;
    QCOMPARE(header, (QStringList{"教师", "卡号", "教室", "时间"}));
    QCOMPARE(row, (QStringList{"张三", "0000000258", "R1", "2015-03-09 08:05:03"}));
    // A classroom without swipes: the header only. No classroom: refused, file unchanged.
    QCOMPARE(ExportSwipeRecords("127.0.1.9", path), SwipeExportResult::Exported);
    QCOMPARE(readWorkbook(path, "demo")->rows.size(), 1);
    QCOMPARE(ExportSwipeRecords(QString(), path), SwipeExportResult::NoClassroom);
    // The folder cannot be made (a file of that name is in the way): a failure.
    QString error;
    QFile blocker(db.dir() + "/blocked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(ExportSwipeRecords(kR1, db.dir() + "/blocked/ExportRecord.xlsx", &error), SwipeExportResult::Failed);
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(TestCardDialogs)
#include "test_card_dialogs.moc"
