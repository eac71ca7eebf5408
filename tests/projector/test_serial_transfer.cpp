// Serial code transfer, cable test and the test console against the simulated controller
// on a socat pseudo-terminal pair.

#include "PtyPair.h"
#include "SimSerialController.h"
#include "ui/MessageBox.h"
#include "data/Stores.h"
#include "projector/CodeTransfer.h"
#include "projector/ProjectorCodeDlg.h"
#include "projector/SerialTestDlg.h"
#include "support/TestDatabase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

using namespace torvel;
using namespace torvel::projector;
using Mode = sim::SimSerialController::Mode;

// Registers the simulator mode with the meta-type system, so QTest data columns can carry it
// through QFETCH.
Q_DECLARE_METATYPE(torvel::sim::SimSerialController::Mode)

namespace {
CodeSet sampleSet()
{
    // The first two arguments are the baud rate and parity, and the rest are codes. The checks
    // below show the fourth ends up under kCmdVga, the fifth under kCmdPowerOn and the sixth under
    // kCmdPowerOff.
    return *makeCodeSet(QStringLiteral("19200"), QStringLiteral("奇"), QStringLiteral("0102"), QStringLiteral("0a1b"),
                        QStringLiteral("505752"), QStringLiteral("C0FFEE"));
}

// Short waits keep each flow well inside the spies' timeouts. A silent cable test gives up after
// 400 ms against a 3000 ms wait, and the read-back ticks every 150 ms.
CodeTransfer::Timing fast()
{
    CodeTransfer::Timing t;
    t.frameGapMs = 20;
    t.textTickMs = 20;
    t.readBackTickMs = 150;
    t.cableWaitMs = 400;
    return t;
}

// The fixture for one test: a fresh database, a linked pseudo-terminal pair, the simulator on one
// end and the transfer on the other. Members are built in declaration order, so the pair exists
// before the constructor body opens the controller on it.
struct Line {
    test::TestDatabase db;
    test::PtyPair pty;
    sim::SimSerialController controller;
    CodeTransfer t;   // on the console's end, with short waits
    bool ok = false;
    Line()
    {
        // ok stays false when the pair could not be made or the simulator cannot open its end.
        // Every test checks it first, so it does not fail later on a dead line.
        ok = pty.ok() && controller.open(pty.controllerEnd());
        t.setTiming(fast());
        t.setPortPath(pty.consoleEnd());
        // The message history is global, so it is cleared here and each test compares only the
        // boxes its own flow raised.
        MessageBox::clearHistory();
    }
};
} // namespace

class TestSerialTransfer : public QObject {
    Q_OBJECT
private slots:
    void cableTest_data();
    void cableTest();
    void rawTransfer_data();
    void rawTransfer();
    void readBackTimeoutTakesThreeTicks();
    void plainTransfer();
    void busyPortSendsNothing();
    void dialogWritesChosenModel();
    void dialogWithUnopenablePortStaysOpen();
    void testConsoleShowsAndSends();
};

void TestSerialTransfer::cableTest_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("message");
    // Normal echoes the cable-test frame and Silent never answers, so the second row runs the
    // cable wait out.
    QTest::newRow("echo") << Mode::Normal << "串口线连接正常！";
    QTest::newRow("no echo") << Mode::Silent << "串口线连接有问题，请检查！";
}

void TestSerialTransfer::cableTest()
{
    QFETCH(Mode, mode);
    QFETCH(QString, message);
    Line l;
    QVERIFY(l.ok);
    l.controller.setMode(mode);
    CodeTransfer& t = l.t;
    QSignalSpy done(&t, &CodeTransfer::cableTestFinished);
    QVERIFY(t.startCableTest());
    QVERIFY(done.wait(3000));
    // The signal's first argument is the result, which is true only when the controller echoed the
    // cable-test frame back.
    QCOMPARE(done.first().first().toBool(), mode == Mode::Normal);
    QCOMPARE(MessageBox::history(), QStringList{message});
    // The simulator counts the cable-test frame even in Silent mode, so the frame went out in both
    // rows and only the reply differs.
    QCOMPARE(l.controller.cableTests(), 1);
}

void TestSerialTransfer::rawTransfer_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QString>("message");
    // Each failing mode maps to one message. A corrupt byte gives its own text, while a short
    // reply and no reply share the text that also asks for the cable to be checked.
    QTest::newRow("verified") << Mode::Normal << true << "通过自动验证，投影机码已成功写入！";
    QTest::newRow("corrupt byte") << Mode::Corrupt << false << "由于网络原因，发送错误，请等待几分钟之后，重新写码！";
    QTest::newRow("short reply") << Mode::Short << false
                                 << "由于网络原因，发送错误，请先检查串口线是否连接正确再等待几分钟之后，重新写码！";
    QTest::newRow("silent") << Mode::Silent << false
                            << "由于网络原因，发送错误，请先检查串口线是否连接正确再等待几分钟之后，重新写码！";
}

