// The projector model library through its dialog, on the SQLite stores TR.db and data.db.

#include "ui/MessageBox.h"
#include "data/Stores.h"
#include "projector/ModelDialogs.h"
#include "projector/ProjectorCodeDlg.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QtTest>

using namespace torvel;
using namespace torvel::projector;

// Lets ProjectorModel serve as a QTest data column in saveValidation_data.
Q_DECLARE_METATYPE(torvel::projector::ProjectorModel)

namespace {
// The VGA code is the fourth field and may be varied. The other three codes are fixed valid hex.
ProjectorModel model(const QString& name, const QString& vga = QStringLiteral("0A1B"))
{
    return {name, QStringLiteral("9600"), QStringLiteral("无"), vga, QStringLiteral("1122"), QStringLiteral("3344"),
            QStringLiteral("5566")};
}

// Both stores in the run's data directory, the application store open as at start-up.
struct Stores {
    test::TestDatabase db;
    QString trPath, dataPath;
    // Prepares both store files in the test directory and then opens the application store from
    // it. Clearing the MessageBox history leaves later history checks seeing only this test's
    // messages.
    Stores()
    {
        trPath = QDir(db.dir()).filePath(QLatin1String(kApplicationStoreFile));
        dataPath = QDir(db.dir()).filePath(QLatin1String(kModelLibraryFile));
        createStoreFile(trPath);
        createStoreFile(dataPath);
        openApplicationStore(db.dir());
        MessageBox::clearHistory();
    }
    // Pairs with openApplicationStore in the constructor, so the next test opens its own
    // directory.
    ~Stores() { closeApplicationStore(); }
    // Writes straight to a store through a separate connection, bypassing the dialog. Values are
    // bound in modelField column order. The inner block ends the database handle and query before
    // removeDatabase, because that call needs the connection no longer in use.
    void add(const QString& path, const ProjectorModel& m)
    {
        const QString conn = QStringLiteral("fixture-add");
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            d.setDatabaseName(path);
            d.open();
            QSqlQuery q(d);
            q.prepare(QStringLiteral("INSERT INTO DATA VALUES (?, ?, ?, ?, ?, ?, ?)"));
            for (int c = 0; c < kModelColumnCount; ++c)
                q.addBindValue(modelField(m, c));
            q.exec();
            d.close();
        }
        QSqlDatabase::removeDatabase(conn);
    }
    // Counts rows whose name matches exactly, since SQLite compares text case-sensitively by
    // default, and returns -1 if the query fails.
    int rowsIn(const QString& path, const QString& name)
    {
        const QString conn = QStringLiteral("fixture-count");
        int n = -1;
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            d.setDatabaseName(path);
            d.open();
            QSqlQuery q(d);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM DATA WHERE [投影机型号] = ?"));
            q.addBindValue(name);
            if (q.exec() && q.next())
                n = q.value(0).toInt();
            d.close();
        }
        QSqlDatabase::removeDatabase(conn);
        return n;
    }
};

// An opened dialog with no serial port in the way.
struct Dialog {
    std::unique_ptr<CProjectorCodeDlg> dlg;
    // Emptying the saved serial port list before construction keeps the dialog from opening a
    // port. OnInitDialog is called directly to fill the list as opening the dialog would.
    Dialog()
    {
        AppSettings s = appSettings();
        s.serialPorts.clear();
        setAppSettings(s);
        dlg = std::make_unique<CProjectorCodeDlg>();
        dlg->OnInitDialog();
    }
    CProjectorCodeDlg* operator->() { return dlg.get(); }
    void fill(const ProjectorModel& m) { dlg->setFields(m); }
};
} // namespace

class TestModelLibrary : public QObject {
    Q_OBJECT
private slots:
    void openingListsTheModelStore();
    void emptyStoreSaysSoOnce();
    void missingStoreKeepsDialogOpen();
    void saveValidation_data();
    void saveValidation();
    void duplicatesAreRefusedInEitherStore();
    void secondSaveAfterAddAddsAnother();
    void modifyUnderNewNameReplacesRowAtTop();
    void modifyToAnExistingNameIsRefused();
    void deleteAsksFirstAndTracksTheRow();
    void searchFindsBothStoresAndCases();
    void searchEscapesWildcards();
    void cancelInFindSearchesNothing();
    void showModelFromEitherStore();
    void asciiConversion();
    void readOnlyStoreRefusesEdits();
};

