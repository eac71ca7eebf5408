// The main window's entries for cards: the list menu's "卡号管理" and "导出刷卡记录".

#include "ui/MessageBox.h"
#include "cards/CardReaderDlg.h"
#include "cards/SwipeExport.h"
#include "cards/Workbook.h"
#include "console/ClassroomConsole.h"
#include "support/TestDatabase.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QtTest>

using namespace torvel;
using namespace torvel::console;
using namespace torvel::test;

class TestCardConsole : public QObject {
    Q_OBJECT
private slots:
    void listMenuEntries();
};

void TestCardConsole::listMenuEntries()
{
    TestDatabase db;
    AppSettings s = appSettings();
    s.bindAddress = QStringLiteral("127.0.0.1");
    s.controllerPort = freeUdpPort();
    setAppSettings(s);
    db.addClassroom("101", "127.0.1.1");
    db.exec("insert into shuaka (kahao, opentime, room) values ('0000000258', '2015-03-09 08:05:03', '127.0.1.1')");
    ClassroomConsole console;
    QVERIFY(console.link().open());
    console.start(false);
    MessageBox::clearHistory();

    // Nothing selected yet: the export is refused and writes nothing.
    console.OnListMenuCommand(menu::ExportSwipes);
    QCOMPARE(MessageBox::lastText(), cards::kSwipeExportNoClassroom);
    QVERIFY(!QFile::exists(cards::swipeExportPath()));

    std::unique_ptr<QMenu> m(console.OnListRightClick(console.model()->rowOf("127.0.1.1")));
    QStringList texts;
    for (QAction* a : m->actions())
        texts << a->text();
    QVERIFY(texts.indexOf("卡号管理") >= 0 && texts.indexOf("卡号管理") < texts.indexOf("导出刷卡记录"));
    // The swipe export closes the classic entries; only our own follow, after a separator.
    QVERIFY(m->actions().at(texts.indexOf("导出刷卡记录") + 1)->isSeparator());

    console.OnListMenuCommand(menu::ExportSwipes);
    QCOMPARE(MessageBox::lastText(), QString("数据已经导出!"));
    QCOMPARE(cards::readWorkbook(cards::swipeExportPath(), "demo")->rows.size(), 2);

    // The card dialog opens for the selected classroom on the console's own socket.
    QString label;
    bool socketOpen = false;
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<cards::CCardReaderDlg*>(QApplication::activeModalWidget())) {
            label = dlg->currentLabel()->text();
            socketOpen = console.link().isOpen();
            dlg->reject();
        }
    });
    console.OnListMenuCommand(menu::CardManagement);
    QCOMPARE(label, QString("当前教室为：101, IP地址为：127.0.1.1"));
    QVERIFY(socketOpen);
    QVERIFY(console.link().isOpen());
}

QTEST_MAIN(TestCardConsole)
#include "test_card_console.moc"