void TestSerialTransfer::rawTransfer()
{
    QFETCH(Mode, mode);
    QFETCH(bool, verified);
    QFETCH(QString, message);
    Line l;
    QVERIFY(l.ok);
    l.controller.setMode(mode);
    CodeTransfer& t = l.t;
    QSignalSpy done(&t, &CodeTransfer::transferFinished);
    const CodeSet set = sampleSet();
    QVERIFY(t.startTransfer(ControllerModel::T410_2010, set));
    QVERIFY(!t.startTransfer(ControllerModel::T410_2010, set));   // one at a time
    QVERIFY(done.wait(5000));
    QCOMPARE(done.first().first().toBool(), verified);
    QCOMPARE(MessageBox::history(), QStringList{message});
    // The frames in order: commands 1 to 4, the closing frame, the read-back request.
    QCOMPARE(t.written().size(), 6);
    // Commands are numbered from 1, so entry k-1 of the log must equal the raw frame built for
    // command k from the same set.
    for (int k = 1; k <= 4; ++k)
        QCOMPARE(t.written()[k - 1], rawCommandFrame(k, set));
    QCOMPARE(t.written()[4], closingFrame());
    QCOMPARE(t.written()[5], readBackRequest());
    // The codes reach the simulator in every row, Corrupt, Short and Silent included, so those
    // modes spoil only the read-back and not the write.
    QCOMPARE(l.controller.code(kCmdVga), QByteArray::fromHex("0A1B"));
    QCOMPARE(l.controller.code(kCmdPowerOff), QByteArray::fromHex("C0FFEE"));
    // The baud code and parity byte are pinned as they stand for sampleSet's 19200 and 奇.
    QCOMPARE(int(l.controller.baudCode()), 0xFA);
    QCOMPARE(int(l.controller.parityByte()), 0x03);
    QCOMPARE(l.controller.closingFrames(), 1);
    QVERIFY(t.portOpen());   // the port stays open after the read-back
    QVERIFY(!t.transferRunning());
}

void TestSerialTransfer::readBackTimeoutTakesThreeTicks()
{
    Line l;
    QVERIFY(l.ok);
    l.controller.setMode(Mode::Silent);
    // This is a separate transfer with an hour-long read-back tick, so its timer never fires
    // during the test and each tick is delivered by hand. The fixture's own transfer stays idle.
    CodeTransfer t;
    CodeTransfer::Timing slow = fast();
    slow.readBackTickMs = 60 * 60 * 1000;   // the ticks are driven by hand
    t.setTiming(slow);
    t.setPortPath(l.pty.consoleEnd());
    QVERIFY(t.startTransfer(ControllerModel::T410_2010, sampleSet()));
    // Waits until all six frames are out, so the ticks below land in the read-back phase.
    QTRY_COMPARE(t.written().size(), 6);
    t.OnReadBackTick();
    t.OnReadBackTick();
    QVERIFY(t.transferRunning());
    QVERIFY(MessageBox::history().isEmpty());
    // The third unanswered tick ends the transfer and raises exactly one failure box.
    t.OnReadBackTick();
    QVERIFY(!t.transferRunning());
    QCOMPARE(MessageBox::history().size(), 1);
}

void TestSerialTransfer::plainTransfer()
{
    Line l;
    QVERIFY(l.ok);
    CodeTransfer& t = l.t;
    QSignalSpy done(&t, &CodeTransfer::transferFinished);
    const CodeSet set = sampleSet();
    // T730 uses plain framing: four code frames with no closing frame or read-back request, so the
    // log holds four entries.
    QVERIFY(t.startTransfer(ControllerModel::T730, set));
    QVERIFY(done.wait(3000));
    QCOMPARE(t.written().size(), 4);
    QCOMPARE(t.written()[1], QByteArray::fromHex("FA02030A1B01"));
    // The finish signal can arrive before the simulator has stored the last frame, so the count is
    // polled.
    QTRY_COMPARE(l.controller.framesStored(), 4);
    QCOMPARE(l.controller.code(kCmdPowerOn), QByteArray("PWR"));
    QCOMPARE(int(l.controller.parityByte()), 0x01);
    QVERIFY(!t.portOpen());   // the plain framing closes the port, without a message
    QVERIFY(MessageBox::history().isEmpty());
}