void TestModelLibrary::openingListsTheModelStore()
{
    Stores s;
    s.add(s.dataPath, model("B-2"));
    s.add(s.dataPath, model("A-1"));
    s.add(s.trPath, model("TR-ONLY"));
    Dialog d;
    // Only data.db rows are listed, and A-1 comes before B-2 although B-2 was inserted first. The
    // TR.db model appears only through a search.
    QCOMPARE(d->listedNames(), (QStringList{"A-1", "B-2"}));
    QCOMPARE(d->modelList()->columnCount(), 7);
    QCOMPARE(d->modelList()->headerItem()->text(6), QStringLiteral("POWER OFF"));
    QVERIFY(d->nameEdit()->isReadOnly());
    QVERIFY(!d->baudBox()->isEnabled());
    QCOMPARE(d->controllerModel(), ControllerModel::T410_2010);
    // Row 1 is B-2, and clicking it loads all seven fields.
    d->OnListClick(1);
    QCOMPARE(d->fields(), model("B-2"));
    QVERIFY(MessageBox::history().isEmpty());
}

void TestModelLibrary::emptyStoreSaysSoOnce()
{
    Stores s;
    Dialog d;
    // Said beside the list, without a box; gone with the first model added.
    QCOMPARE(MessageBox::history(), QStringList{});
    QVERIFY(!d->listNote()->isHidden());
    QCOMPARE(d->listNote()->text(), QString("表内数据为空"));
    QCOMPARE(d->modelList()->topLevelItemCount(), 0);
    d->OnAddModel();
    d.fill({"EPSON", "9600", "无", "0a1b", "0102", "505752", "C0FFEE"});
    d->OnSaveModel();
    QCOMPARE(d->modelList()->topLevelItemCount(), 1);
    QVERIFY(d->listNote()->isHidden());
}

// With data.db removed, the dialog shows a single message and stays open with the library closed.
void TestModelLibrary::missingStoreKeepsDialogOpen()
{
    Stores s;
    QFile::remove(s.dataPath);
    Dialog d;
    QCOMPARE(MessageBox::history(), QStringList{"data.mdb是否在当前路径下!"});
    QVERIFY(!d->library().isOpen());
}

void TestModelLibrary::saveValidation_data()
{
    QTest::addColumn<ProjectorModel>("m");
    QTest::addColumn<QString>("message");
    // Each row breaks one field of an otherwise valid model and expects the message naming that
    // field.
    QTest::newRow("no name") << model("") << "投影机型号不能为空，请输入！";
    ProjectorModel noBaud = model("X");
    noBaud.baud.clear();
    QTest::newRow("no baud") << noBaud << "波特率不能为空，请选择！";
    ProjectorModel noParity = model("X");
    noParity.parity.clear();
    QTest::newRow("no parity") << noParity << "校验类型不能为空，请选择！";
    ProjectorModel noOn = model("X");
    noOn.powerOn.clear();
    QTest::newRow("empty POWER ON") << noOn << "POWER ON不能为空，请输入偶数位数据！";
    QTest::newRow("three digits") << model("X", "0A1") << "VGA输入不正确，请检查VGA位数！";
    QTest::newRow("0G") << model("X", "0G") << "请确保VIDEO/VGA/POWER ON/POWER OFF中都是16进制数，否则请点击ASCII码转16进制按钮！";
    // 68 digits are 34 bytes, one past the 33 the controller stores.
    QTest::newRow("longer than the controller keeps") << model("X", QString(68, QLatin1Char('A')))
                                                      << "VGA超过33个字节，中控无法保存，请检查VGA位数！";
}

