// The main window's opening steps in this process (login through the test hook, start
// record, reset of the live state, controller port), its closing keys and the log list.

#include "admin/Passwords.h"
#include "admin/Session.h"
#include "app/AboutDlg.h"
#include "app/LogList.h"
#include "app/MainConsoleDlg.h"
#include "app/Translations.h"
#include "console/OpenAlarmsDlg.h"
#include "ui/MessageBox.h"
#include "ui/UiNotices.h"
#include "console/ClassroomConsole.h"
#include "support/TestDatabase.h"
#include "web/WebService.h"

#include <QApplication>
#include <QHeaderView>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTableView>
#include <QTreeWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QNetworkDatagram>
#include <QtTest>

using namespace torvel;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void openingLogsInResetsAndListens();
    void refusedLoginEndsWithCodeZero();
    void strayKeysKeepSupervising_data();
    void strayKeysKeepSupervising();
    void aboutBox();
    void logListMenuAndFailedDelete();
    void logListShowsRecentRowsOlderOnDemand();
    void logListFiltersByCategory();
    void roleDecidesLaunchers_data();
    void roleDecidesLaunchers();
    void closeBoxKeepsTheConsoleRunning();
    void talkButtons();
    void webSideStartsWhenEnabled();
    void nothingMovesUnderThePointer();
    void openAlarmsFromWindowAndTray();
    void qtTextsInChinese();
    void noticeBoxesDoNotHideOneAnother();
    void listSortsByColumnTitle();
    void namesStayInViewWhenScrolledRight();
};

namespace {
struct Opened {
    test::TestDatabase t;
    QString loginFile;
    explicit Opened(const QString& password = "trpw", const QString& role = "管理员")
    {
        t.exec("insert into user_tab (id, quanxian, password) values ('tr', ?, ?)", {role, passwords::hash("trpw")});
        AppSettings s = appSettings();
        s.controllerPort = test::freeUdpPort();
        setAppSettings(s);
        loginFile = t.dir() + "/login";
        QFile f(loginFile);
        f.open(QIODevice::WriteOnly);
        f.write(("tr\n" + password + "\n").toUtf8());
        f.close();
        qputenv("TORVEL_TEST_LOGIN_FILE", loginFile.toUtf8());
    }
    ~Opened() { qunsetenv("TORVEL_TEST_LOGIN_FILE"); }
};
} // namespace

void TestMainWindow::openingLogsInResetsAndListens()
{
    Opened o;
    // A classroom left linked, on and alarmed by a run that crashed.
    o.t.addClassroom("101", "127.0.1.1");
    o.t.exec("update KONGZHI set lianjie='90', kaiji='1', tou='1', [note]='1', yinmu='2', socket_no='张三', "
             "Yichang='3', CtIp='127.0.3.1', CtPort='9', shouming='100', shijian='42', jiankong='5'");
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    QCOMPARE(UserRole(), 999);
    QCOMPARE(dlg.windowTitle(), QString("中央控制器09/10双版本"));
    QCOMPARE(dlg.controllerSocket().localPort(), appSettings().controllerPort);

    Cursor c = o.t.db().OpenQuery("select *from KONGZHI");
    QVERIFY(!c.IsEnd());
    QCOMPARE(c.GetText(0), QString("0"));
    for (int pos : {4, 5, 7, 18, 27})
        QCOMPARE(c.GetText(pos), QString("0"));
    QCOMPARE(c.GetText(9), QString());
    QCOMPARE(c.GetText(19), QString("100"));   // lifetime and usage are kept
    QCOMPARE(c.GetText(20), QString("42"));
    c.Close();
    QCOMPARE(o.t.value("select CtIp || CtPort || CoIp || CoPort from KONGZHI"), QString("0000"));

    QCOMPARE(o.t.value("select mingcheng || caozuo || mubiao || xitong from Table_Log"), QString("系统开始监听系统开始监听"));
    QTreeWidget* list = dlg.findChild<QTreeWidget*>("1001");
    QVERIFY(list);
    QCOMPARE(list->columnCount(), 4);
    QCOMPARE(list->headerItem()->text(3), QString("操作"));
    QCOMPARE(list->topLevelItem(list->topLevelItemCount() - 1)->text(3), QString("开始监听"));
    QVERIFY(!dlg.webService());   // off by default
}

