// The teacher roster: the list dialog with its selection, sorting and confirmed deletes,
// and the card dialog in add and modify mode, with a desk card reader on a pty.

#include "PtyPair.h"
#include "ui/MessageBox.h"
#include "cards/TeacherDlgs.h"
#include "support/TestDatabase.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QtTest>

using namespace torvel;
using namespace torvel::cards;
using namespace torvel::test;

namespace {
// A path that does not exist, given to CTeacherCardDlg as its reader port so that no reader opens.
// swipeOnTheDeskReader shows that the dialog then reports readerOpen() false and asks for the
// number to be typed.
const QString kNoPort = QStringLiteral("/nonexistent/ttyCard");

// Each test builds its own Roster: a fresh TestDatabase with four ka_tab rows and two ka_manage
// rows, so every slot starts from the same data whatever ran before.
struct Roster {
    TestDatabase db;
    Roster()
    {
        // The history is cleared first because several tests compare MessageBox::lastText() or the
        // size of the history, and those must hold only this test's boxes.
        MessageBox::clearHistory();
        // Two cards share the name 张三. deletesAsk relies on this: deleting the row of one card
        // removes both.
        db.exec("insert into ka_tab (kahao, name, beizhu) values ('0000000001', '张三', '一号卡')");
        db.exec("insert into ka_tab (kahao, name, beizhu) values ('0000000002', '张三', '二号卡')");
        // As text, '0000000010' sorts after '0000000003' only because the numbers are zero-padded
        // to ten digits. The lower-case 'alice' checks that the name sort ignores case.
        db.exec("insert into ka_tab (kahao, name, beizhu) values ('0000000010', 'alice', '')");
        db.exec("insert into ka_tab (kahao, name, beizhu) values ('0000000003', 'Bob', '')");
        // Assignment rows exist for 0000000001 (whose teacher has a second card) and for
        // 0000000003 (Bob). These are the rows the delete and number-change tests look for
        // afterwards.
        db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000001', 'R1', '127.0.1.1', '3', '1')");
        db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000003', 'R1', '127.0.1.1', '3', '1')");
    }
    // Finds a row by the card number in column 1, not by position, because header clicks reorder
    // the list. Returns -1 when no row holds that number.
    int rowOf(CTeacherListDlg& dlg, const QString& card)
    {
        for (int i = 0; i < dlg.roster()->topLevelItemCount(); ++i)
            if (dlg.roster()->topLevelItem(i)->text(1) == card)
                return i;
        return -1;
    }
    // Joins column c of every row, in display order, with commas, so that a whole ordering can be
    // checked with one QCOMPARE.
    QString column(CTeacherListDlg& dlg, int c)
    {
        QStringList out;
        for (int i = 0; i < dlg.roster()->topLevelItemCount(); ++i)
            out << dlg.roster()->topLevelItem(i)->text(c);
        return out.join(',');
    }
};
} // namespace

class TestTeacherRoster : public QObject {
    Q_OBJECT
private slots:
    void listAndSorting();
    void modifyLoadsTheSelectedCard();
    void changingTheCardNumberUpdatesThatRow();
    void addingCards();
    void refusedEntriesKeepTheDialogOpen_data();
    void refusedEntriesKeepTheDialogOpen();
    void deletesAsk();
    void swipeOnTheDeskReader();
    void rowsWithoutChineseKeepTheirHeight();
};

// Checks the title, then the row count, then the sort order of both columns after header clicks,
// then that modifying without a selection only shows a message.
void TestTeacherRoster::listAndSorting()
{
    Roster r;
    CTeacherListDlg dlg;
    QCOMPARE(dlg.windowTitle(), QString("教师管理"));
    QCOMPARE(dlg.roster()->topLevelItemCount(), 4);
    // The first click on the card column sorts ascending. The zero-padded text orders like the
    // numbers, so 0000000010 comes last.
    dlg.OnHeaderClick(1);
    QCOMPARE(r.column(dlg, 1), QString("0000000001,0000000002,0000000003,0000000010"));
    // A second click on the same column reverses the order.
    dlg.OnHeaderClick(1);
    QCOMPARE(r.column(dlg, 1), QString("0000000010,0000000003,0000000002,0000000001"));
    dlg.OnHeaderClick(0);   // another column: ascending, without regard to case
    // left(9) keeps just "alice,Bob", the Latin names, which sort before the Chinese ones.
    QCOMPARE(r.column(dlg, 0).left(9), QString("alice,Bob"));
    // Chinese names in the national encoding's order, by pinyin (not by code point).
    int card = 100;
    // Card numbers are formatted with width 10, base 10 and '0' fill, so 100 becomes "0000000100";
    // the counter then gives 101 and 102 to the next two names.
    for (const char* name : {"王五", "阿明", "李四"})
        r.db.exec("insert into ka_tab (kahao, name) values (?, ?)", {QStringLiteral("%1").arg(card++, 10, 10, QLatin1Char('0')), QString::fromUtf8(name)});
    // A new dialog is needed to read the rows inserted after dlg was built. With no header click,
    // it lists by name, as the expected string shows.
    CTeacherListDlg fresh;
    QCOMPARE(r.column(fresh, 0), QString("alice,Bob,阿明,李四,王五,张三,张三"));
    // No row was ever selected in dlg, so OnModify opens no card dialog and only shows its
    // message.
    dlg.OnModify();
    QCOMPARE(MessageBox::lastText(), QString("未选择需要修改的教师信息"));
}