void TestModelLibrary::saveValidation()
{
    QFETCH(ProjectorModel, m);
    QFETCH(QString, message);
    Stores s;
    s.add(s.dataPath, model("KEEP"));
    Dialog d;
    d->OnAddModel();
    d.fill(m);
    d->OnSaveModel();
    QCOMPARE(MessageBox::lastText(), message);
    QCOMPARE(d->listedNames(), QStringList{"KEEP"});
    // KEEP being the only listed name shows that the refused model was neither written nor listed.
    QCOMPARE(d->fields().name, m.name);   // the fields stay for correction
}

void TestModelLibrary::duplicatesAreRefusedInEitherStore()
{
    Stores s;
    s.add(s.trPath, model("ABC-100"));
    s.add(s.dataPath, model("MINE"));
    Dialog d;
    // A name is refused if either store holds it, and the refused name is never written to
    // data.db.
    for (const char* name : {"ABC-100", "MINE"}) {
        d->OnAddModel();
        d.fill(model(name, "FFFF"));
        d->OnSaveModel();
        QCOMPARE(MessageBox::lastText(), QStringLiteral("数据库中已经存在该型号投影机，新增失败！"));
    }
    QCOMPARE(s.rowsIn(s.dataPath, "MINE"), 1);
    QCOMPARE(s.rowsIn(s.dataPath, "ABC-100"), 0);
    // Another letter case is another model.
    d->OnAddModel();
    d.fill(model("abc-100"));
    d->OnSaveModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("保存当前型号记录成功！"));
    QCOMPARE(d->listedNames().first(), QStringLiteral("abc-100"));
    QCOMPARE(s.rowsIn(s.dataPath, "abc-100"), 1);
}

// Add mode stays add mode: a second save with another name adds a second model, and the
// same name again is refused as a duplicate; the first model is not renamed.
void TestModelLibrary::secondSaveAfterAddAddsAnother()
{
    Stores s;
    s.add(s.dataPath, model("OLD"));
    Dialog d;
    d->OnAddModel();
    d.fill(model("NEW"));
    d->OnSaveModel();
    d->nameEdit()->setText(QStringLiteral("NEW2"));
    d->OnSaveModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("保存当前型号记录成功！"));
    QCOMPARE(s.rowsIn(s.dataPath, "NEW"), 1);
    QCOMPARE(s.rowsIn(s.dataPath, "NEW2"), 1);
    QCOMPARE(d->listedNames(), (QStringList{"NEW2", "NEW", "OLD"}));
    // Changing a code while keeping the name NEW2 is still an add, hence the duplicate refusal.
    d->codeEdit(3)->setText(QStringLiteral("ABCD"));
    d->OnSaveModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("数据库中已经存在该型号投影机，新增失败！"));
    QCOMPARE(s.rowsIn(s.dataPath, "NEW2"), 1);
}

void TestModelLibrary::modifyUnderNewNameReplacesRowAtTop()
{
    Stores s;
    for (const char* n : {"A", "B", "C"})
        s.add(s.dataPath, model(n));
    Dialog d;
    // A save at the top shifts the rows; the row being modified is found by its name.
    d->OnAddModel();
    d.fill(model("D"));
    d->OnSaveModel();
    d->OnListClick(2);   // B
    QCOMPARE(d->fields().name, QStringLiteral("B"));
    d->OnModifyModel();
    QVERIFY(!d->nameEdit()->isReadOnly());
    d->nameEdit()->setText(QStringLiteral("B2"));
    d->OnSaveModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("保存当前型号记录成功！"));
    // B2 takes the top place and B's row is removed, while D, A and C keep their order.
    QCOMPARE(d->listedNames(), (QStringList{"B2", "D", "A", "C"}));
    QCOMPARE(s.rowsIn(s.dataPath, "B"), 0);
    QCOMPARE(s.rowsIn(s.dataPath, "B2"), 1);
}

void TestModelLibrary::modifyToAnExistingNameIsRefused()
{
    Stores s;
    s.add(s.dataPath, model("A"));
    s.add(s.dataPath, model("B"));
    Dialog d;
    d->OnListClick(0);
    d->OnModifyModel();
    d->nameEdit()->setText(QStringLiteral("B"));
    d->OnSaveModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("数据库中已经存在该型号投影机，修改失败！"));
    QCOMPARE(s.rowsIn(s.dataPath, "A"), 1);
    QCOMPARE(s.rowsIn(s.dataPath, "B"), 1);
    // Modify without a name asks for one.
    Dialog e;
    e->OnModifyModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("请选择一个投影机型号，再点击修改型号！"));
}