void TestMainWindow::webSideStartsWhenEnabled()
{
    Opened o;
    o.t.addClassroom("101", "127.0.1.1");
    AppSettings s = appSettings();
    s.web.enabled = true;
    s.web.port = 0;
    setAppSettings(s);
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    s.web = {};
    setAppSettings(s);
    QVERIFY(dlg.webService());
    const quint16 port = dlg.webService()->server().port();
    QVERIFY(port > 0);
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(http.waitForConnected(3000));
    http.write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY(http.peek(32).startsWith("HTTP/1.1 200"));
    int rooms = 0;
    dlg.webService()->runOnWebThread([&] { rooms = int(dlg.webService()->campus().campus().size()); });
    QCOMPARE(rooms, 1);
    QCOMPARE(o.t.value("select mubiao from Table_Log where wangye = '网页服务开始监听'"),
             QStringLiteral("http://127.0.0.1:%1").arg(port));
}

void TestMainWindow::refusedLoginEndsWithCodeZero()
{
    Opened o("wrong");
    o.t.addClassroom("101", "127.0.1.1");
    o.t.exec("update KONGZHI set lianjie='90'");
    CMainConsoleDlg dlg;
    QVERIFY(!dlg.OnInitDialog());
    QCOMPARE(dlg.exitCode(), 0);
    QCOMPARE(MessageBox::history(), QStringList{"用户信息错误"});
    QCOMPARE(o.t.count("Table_Log"), 0);
    QCOMPARE(o.t.value("select lianjie from KONGZHI"), QString("90"));
}

void TestMainWindow::roleDecidesLaunchers_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("administration");
    QTest::newRow("administrator") << "管理员" << true;
    QTest::newRow("operator") << "操作员" << false;
}

void TestMainWindow::roleDecidesLaunchers()
{
    QFETCH(QString, role);
    QFETCH(bool, administration);
    Opened o("trpw", role);
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    for (const char* text : {"教室管理", "用户管理", "课表管理"})
        QCOMPARE(!dlg.console()->systemButton(QString::fromUtf8(text))->isHidden(), administration);
    for (const char* text : {"全开", "全关", "退出系统", "集成写码"})
        QVERIFY(!dlg.console()->systemButton(QString::fromUtf8(text))->isHidden());
    QCOMPARE(!dlg.projectorCodeButton()->isHidden(), administration);
    // The addressing tool needs a classroom.
    dlg.console()->systemButton(QStringLiteral("集成写码"))->click();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("请在下面列表中选择一个中控，在点击修改"));
}

void TestMainWindow::closeBoxKeepsTheConsoleRunning()
{
    Opened o;
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(!dlg.close());   // the close box is refused: the window goes to the tray or is minimised
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(dlg.controllerSocket().state() == QAbstractSocket::BoundState);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QVERIFY(!dlg.isVisible());
        QVERIFY(dlg.trayIcon() && dlg.trayIcon()->isVisible());
        QCOMPARE(dlg.trayIcon()->toolTip(), QString("多媒体中控服务器"));
        dlg.RestoreFromTray();
        QVERIFY(dlg.isVisible());
    } else {
        QVERIFY(dlg.isMinimized());
    }
    dlg.findChild<QPushButton*>("1019")->click();   // "退出系统" still ends it
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
}

void TestMainWindow::strayKeysKeepSupervising_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("afterDialog");   // a dialog was opened and closed before
    QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
    QTest::newRow("Enter") << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << false;
    QTest::newRow("keypad Enter after a dialog") << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter after a dialog") << int(Qt::Key_Return) << true;
}