void TestSerialTransfer::busyPortSendsNothing()
{
    test::TestDatabase db;
    MessageBox::clearHistory();
    CodeTransfer t;
    // This path inside the temporary database directory does not exist, so opening it fails.
    t.setPortPath(QDir(db.dir()).filePath(QStringLiteral("no-such-tty")));
    // probe raises no box itself, since the history below holds only the two boxes from the start
    // calls.
    QVERIFY(!t.probe());
    QVERIFY(!t.startTransfer(ControllerModel::T410_2010, sampleSet()));
    QVERIFY(!t.startCableTest());
    // startTransfer and startCableTest each report the unopenable port once.
    QCOMPARE(MessageBox::history(), (QStringList{"此串行口已打开或被占用！", "此串行口已打开或被占用！"}));
    QVERIFY(!t.transferRunning());
}

void TestSerialTransfer::dialogWritesChosenModel()
{
    Line l;
    QVERIFY(l.ok);
    createStoreFile(QDir(l.db.dir()).filePath(QLatin1String(kModelLibraryFile)));
    AppSettings s = appSettings();
    // Only the simulator's line is configured, so it heads the port list.
    s.serialPorts = {l.pty.consoleEnd()};
    setAppSettings(s);
    CProjectorCodeDlg dlg;
    dlg.transfer().setTiming(fast());
    dlg.OnInitDialog();
    // The configured path comes first, so the list opens on it; it is chosen by its path.
    const int index = dlg.portBox()->findData(l.pty.consoleEnd());
    QCOMPARE(index, 0);
    QCOMPARE(dlg.portBox()->currentIndex(), 0);
    QVERIFY(dlg.progressBar()->isHidden());
    dlg.portBox()->setCurrentIndex(index);
    // Setting the index that is already current emits no change signal in Qt, so the handler is
    // called directly to run the port check.
    dlg.OnPortChosen(index);
    QVERIFY(dlg.serialUsable());
    MessageBox::clearHistory();
    // With no model selected, the send is refused with a prompt and the send button stays enabled.
    dlg.OnSend();
    QCOMPARE(MessageBox::history(), QStringList{"请选择一个投影机型号，再点击发送！"});
    QVERIFY(dlg.button("发送")->isEnabled());

    MessageBox::clearHistory();
    dlg.OnAddModel();
    // The first field is the model name, followed by baud, parity and then the codes. The second
    // code, 0102, is what the simulator later holds under kCmdVideo.
    dlg.setFields({"EPSON", "19200", "奇", "0a1b", "0102", "505752", "C0FFEE"});
    // The spy is created before OnSend, so the finish signal cannot be missed.
    QSignalSpy done(&dlg.transfer(), &CodeTransfer::transferFinished);
    dlg.OnSend();
    // While the write runs, every listed action button is disabled, so no second send, edit or
    // test can start mid-transfer. The button name is the failure message.
    for (const char* b : {"测试连接", "添加型号", "删除当前型号", "查找", "保存当前型号", "发送", "显示型号", "帮助信息",
                          "投影机码测试", "修改型号"})
        QVERIFY2(!dlg.button(QString::fromUtf8(b))->isEnabled(), b);
    // The write shows how far it is, and the mark says it is busy.
    QVERIFY(!dlg.progressBar()->isHidden());
    QCOMPARE(dlg.progressBar()->maximum(), 6);   // four codes, the closing frame, the read-back request
    QCOMPARE(dlg.portIndicator()->toolTip(), QString("正在写码"));
    QVERIFY(done.wait(5000));
    QVERIFY(dlg.progressBar()->isHidden());
    // A finished write leaves the hidden bar at its maximum of 6.
    QCOMPARE(dlg.progressBar()->value(), dlg.progressBar()->maximum());
    QCOMPARE(dlg.portIndicator()->toolTip(), QString("串口可用"));
    QCOMPARE(MessageBox::history(), QStringList{"通过自动验证，投影机码已成功写入！"});
    QVERIFY(dlg.button("发送")->isEnabled());
    QCOMPARE(l.controller.code(kCmdVideo), QByteArray::fromHex("0102"));

    // T730 hides the test console's button and writes plain frames.
    dlg.setControllerModel(ControllerModel::T730);
    QVERIFY(dlg.button("投影机码测试")->isHidden());
    QSignalSpy plain(&dlg.transfer(), &CodeTransfer::transferFinished);
    dlg.OnSend();
    QVERIFY(plain.wait(3000));
    // The count is eight: four frames stored from the raw write plus four plain frames.
    QTRY_COMPARE(l.controller.framesStored(), 8);
}