void TestTeacherRoster::modifyLoadsTheSelectedCard()
{
    Roster r;
    CTeacherListDlg dlg;
    // The teacher's second card is selected, so the test can check that only that row's note
    // changes.
    dlg.selectRow(r.rowOf(dlg, "0000000002"));   // the teacher's second card
    QString loaded, handedOver;
    // The runner replaces showing the card dialog. It receives the dialog OnModify built and runs
    // inside OnModify, so the captured strings are filled before the QCOMPAREs below.
    dlg.setCardDialogRunner([&](CTeacherCardDlg& card) {
        QVERIFY(!card.addMode());
        loaded = card.teacherEdit()->text() + "/" + card.cardEdit()->text() + "/" + card.noteEdit()->text();
        // The teacher's name is read from GaiName while the card dialog is open. After the modify,
        // GaiName is empty again (last check below).
        handedOver = r.db.value("select name from GaiName");
        card.noteEdit()->setText("改过");
        card.OnSave();
        QCOMPARE(card.result(), int(QDialog::Accepted));
    });
    dlg.OnModify();
    QCOMPARE(loaded, QString("张三/0000000002/二号卡"));
    QCOMPARE(handedOver, QString("张三"));
    // Only the selected card's beizhu changes. The next line shows the same teacher's other card
    // keeps its own note.
    QCOMPARE(r.db.value("select beizhu from ka_tab where kahao='0000000002'"), QString("改过"));
    QCOMPARE(r.db.value("select beizhu from ka_tab where kahao='0000000001'"), QString("一号卡"));
    // A modify changes the row in place: no ka_tab or ka_manage row is added.
    QCOMPARE(r.db.count("ka_tab"), 4);
    QCOMPARE(r.db.count("ka_manage"), 2);
    // After the modify, the list's selection is reset to kNoRow.
    QCOMPARE(dlg.selectedRow(), int(CTeacherListDlg::kNoRow));
    QCOMPARE(r.db.count("GaiName"), 0);
}

void TestTeacherRoster::changingTheCardNumberUpdatesThatRow()
{
    Roster r;
    {
        // Passing an existing card number opens the dialog in modify mode for that row. The inner
        // scope closes this dialog before the database is checked.
        CTeacherCardDlg card("0000000002", nullptr, kNoPort);
        card.cardEdit()->setText("0000000020");
        card.OnSave();
        QCOMPARE(card.result(), int(QDialog::Accepted));
    }
    // The count stays at 4 because the row was renumbered, not copied. Its note moves with it, and
    // the old number is gone.
    QCOMPARE(r.db.count("ka_tab"), 4);
    QCOMPARE(r.db.value("select beizhu from ka_tab where kahao='0000000020'"), QString("二号卡"));
    QCOMPARE(r.db.value("select count(*) from ka_tab where kahao='0000000002'"), QString("0"));
    // A number that belongs to another row is refused.
    CTeacherCardDlg card("0000000020", nullptr, kNoPort);
    // 0000000003 already belongs to Bob's row, so the save is refused and the message names the
    // number.
    card.cardEdit()->setText("0000000003");
    card.OnSave();
    QVERIFY(card.result() != QDialog::Accepted);
    QVERIFY(MessageBox::lastText().contains("0000000003"));
    QCOMPARE(r.db.value("select name from ka_tab where kahao='0000000003'"), QString("Bob"));
    // A card assigned to classrooms keeps its assignments under its new number.
    CTeacherCardDlg first("0000000001", nullptr, kNoPort);
    // 0000000001 has a ka_manage row. The checks below show its cardid follows the new number,
    // with RoomIP kept and no row left under the old number.
    first.cardEdit()->setText("0000000011");
    first.OnSave();
    QCOMPARE(first.result(), int(QDialog::Accepted));
    QCOMPARE(r.db.value("select RoomIP from ka_manage where cardid='0000000011'"), QString("127.0.1.1"));
    QCOMPARE(r.db.value("select count(*) from ka_manage where cardid='0000000001'"), QString("0"));
}

