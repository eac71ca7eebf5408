// The main window's entries for cards: the list menu's "卡号管理" and "导出刷卡记录".

#include "ui/MessageBox.h"
#include "cards/CardReaderDlg.h"
#include "cards/SwipeExport.h"
#include "cards/CardLaunchers.h"
#include "cards/SwipeExportDlg.h"
#include "cards/Workbook.h"
#include "console/ClassroomConsole.h"
#include "support/TestDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QtTest>

using namespace torvel;
using namespace torvel::console;
using namespace torvel::test;

namespace {
// The console over a database holding classroom 101 and its swipes at the given times.
struct SwipingClassroom {
    TestDatabase db;
    std::unique_ptr<ClassroomConsole> console;
    explicit SwipingClassroom(std::initializer_list<const char*> swipes)
    {
        AppSettings s = appSettings();
        s.bindAddress = QStringLiteral("127.0.0.1");
        s.controllerPort = freeUdpPort();
        setAppSettings(s);
        db.addClassroom("101", "127.0.1.1");
        for (const char* at : swipes)
            db.exec("insert into shuaka (kahao, opentime, room) values ('0000000258', ?, '127.0.1.1')", {QString(at)});
        console = std::make_unique<ClassroomConsole>();
        console->link().open();
        console->start(false);
        MessageBox::clearHistory();
    }
};
} // namespace

class TestCardConsole : public QObject {
    Q_OBJECT
private slots:
    void listMenuEntries();
    void swipeExportChoosesFileAndDays();
};

void TestCardConsole::listMenuEntries()
{
    SwipingClassroom f({"2015-03-09 08:05:03"});
    TestDatabase& db = f.db;
    ClassroomConsole& console = *f.console;
    QVERIFY(console.link().isOpen());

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

    // The export asks where and which days (the default file, every day), runs in the
    // background and names the file it wrote.
    QString offered;
    cards::CSwipeExportDlg::setRunner([&](cards::CSwipeExportDlg& dlg) {
        offered = dlg.pathEdit()->text();
        dlg.OnExport();
        return dlg.result();
    });
    console.OnListMenuCommand(menu::ExportSwipes);
    QCOMPARE(offered, QDir::toNativeSeparators(cards::swipeExportPath()));
    QTRY_COMPARE(MessageBox::lastText(), "数据已经导出!\n" + QDir::toNativeSeparators(cards::swipeExportPath()));
    QCOMPARE(cards::readWorkbook(cards::swipeExportPath(), "demo")->rows.size(), 2);
    // Once it exists the workbook is not replaced without asking: "No" keeps it.
    db.exec("delete from shuaka");
    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::No);
    console.OnListMenuCommand(menu::ExportSwipes);
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY(MessageBox::lastText().endsWith("已存在，是否覆盖？"));
    QCOMPARE(cards::readWorkbook(cards::swipeExportPath(), "demo")->rows.size(), 2);
    // "Yes" replaces it; a classroom without swipes is said to have none.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    console.OnListMenuCommand(menu::ExportSwipes);
    QTRY_VERIFY(MessageBox::lastText().startsWith("数据已经导出!"));
    QVERIFY(MessageBox::lastText().endsWith(cards::kSwipeExportNoRows));
    QCOMPARE(cards::readWorkbook(cards::swipeExportPath(), "demo")->rows.size(), 1);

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
    cards::CSwipeExportDlg::setRunner({});
}

// The operator names the file and narrows the export to some days; a range backwards or
// no file is refused in the dialog, which stays open.
void TestCardConsole::swipeExportChoosesFileAndDays()
{
    SwipingClassroom f({"2015-03-08 23:59:59", "2015-03-09 08:05:03", "2015-03-10 00:00:00", "2015-03-11 07:00:00"});
    TestDatabase& db = f.db;
    ClassroomConsole& console = *f.console;
    delete console.OnListRightClick(0);
    MessageBox::clearHistory();

    const QString chosen = db.dir() + "/导出/三月";   // no suffix, in a folder not made yet
    QStringList refusals;
    bool stayedOpen = false;
    cards::CSwipeExportDlg::setRunner([&](cards::CSwipeExportDlg& dlg) {
        dlg.pathEdit()->setText("  ");
        dlg.OnExport();
        dlg.pathEdit()->setText(chosen);
        dlg.allDaysBox()->setChecked(false);
        dlg.fromEdit()->setDate(QDate(2015, 3, 10));
        dlg.toEdit()->setDate(QDate(2015, 3, 9));
        dlg.OnExport();
        refusals = MessageBox::history();
        stayedOpen = dlg.result() != QDialog::Accepted;
        dlg.fromEdit()->setDate(QDate(2015, 3, 9));
        dlg.toEdit()->setDate(QDate(2015, 3, 10));
        dlg.OnExport();
        return dlg.result();
    });
    console.OnListMenuCommand(menu::ExportSwipes);
    QCOMPARE(refusals, (QStringList{"请选择导出的文件", "起始日期晚于截止日期"}));
    QVERIFY(stayedOpen);
    QTRY_VERIFY(MessageBox::lastText().startsWith("数据已经导出!"));
    QVERIFY(MessageBox::lastText().contains(QDir::toNativeSeparators(chosen + ".xlsx")));
    QVERIFY(!QFile::exists(cards::swipeExportPath()));
    const auto sheet = cards::readWorkbook(chosen + ".xlsx", "demo");
    QVERIFY(sheet);
    QStringList times;
    for (qsizetype r = 1; r < sheet->rows.size(); ++r)
        times << sheet->rows[r].value(3).text;
    QCOMPARE(times, (QStringList{"2015-03-09 08:05:03", "2015-03-10 00:00:00"}));

    // Cancelled: nothing is written.
    MessageBox::clearHistory();
    cards::CSwipeExportDlg::setRunner([](cards::CSwipeExportDlg& dlg) { dlg.reject(); return dlg.result(); });
    QVERIFY(!cards::ExportSwipeRecordsOf(&console, "127.0.1.1", "101"));
    QVERIFY(MessageBox::history().isEmpty());
    cards::CSwipeExportDlg::setRunner({});
}

QTEST_MAIN(TestCardConsole)
#include "test_card_console.moc"