// With a classroom row selected, Enter and Esc never end the program: supervision goes on
// (Esc puts the window away as the close box does) and no button is pressed, not even
// after a dialog has been opened and closed. "退出系统" ends it, and that is on record.
void TestMainWindow::strayKeysKeepSupervising()
{
    QFETCH(int, key);
    QFETCH(bool, afterDialog);
    Opened o;
    o.t.addClassroom("101", "127.0.1.1");
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    console::ClassroomConsole* c = dlg.console();
    QTableView* list = c->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(c->model()->index(0, 2)).center());
    QCOMPARE(c->selectedRow(), 0);
    if (afterDialog) {
        QTimer::singleShot(0, [] {
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
        });
        dlg.OnAbout();
        list->setFocus();
    }
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->text()));
    MessageBox::clearHistory();
    QStringList opened;   // any dialog a key opened
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            opened << w->windowTitle();
            w->close();
        }
    });
    closer.start(5);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key(key));
    QTest::qWait(20);
    closer.stop();
    QCOMPARE(opened, QStringList());
    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(dlg.controllerSocket().state(), QAbstractSocket::BoundState);
    QCOMPARE(c->selectedRow(), 0);
    if (key == Qt::Key_Escape)
        QVERIFY(!dlg.isVisible() || dlg.isMinimized());
    else
        QVERIFY(dlg.isVisible() && !dlg.isMinimized());
    QCOMPARE(o.t.value("select count(*) from Table_Log where caozuo = '退出系统'"), QString("0"));

    // "退出系统" still ends the program, on record with the account.
    dlg.RestoreFromTray();
    dlg.findChild<QPushButton*>("1019")->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(o.t.value("select mingcheng || '|' || xitong from Table_Log where caozuo = '退出系统'"), QString("tr|退出系统"));
}

void TestMainWindow::aboutBox()
{
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), QString("关于 Torvel"));
    QStringList labels;
    for (QLabel* l : about.findChildren<QLabel*>())
        labels << l->text();
    QVERIFY(labels.contains("Torvel 1.0 版"));
    QVERIFY(about.findChild<QPushButton*>());
    QCOMPARE(about.findChild<QPushButton*>()->text(), QString("确定"));
}

void TestMainWindow::logListMenuAndFailedDelete()
{
    test::TestDatabase t;
    OperationLog log(&t.db());
    LogList list(log);
    log.WriteLogRecord("系统", "开始监听", "系统", "xitong");
    QCOMPARE(list.topLevelItemCount(), 1);

    std::unique_ptr<QMenu> menu(list.buildMenu());
    QStringList items;
    QList<int> commands;
    for (QAction* a : menu->actions()) {
        items << a->text();
        commands << a->data().toInt();
    }
    QCOMPARE(items, (QStringList{"删除日志", "保存信息", "显示更早的日志"}));
    QCOMPARE(commands.mid(0, 2), (QList<int>{1219, 1220}));

    // "删除日志" asks first; "否" keeps everything.
    const QString question = "删除全部日志？删除前的日志会先保存到日志文件中。";
    MessageBox::setNextAnswer(QMessageBox::No);
    menu->actions().at(0)->trigger();
    QCOMPARE(MessageBox::history(), QStringList{question});
    QVERIFY(!log.saveWork());
    QCOMPARE(t.count("Table_Log"), 1);

    // The workbook folder cannot be made: the operator is told and the log stays.
    MessageBox::clearHistory();
    log.setWorkbookFolder(t.dir() + "/torvel.db/日志");
    MessageBox::setNextAnswer(QMessageBox::Yes);
    menu->actions().at(0)->trigger();
    QTRY_COMPARE(MessageBox::history().size(), 2);
    QVERIFY(MessageBox::lastText().startsWith("日志文件保存失败，日志未删除!\n"));
    QCOMPARE(list.topLevelItemCount(), 1);
    QCOMPARE(t.count("Table_Log"), 1);

    // "保存信息" says where the workbook went.
    log.setWorkbookFolder(t.dir() + "/日志");
    MessageBox::clearHistory();
    menu->actions().at(1)->trigger();
    QTRY_COMPARE(MessageBox::history().size(), 1);
    QVERIFY(MessageBox::lastText().startsWith("日志已保存到：\n" + QDir::toNativeSeparators(t.dir() + "/日志/")));
    QVERIFY(QFile::exists(MessageBox::lastText().section('\n', 1)));

    // "删除日志" empties the log; the deletion is its first record, with who did it and
    // where the copy is, and the operator is told the same.
    setLoggedInUser(kRoleAdministrator, "tr");
    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    menu->actions().at(0)->trigger();
    QTRY_COMPARE(MessageBox::history().size(), 2);
    QVERIFY(MessageBox::lastText().startsWith("日志已删除，删除前的日志已保存到：\n"));
    const QString copy = MessageBox::lastText().section('\n', 1);
    QVERIFY(QFile::exists(copy));
    QCOMPARE(list.topLevelItemCount(), 1);
    QCOMPARE(list.topLevelItem(0)->text(2), QString("tr"));
    QCOMPARE(t.count("Table_Log"), 1);
    QCOMPARE(t.value("select mingcheng || '|' || caozuo from Table_Log"),
             "tr|" + OperationLog::deletionText(QDir::fromNativeSeparators(copy)));
    setLoggedInUser(kRoleNone, QString());
}