void TestTeacherRoster::addingCards()
{
    Roster r;
    {
        // An empty card number opens the dialog in add mode with an empty card field.
        CTeacherCardDlg card(QString(), nullptr, kNoPort);
        QVERIFY(card.addMode());
        QCOMPARE(card.cardEdit()->text(), QString());
        card.teacherEdit()->setText("李四");
        // 4294967295 is the largest accepted number. One more, 4294967296, is refused in
        // refusedEntriesKeepTheDialogOpen.
        card.cardEdit()->setText("4294967295");
        card.OnSave();
        QCOMPARE(card.result(), int(QDialog::Accepted));
    }
    QCOMPARE(r.db.value("select name from ka_tab where kahao='4294967295'"), QString("李四"));
    // A new card also gets exactly one ka_manage row, with an empty RoomIP, memo '3' and MState
    // '1'.
    QCOMPARE(r.db.value("select count(*) from ka_manage where cardid='4294967295' and RoomIP='' and memo='3' and MState='1'"),
             QString("1"));
    // Adding a card that exists updates its row; no second register or assignment row.
    for (const char* card : {"4294967295", "0000000001"}) {
        CTeacherCardDlg dlg(QString(), nullptr, kNoPort);
        dlg.teacherEdit()->setText("王五");
        dlg.cardEdit()->setText(card);
        dlg.OnSave();
        QCOMPARE(r.db.value("select count(*) from ka_tab where kahao=?", {card}), QString("1"));
        QCOMPARE(r.db.value("select count(*) from ka_manage where cardid=?", {card}), QString("1"));
        QCOMPARE(r.db.value("select name from ka_tab where kahao=?", {card}), QString("王五"));
    }
}

void TestTeacherRoster::refusedEntriesKeepTheDialogOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("message");
    // Each row gives a name, a card number and the exact message expected: an empty name; a number
    // one digit short; and a ten-digit number one above 4294967295.
    QTest::newRow("empty name") << "" << "0000000099" << "教师名不能为空";
    QTest::newRow("nine digits") << "赵六" << "000000099" << "卡号'000000099'无效：卡号必须是十位数字，且不大于4294967295！";
    QTest::newRow("above 32 bits") << "赵六" << "4294967296" << "卡号'4294967296'无效：卡号必须是十位数字，且不大于4294967295！";
}

void TestTeacherRoster::refusedEntriesKeepTheDialogOpen()
{
    QFETCH(QString, name);
    QFETCH(QString, card);
    QFETCH(QString, message);
    Roster r;
    CTeacherCardDlg dlg(QString(), nullptr, kNoPort);
    // The dialog is shown so that isVisible() can tell a refused save, where the dialog stays
    // open, from an accepted one.
    dlg.show();
    dlg.teacherEdit()->setText(name);
    dlg.cardEdit()->setText(card);
    dlg.OnSave();
    QCOMPARE(MessageBox::lastText(), message);
    QVERIFY(dlg.isVisible());
    // A refused entry writes nothing: ka_tab still holds the Roster's four rows.
    QCOMPARE(r.db.count("ka_tab"), 4);
    // Names beyond 12 bytes cannot be typed.
    dlg.teacherEdit()->clear();
    // Six characters are accepted and the seventh insert is dropped, so each of these characters
    // counts as two bytes against the 12.
    dlg.teacherEdit()->insert("一二三四五六");
    dlg.teacherEdit()->insert("七");
    QCOMPARE(dlg.teacherEdit()->text(), QString::fromUtf8("一二三四五六"));
}