void TestModelLibrary::deleteAsksFirstAndTracksTheRow()
{
    Stores s;
    for (const char* n : {"A", "B", "C"})
        s.add(s.dataPath, model(n));
    Dialog d;
    d->OnListClick(1);
    // The queued answer goes to the confirmation box, and No leaves the row in both the store and
    // the list.
    MessageBox::setNextAnswer(QMessageBox::No);
    d->OnDeleteModel();
    QCOMPARE(s.rowsIn(s.dataPath, "B"), 1);
    QCOMPARE(d->listedNames().size(), 3);
    // A save at the top in between does not make the delete hit another model.
    d->OnAddModel();
    d.fill(model("Z"));
    d->OnSaveModel();
    d->OnListClick(2);   // B
    MessageBox::setNextAnswer(QMessageBox::Yes);
    d->OnDeleteModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("删除当前型号记录成功！"));
    QCOMPARE(d->listedNames(), (QStringList{"Z", "A", "C"}));
    QCOMPARE(s.rowsIn(s.dataPath, "B"), 0);
    // After a delete nothing is selected, so a second delete asks for a selection and the list
    // keeps three rows.
    d->OnDeleteModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("请选择一条记录，再点击删除按钮！"));
    QCOMPARE(d->listedNames().size(), 3);
}

void TestModelLibrary::searchFindsBothStoresAndCases()
{
    Stores s;
    s.add(s.trPath, model("ABC-100"));
    s.add(s.trPath, model("abc-100"));
    s.add(s.trPath, model("XYZ"));
    s.add(s.dataPath, model("MyAbc"));
    s.add(s.dataPath, model("ABC-100"));   // in both: listed once
    Dialog d;
    // Matching ignores letter case and covers both stores, and a name held in both is listed once.
    // The found names come in byte order, with uppercase before lowercase, and the first is
    // selected.
    CFindModelDlg::setNextAnswer(QStringLiteral("abc"));
    d->OnFind();
    QStringList found;
    for (int i = 0; i < d->foundBox()->count(); ++i)
        found << d->foundBox()->itemText(i);
    QCOMPARE(found, (QStringList{"ABC-100", "MyAbc", "abc-100"}));
    QCOMPARE(d->foundBox()->currentIndex(), 0);

    CFindModelDlg::setNextAnswer(QStringLiteral("nothing"));
    d->OnFind();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("数据库中没有该型号的投影机！"));
    // An empty keyword and a keyword with no match each get their own message.
    CFindModelDlg::setNextAnswer(QString());
    d->OnFind();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("查询关键字为空，请重新查询！"));
}

void TestModelLibrary::searchEscapesWildcards()
{
    Stores s;
    s.add(s.trPath, model("EPSON_X"));
    s.add(s.trPath, model("EPSONAX"));
    s.add(s.trPath, model("50%"));
    Dialog d;
    // Underscore and percent are matched literally and not as LIKE wildcards. N_ would otherwise
    // also match EPSONAX, and % would match every name.
    CFindModelDlg::setNextAnswer(QStringLiteral("N_"));
    d->OnFind();
    QCOMPARE(d->foundBox()->count(), 1);
    QCOMPARE(d->foundBox()->itemText(0), QStringLiteral("EPSON_X"));
    CFindModelDlg::setNextAnswer(QStringLiteral("%"));
    d->OnFind();
    QCOMPARE(d->foundBox()->count(), 1);
    QCOMPARE(d->foundBox()->itemText(0), QStringLiteral("50%"));
}