void TestSerialTransfer::dialogWithUnopenablePortStaysOpen()
{
    test::TestDatabase db;
    AppSettings s = appSettings();
    // The configured port names a missing file, so the list still offers it but it cannot be
    // opened.
    s.serialPorts = {QDir(db.dir()).filePath(QStringLiteral("gone"))};
    setAppSettings(s);
    CProjectorCodeDlg dlg;
    dlg.OnInitDialog();
    const int index = dlg.portBox()->findData(s.serialPorts.first());
    QVERIFY(index >= 0);
    dlg.portBox()->setCurrentIndex(index);
    MessageBox::clearHistory();
    dlg.OnPortChosen(index);
    QCOMPARE(MessageBox::history(), QStringList{"端口被占用,请关闭其他程序，释放端口！"});
    // Choosing the port reports it as busy and turns off the serial actions, while model editing
    // stays available.
    QVERIFY(!dlg.serialUsable());
    QVERIFY(!dlg.button("发送")->isEnabled());
    QVERIFY(!dlg.button("测试连接")->isEnabled());
    QVERIFY(dlg.button("添加型号")->isEnabled());
}

void TestSerialTransfer::testConsoleShowsAndSends()
{
    test::TestDatabase db;
    test::PtyPair pty;
    QVERIFY(pty.ok());
    // The far end is a bare QSerialPort rather than the simulator, so what the console sends
    // arrives unchanged and the test writes raw bytes back.
    QSerialPort far;
    far.setPortName(pty.controllerEnd());
    QVERIFY(far.open(QIODevice::ReadWrite));
    AppSettings s = appSettings();
    s.serialPorts = {pty.consoleEnd()};
    setAppSettings(s);
    CSerialTestDlg dlg;
    dlg.OnInitDialog();
    QCOMPARE(dlg.portBox()->currentIndex(), dlg.portBox()->findData(pty.consoleEnd()));   // the configured port
    QVERIFY(dlg.hexBox()->isChecked());
    QCOMPARE(dlg.settingsText(), QStringLiteral("9600,N,8,1"));
    dlg.portBox()->setCurrentIndex(dlg.portBox()->findData(pty.consoleEnd()));
    QVERIFY(dlg.portBox()->currentIndex() >= 0);
    QVERIFY(!dlg.terminal().isOpen());
    dlg.OnToggleOpen();
    QVERIFY(dlg.terminal().isOpen());
    QCOMPARE(dlg.toggleButton()->text(), QStringLiteral("关闭串口"));
    far.write(QByteArray::fromHex("410D"));
    // Hex display shows each byte as two lower-case digits followed by a space.
    QTRY_COMPARE(dlg.receiveText(), QStringLiteral("41 0d "));
    dlg.OnClear();
    dlg.hexBox()->setChecked(false);
    far.write("A");
    // Text display also ends with a space, so "A" shows as "A ".
    QTRY_COMPARE(dlg.receiveText(), QStringLiteral("A "));
    // A fast line keeps a bounded history: the newest bytes, never more than the limit.
    dlg.hexBox()->setChecked(true);
    // 200 chunks of 512 equal bytes, each shown as three characters, come to 307200 characters in
    // all. The last chunk is char(199), shown as c7, so the newest bytes must survive the
    // trimming.
    for (int i = 0; i < 200; ++i)
        dlg.OnReceived(QByteArray(512, char(i)));
    QVERIFY(dlg.receiveText().size() <= CSerialTestDlg::kMaxReceiveChars);
    QVERIFY(dlg.receiveText().endsWith(QStringLiteral("c7 c7 ")));
    dlg.OnClear();

    // Hex input is parsed into bytes, so the three pairs arrive as three bytes.
    dlg.sendEdit()->setText(QStringLiteral("51 4D 54"));
    dlg.OnSend();
    QByteArray got;
    // readAll may return the bytes in pieces across retries, so they are accumulated until the
    // whole message is in.
    QTRY_COMPARE((got += far.readAll()), QByteArray("QMT"));
    dlg.sendHexBox()->setChecked(false);
    dlg.sendEdit()->setText(QStringLiteral("QMTRDZLJ"));
    // With hex input off, the text is sent as its own bytes.
    dlg.OnSend();
    got.clear();
    QTRY_COMPARE((got += far.readAll()), QByteArray("QMTRDZLJ"));

    // "奇MASK" opens the port with mark parity.
    dlg.parityBox()->setCurrentIndex(1);
    // Changing a setting while the port is open reopens it with the new parity, and it stays open.
    dlg.OnSettingChanged();
    QVERIFY(dlg.terminal().isOpen());
    QCOMPARE(dlg.terminal().port().parity(), QSerialPort::MarkParity);
    dlg.OnToggleOpen();
    QCOMPARE(dlg.toggleButton()->text(), QStringLiteral("打开串口"));
    QVERIFY(!dlg.terminal().isOpen());
}

QTEST_MAIN(TestSerialTransfer)
#include "test_serial_transfer.moc"