void TestTeacherRoster::deletesAsk()
{
    Roster r;
    CTeacherListDlg dlg;
    dlg.OnDelete();   // nothing selected: nothing asked, nothing deleted
    QVERIFY(MessageBox::history().isEmpty());
    // rowOf is called again before each delete, because any earlier change can move rows.
    dlg.selectRow(r.rowOf(dlg, "0000000001"));
    // setNextAnswer scripts the reply to the next confirmation box, so no real dialog waits for
    // input.
    MessageBox::setNextAnswer(QMessageBox::No);
    dlg.OnDelete();
    QCOMPARE(r.db.count("ka_tab"), 4);
    dlg.selectRow(r.rowOf(dlg, "0000000001"));
    MessageBox::setNextAnswer(QMessageBox::Yes);
    dlg.OnDelete();
    QCOMPARE(r.db.count("ka_tab"), 2);   // both of 张三's cards
    QCOMPARE(r.db.value("select count(*) from ka_manage where cardid='0000000001'"), QString("0"));
    // Bob's assignment stays; only the rows for the deleted teacher's cards go.
    QCOMPARE(r.db.value("select count(*) from ka_manage where cardid='0000000003'"), QString("1"));
    // The list is redrawn after a delete: two rows are left.
    QCOMPARE(dlg.roster()->topLevelItemCount(), 2);
    MessageBox::setNextAnswer(QMessageBox::No);
    dlg.OnDeleteAll();
    QCOMPARE(r.db.count("ka_tab"), 2);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    dlg.OnDeleteAll();
    QCOMPARE(r.db.count("ka_tab"), 0);
    QCOMPARE(dlg.roster()->topLevelItemCount(), 0);
    // Four boxes were shown: two delete confirmations and two delete-all confirmations. The first
    // OnDelete, with nothing selected, asked nothing.
    QCOMPARE(MessageBox::history().size(), 4);
}

void TestTeacherRoster::swipeOnTheDeskReader()
{
    Roster r;
    // The dialog opens pty.consolePort() as its reader, and pty.write() feeds bytes to the other
    // end as if a card were swiped.
    PtyPair pty;
    QVERIFY(pty.ok());
    CTeacherCardDlg dlg(QString(), nullptr, pty.consolePort());
    QVERIFY(dlg.readerOpen());
    dlg.teacherEdit()->setText("周七");
    // One frame is split over two writes with a 30 ms pause. The card field shows all ten digits
    // only once both halves have come, so the reader has to keep a partial frame until it is
    // complete.
    pty.write(QByteArray("\x3C\x0B", 2) + "00072");
    QTest::qWait(30);
    pty.write(QByteArray("83950"));
    // QTRY_COMPARE polls, because the bytes arrive through the event loop and not during write().
    QTRY_COMPARE(dlg.cardEdit()->text(), QString("0007283950"));
    pty.write(QByteArray("\x0B\x3C", 2) + "1111111111");   // not a frame: ignored
    QTest::qWait(50);
    QCOMPARE(dlg.cardEdit()->text(), QString("0007283950"));
    // A swipe fills only the card field; the typed name is kept.
    QCOMPARE(dlg.teacherEdit()->text(), QString("周七"));
    dlg.OnSave();
    QCOMPARE(r.db.value("select name from ka_tab where kahao='0007283950'"), QString("周七"));

    // Without a reader the number is typed.
    CTeacherCardDlg typed(QString(), nullptr, kNoPort);
    QVERIFY(!typed.readerOpen());
    // With no reader, the label asks for the number to be typed by hand, and the card field stays
    // enabled.
    QVERIFY(typed.readerLabel()->text().contains("请手工输入卡号"));
    QVERIFY(typed.cardEdit()->isEnabled());
}

// A card without a teacher's name (or a name in Latin letters) is drawn as high as the
// rows with Chinese text, in the roster and in the card dialog's list alike.
void TestTeacherRoster::rowsWithoutChineseKeepTheirHeight()
{
    Roster r;
    // A card with an empty name and an empty note: the row that has no Chinese text at all.
    r.db.exec("insert into ka_tab (kahao, name, beizhu) values ('0000000020', '', '')");
    CTeacherListDlg dlg;
    dlg.show();
    // The test waits until the window is exposed, so visualItemRect returns laid-out sizes and not
    // zero heights.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The heights are collected in a set: one distinct value means every row is drawn equally
    // high.
    QSet<int> heights;
    for (int i = 0; i < dlg.roster()->topLevelItemCount(); ++i)
        heights.insert(dlg.roster()->visualItemRect(dlg.roster()->topLevelItem(i)).height());
    QCOMPARE(heights.size(), 1);
    // That height must be at least the bounding height of Chinese text in the list's font, so the
    // rows with Chinese names are not squeezed.
    QVERIFY(*heights.begin() >= QFontMetrics(dlg.roster()->font()).boundingRect("张三").height());
}

QTEST_MAIN(TestTeacherRoster)
#include "test_teacher_roster.moc"