void TestModelLibrary::cancelInFindSearchesNothing()
{
    Stores s;
    s.add(s.trPath, model("ABC"));
    Dialog d;
    CFindModelDlg::setNextAnswer(QStringLiteral("AB"));
    d->OnFind();
    QCOMPARE(d->foundBox()->count(), 1);
    MessageBox::clearHistory();
    // Cancel clears the earlier results and shows no message, unlike an empty keyword.
    CFindModelDlg::setNextAnswer(std::nullopt);   // Cancel
    d->OnFind();
    QCOMPARE(d->foundBox()->count(), 0);
    QVERIFY(MessageBox::history().isEmpty());
}

void TestModelLibrary::showModelFromEitherStore()
{
    Stores s;
    s.add(s.trPath, model("FROM-TR", "AAAA"));
    s.add(s.dataPath, model("FROM-DATA", "BBBB"));
    Dialog d;
    d->OnShowModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("请选选择一个型号，再点击显示该型号！"));
    // Each OnShowModel loads the model picked by the latest search from whichever store holds it,
    // so the DATA search decides what is shown last.
    for (const char* kw : {"TR", "DATA"}) {
        CFindModelDlg::setNextAnswer(QString::fromLatin1(kw));
        d->OnFind();
        d->OnShowModel();
    }
    QCOMPARE(d->fields(), model("FROM-DATA", "BBBB"));
    QVERIFY(d->nameEdit()->isReadOnly());   // the edit state does not change
    // A model of the application store modified here joins the list.
    CFindModelDlg::setNextAnswer(QStringLiteral("TR"));
    d->OnFind();
    d->OnShowModel();
    // Saving a modified TR.db model writes it to data.db and puts it at the top of the list.
    d->OnModifyModel();
    d->codeEdit(3)->setText(QStringLiteral("CCCC"));
    d->OnSaveModel();
    QCOMPARE(s.rowsIn(s.dataPath, "FROM-TR"), 1);
    QCOMPARE(d->listedNames().first(), QStringLiteral("FROM-TR"));
}

void TestModelLibrary::asciiConversion()
{
    Stores s;
    s.add(s.dataPath, model("A"));
    Dialog d;
    d->OnAddModel();
    QVERIFY(d->button("ASCII->16进制")->isEnabled());
    d->codeEdit(3)->setText(QStringLiteral("ON"));
    d->OnAsciiToHex();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("VIDEO不能为空，请输入！"));
    d->codeEdit(4)->setText(QStringLiteral("PWR"));
    d->codeEdit(5)->setText(QStringLiteral("P1"));
    // One non-printable character in any code blocks the whole conversion, so no edit changes.
    d->codeEdit(6)->setText(QStringLiteral("P0\x01"));
    d->OnAsciiToHex();
    QCOMPARE(d->codeEdit(3)->text(), QStringLiteral("ON"));   // nothing converted
    d->codeEdit(6)->setText(QStringLiteral("P0"));
    d->OnAsciiToHex();
    QCOMPARE(d->codeEdit(3)->text(), QStringLiteral("4f4e"));
    QCOMPARE(d->codeEdit(4)->text(), QStringLiteral("505752"));
    MessageBox::clearHistory();
    // A second press does not convert the edits again: they keep their hex and only a message is
    // shown.
    d->OnAsciiToHex();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("ASCII已经转化为16进制！"));
    QCOMPARE(d->codeEdit(3)->text(), QStringLiteral("4f4e"));
}

void TestModelLibrary::readOnlyStoreRefusesEdits()
{
    Stores s;
    s.add(s.dataPath, model("A"));
    Dialog d;
    // Permissions change after the dialog opened, so delete and save check the store when they
    // run. The permissions are restored at the end.
    QFile::setPermissions(s.dataPath, QFileDevice::ReadOwner);
    d->OnListClick(0);
    d->OnDeleteModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("在光盘中不能进行删除数据操作，请把程序复制到本地硬盘后再进行操作！"));
    d->OnAddModel();
    d.fill(model("B"));
    d->OnSaveModel();
    QCOMPARE(MessageBox::lastText(), QStringLiteral("在光盘中不能进行保存数据操作，请把程序复制到本地硬盘后再进行操作！"));
    QFile::setPermissions(s.dataPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Needs a full application object, because the dialog creates widgets.
QTEST_MAIN(TestModelLibrary)
#include "test_model_library.moc"