void TestMainWindow::logListShowsRecentRowsOlderOnDemand()
{
    test::TestDatabase t;
    OperationLog log(&t.db());
    QDateTime clock(QDate(2015, 3, 9), QTime(8, 0));
    log.setClock([&] { return clock; });
    LogList list(log);
    const int n = OperationLog::kRecentRows + 5;
    t.db().beginTransaction();
    for (int i = 0; i < n; ++i) {
        clock = clock.addSecs(1);
        log.WriteLogRecord("系统", QString::number(i), "系统", "xitong");
    }
    t.db().commit();
    QCOMPARE(list.topLevelItemCount(), OperationLog::kRecentRows);
    QCOMPARE(list.topLevelItem(0)->text(3), QString("5"));
    QCOMPARE(list.topLevelItem(list.topLevelItemCount() - 1)->text(3), QString::number(n - 1));

    list.OnShowOlder();
    QCOMPARE(list.topLevelItemCount(), n);
    QCOMPARE(list.topLevelItem(0)->text(3), QString("0"));
    QCOMPARE(list.topLevelItem(4)->text(3), QString("4"));
    QCOMPARE(list.topLevelItem(5)->text(3), QString("5"));
    // The list stays at that size as new rows come in.
    log.WriteLogRecord("系统", "新", "系统", "xitong");
    QCOMPARE(list.topLevelItemCount(), n);
    QCOMPARE(list.topLevelItem(0)->text(3), QString("1"));

    log.setWorkbookFolder(t.dir() + "/日志");
    MessageBox::setNextAnswer(QMessageBox::Yes);
    list.OnDeleteLog();
    QTRY_COMPARE(list.topLevelItemCount(), 1);   // the deletion's own record
    list.OnShowOlder();
    QCOMPARE(list.topLevelItemCount(), 1);
}

// The log pane's category: the operator narrows the list to the console's controller
// records, the system's, the web side's or the alerts'; older rows follow the same choice.
// A long text is cut at its end and shown whole in its tip.
void TestMainWindow::logListFiltersByCategory()
{
    test::TestDatabase t;
    OperationLog log(&t.db());
    QDateTime clock(QDate(2015, 3, 9), QTime(8, 0));
    log.setClock([&] { return clock = clock.addSecs(1); });
    const QString longText = "向一号楼多媒体教室101发送投影机切换到VIDEO命令，" + QString(40, QChar(0x5E8F));
    log.WriteLogRecord("系统", "开始监听", "系统", "xitong");
    log.WriteLogRecord("tr", longText, "127.0.1.1", "touyingyi");
    log.WriteLogRecord("报警", "101教室门被异常打开", "127.0.1.1", "zhongkong");
    log.WriteLogRecord("tr", "网页登录", "127.0.0.1", "wangye");
    log.WriteLogRecord("告警", "告警: 教室门被异常打开", "101", "gaojing");
    LogPane pane(log);
    LogList* list = pane.list();
    auto shown = [&] {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (!list->topLevelItem(i)->isHidden())
                out << list->topLevelItem(i)->text(2);
        return out;
    };
    QStringList labels;
    for (int i = 0; i < pane.categoryBox()->count(); ++i)
        labels << pane.categoryBox()->itemText(i);
    QCOMPARE(labels, (QStringList{"全部", "中控", "系统", "网页", "告警"}));
    QCOMPARE(shown(), (QStringList{"系统", "tr", "报警", "tr", "告警"}));
    pane.categoryBox()->setCurrentText("中控");
    QCOMPARE(shown(), (QStringList{"tr", "报警"}));
    log.WriteLogRecord("tr", "网页退出", "127.0.0.1", "wangye");   // new rows follow the choice
    QCOMPARE(shown(), (QStringList{"tr", "报警"}));
    pane.categoryBox()->setCurrentText("网页");
    QCOMPARE(shown(), (QStringList{"tr", "tr"}));
    QCOMPARE(list->shownRowCount(), 2);

    // The rows read back from the table know their category too.
    LogPane again(log);
    again.list()->clear();
    again.list()->OnShowOlder();
    QCOMPARE(again.list()->topLevelItemCount(), 6);
    again.categoryBox()->setCurrentText("告警");
    QCOMPARE(again.list()->shownRowCount(), 1);

    QCOMPARE(list->textElideMode(), Qt::ElideRight);
    QCOMPARE(again.list()->topLevelItem(1)->toolTip(3), longText);
}

// "呼叫" and "停止对讲": shown with a classroom, each sends its code to the classroom's
// controller; the talk state decides which of them can be used.
void TestMainWindow::talkButtons()
{
    Opened o;
    o.t.addClassroom("101", "127.0.1.1");
    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress("127.0.1.1"), appSettings().controllerPort));
    auto nextCommand = [&]() -> QByteArray {
        for (int i = 0; i < 500; ++i) {
            while (controller.hasPendingDatagrams()) {
                const QByteArray d = controller.receiveDatagram().data();
                if (d.startsWith("QMTRDZML"))
                    return d.mid(12);
            }
            QTest::qWait(10);
        }
        return {};
    };
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    console::ClassroomConsole* c = dlg.console();
    QPushButton* call = c->systemButton(QStringLiteral("呼叫"));
    QPushButton* stop = c->systemButton(QStringLiteral("停止对讲"));
    c->OnListClick(0);
    QVERIFY(!call->isHidden() && call->isEnabled());
    QVERIFY(stop->isHidden());
    call->click();
    QCOMPARE(nextCommand(), QByteArray::fromHex("9191"));

    // The classroom ends a talk: both buttons go until the next click on a classroom.
    c->ShowTalkButtons(true);   // a talk is open
    QVERIFY(!call->isHidden() && !call->isEnabled());
    QVERIFY(!stop->isHidden() && stop->isEnabled());
    c->link().dispatchDatagram(QByteArray("SPEAK\x94"), "127.0.1.1", 1550);
    QCOMPARE(MessageBox::lastText(), QString("对方已关闭语音对讲"));
    QCOMPARE(nextCommand(), QByteArray::fromHex("9494"));   // answered with the end
    QVERIFY(call->isHidden() && stop->isHidden());

    c->OnListClick(0);
    c->ShowTalkButtons(true);
    stop->click();
    QCOMPARE(nextCommand(), QByteArray::fromHex("9494"));
    QVERIFY(!call->isHidden() && call->isEnabled());
    QVERIFY(stop->isHidden());
}

// Selecting a classroom, a talk starting and ending: every system button stays where it was
// and the window keeps its size.
void TestMainWindow::nothingMovesUnderThePointer()
{
    Opened o;
    o.t.addClassroom("101", "127.0.1.1");
    o.t.exec("update KONGZHI set Tree='一号楼'");
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.resize(1280, 680);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    console::ClassroomConsole* c = dlg.console();
    const QStringList texts{"集成写码", "教师管理", "课表管理", "用户管理", "教室管理", "全关", "全开", "退出系统"};
    auto places = [&] {
        QApplication::processEvents();
        QList<QRect> r;
        for (const QString& t : texts)
            r << QRect(c->systemButton(t)->mapTo(&dlg, QPoint()), c->systemButton(t)->size());
        r << QRect(dlg.pos(), dlg.size());
        return r;
    };
    const QList<QRect> before = places();
    c->OnListClick(0);
    o.t.exec("update KONGZHI set lianjie='90', kaiji='1', tou='1', yinmu='1', chuanglian='1', dengguang1='1', "
             "dengguang2='2', video='1', luxiang='1', tai='1', shuzi='1'");
    c->RefreshClassroomList();
    QVERIFY(c->panel()->isShown(console::ctl::ProjectorOn));
    QCOMPARE(places(), before);
    // At 1280x680 the panel's rows keep their height (it scrolls) rather than overlapping.
    QVERIFY(c->panel()->height() >= c->panel()->minimumSizeHint().height());
    c->ShowTalkButtons(true);
    QCOMPARE(places(), before);
    c->ShowTalkButtons(false);
    c->OnListClick(-1);
    QCOMPARE(places(), before);

    // A 1024-pixel screen holds the whole window, its system row uncut.
    QVERIFY(dlg.minimumSizeHint().width() <= 1024);
    QVERIFY(dlg.minimumSizeHint().height() <= 680);
}

// The list of open alarms: from its button and from the tray's menu, with every alarm
// standing; the tree marks the groups that hold one.
void TestMainWindow::openAlarmsFromWindowAndTray()
{
    Opened o;
    o.t.addClassroom("101", "127.0.1.1", kVersion10, "一号楼");
    o.t.addClassroom("201", "127.0.1.2", kVersion10, "二号楼");
    o.t.addClassroom("301", "127.0.1.3", kVersion10, "三号楼");
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    console::ClassroomConsole* c = dlg.console();
    // The tree filters on the second building; alarms elsewhere are still marked and listed.
    QTreeWidgetItem* root = c->groupTree()->topLevelItem(0);
    c->OnTreeClick(root->child(1));
    c->link().EvaluateAlarm(0x32, "127.0.1.1", link::Generation::V10);
    c->link().EvaluateAlarm(0x00, "127.0.1.3", link::Generation::V10);
    QCOMPARE(c->alarmListButton()->text(), QString("当前报警(2)"));
    QStringList marked;
    for (int g = 0; g < root->childCount(); ++g)
        if (!root->child(g)->icon(0).isNull())
            marked << root->child(g)->text(0);
    QCOMPARE(marked, (QStringList{"一号楼", "三号楼"}));
    QCOMPARE(root->child(0)->text(0), QString("一号楼"));   // the text, which the filter uses, stays
    QVERIFY(!root->child(0)->child(0)->icon(0).isNull());   // and the classroom's node
    QVERIFY(root->child(1)->child(0)->icon(0).isNull());

    c->alarmListButton()->click();
    console::COpenAlarmsDlg* list = c->openAlarmsDialog();
    QVERIFY(list && list->isVisible() && !list->isModal());
    QAbstractItemModel* m = list->view()->model();
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->index(0, 0).data().toString(), QString("301"));   // newest first
    QCOMPARE(m->index(0, 3).data().toString(), QString("投影仪被异常断开"));
    QCOMPARE(m->index(1, 0).data().toString(), QString("101"));
    QCOMPARE(m->index(1, 3).data().toString(), QString("教室门被异常打开"));
    QVERIFY(!m->index(1, 4).data().toString().isEmpty());

    // Double-click: the classroom is selected, the filter opened to show it.
    emit list->view()->doubleClicked(m->index(1, 0));
    QCOMPARE(c->selectedControllerIp(), QString("127.0.1.1"));

    // Cleared by its controller: off the list and the tree.
    c->link().EvaluateAlarm(0x01, "127.0.1.3", link::Generation::V10);
    QCOMPARE(m->rowCount(), 1);
    QVERIFY(c->groupTree()->topLevelItem(0)->child(2)->icon(0).isNull());
    QVERIFY(c->groupTree()->topLevelItem(0)->child(2)->child(0)->icon(0).isNull());
    QVERIFY(!c->groupTree()->topLevelItem(0)->child(0)->child(0)->icon(0).isNull());
    list->close();

    // From the tray.
    dlg.MinimizeToTray();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QVERIFY(dlg.trayMenu());
        QStringList items;
        for (QAction* a : dlg.trayMenu()->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{"显示主窗口", "当前报警"}));
        dlg.trayMenu()->actions().at(1)->trigger();
        QVERIFY(c->openAlarmsDialog() && c->openAlarmsDialog()->isVisible());
    }
}

// Qt's standard texts (buttons, file dialogs) come in Chinese.
void TestMainWindow::qtTextsInChinese()
{
    QVERIFY(!installQtTranslations(*qApp, QDir::tempPath() + "/no-such-folder"));
    QVERIFY(installQtTranslations(*qApp));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("取消"));
    QMessageBox box(QMessageBox::Warning, QString(), "x", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("取消"));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("确定"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("查找范围："));
}

// Notices that do not wait (alarms among them) stay above later windows and open set off
// from the one before, so none hides another.
void TestMainWindow::noticeBoxesDoNotHideOneAnother()
{
    MessageBox::setAutoAnswer(false);
    QWidget main;
    main.resize(800, 600);
    main.show();
    UiNotices::instance().setParent(&main);
    UiNotices::instance().show(Notices::Kind::Warning, "101教室门被异常打开!", QString(), {});
    UiNotices::instance().show(Notices::Kind::Warning, "201教室门被异常打开!", QString(), {});
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            boxes << b;
    QCOMPARE(boxes.size(), 2);
    std::sort(boxes.begin(), boxes.end(), [](QMessageBox* a, QMessageBox* b) { return a->text() < b->text(); });
    QCOMPARE(boxes[1]->pos() - boxes[0]->pos(), QPoint(UiNotices::kCascadeStep, UiNotices::kCascadeStep));
    for (QMessageBox* b : boxes) {
        QVERIFY(b->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        b->close();
    }
    UiNotices::instance().setParent(nullptr);
    MessageBox::setAutoAnswer(true);
    QTRY_COMPARE(MessageBox::openCount(), 0);
}

// A click on a column title sorts by it, a second the other way, a third goes back to the
// order by controller address; the selected classroom stays selected.
void TestMainWindow::listSortsByColumnTitle()
{
    Opened o;
    o.t.addClassroom("乙", "127.0.1.1");
    o.t.addClassroom("丙10", "127.0.1.2");
    o.t.addClassroom("丙9", "127.0.1.3");
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    console::ClassroomConsole* c = dlg.console();
    auto names = [&] {
        QStringList n;
        for (int r = 0; r < c->model()->rowCount(); ++r)
            n << c->model()->index(r, 1).data().toString();
        return n;
    };
    c->OnListClick(1);   // 丙10
    emit c->listView()->horizontalHeader()->sectionClicked(1);
    QCOMPARE(names(), (QStringList{"丙9", "丙10", "乙"}));   // pinyin order, numbers by value
    QCOMPARE(c->selectedControllerIp(), QString("127.0.1.2"));
    QCOMPARE(c->selectedRow(), 1);
    emit c->listView()->horizontalHeader()->sectionClicked(1);
    QCOMPARE(names(), (QStringList{"乙", "丙10", "丙9"}));
    c->RefreshChangedRows();   // the ticks keep the order
    QCOMPARE(names(), (QStringList{"乙", "丙10", "丙9"}));
    emit c->listView()->horizontalHeader()->sectionClicked(1);
    QCOMPARE(names(), (QStringList{"乙", "丙10", "丙9"}));   // by address again
    QCOMPARE(c->sortColumn(), -1);
    emit c->listView()->horizontalHeader()->sectionClicked(2);
    QCOMPARE(c->model()->index(0, 2).data().toString(), QString("127.0.1.1"));
    QCOMPARE(c->selectedRow(), 1);
}

// Scrolled to its right-hand columns, the list still says which classroom each row is:
// "连接" and "教室名" stay in view, and a click on a name selects its classroom.
void TestMainWindow::namesStayInViewWhenScrolledRight()
{
    Opened o;
    o.t.addClassroom("101", "127.0.1.1");
    o.t.addClassroom("102", "127.0.1.2");
    CMainConsoleDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.resize(1024, 680);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    console::ClassroomConsole* c = dlg.console();
    QTableView* list = c->listView();
    QScrollBar* bar = list->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);   // the columns do not all fit
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QVERIFY(list->columnViewportPosition(1) < 0);   // the list's own name column is scrolled away
    auto* names = list->findChild<QTableView*>("frozenColumns");
    QVERIFY(names && names->isVisible());
    const QRect cell = names->visualRect(c->model()->index(1, 1));
    QVERIFY(names->viewport()->rect().contains(cell));
    QCOMPARE(names->indexAt(cell.center()).data().toString(), QString("102"));
    QVERIFY(QRect(names->mapTo(list, QPoint()), names->size()).intersects(list->viewport()->geometry()));
    QTest::mouseClick(names->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(c->selectedName(), QString("102"));
    QCOMPARE(bar->value(), bar->maximum());   // selecting does not scroll the list back
    QVERIFY(list->selectionModel()->isRowSelected(1, {}));
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
