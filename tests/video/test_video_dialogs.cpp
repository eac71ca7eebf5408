// The registration dialog, the module network dialog, their list-menu entries and the
// restart check, against the stand-in module over loopback HTTP.

#include "VideoFixture.h"
#include "ui/MessageBox.h"
#include "video/AddHwDlg.h"
#include "video/ModuleNetDlg.h"
#include "video/VideoStartup.h"
#include "video/VideoWallDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using namespace torvel;
using namespace torvel::video;
using torvel::test::FakeOnvifDevice;

namespace {
// This message is expected both when the module never answers and when it is powered off.
const QString kBusy = "由于网络原因或DVR忙, 注册失败!";
}

class TestVideoDialogs : public QObject {
    Q_OBJECT
private slots:
    void addHwRefusesInput_data();
    void addHwRefusesInput();
    void addHwRegisters();
    void addHwFailedLoginWritesNothing_data();
    void addHwFailedLoginWritesNothing();
    void registrationSlot();
    void moduleMenuRefusals();
    void presetsGoToTheCameraShown();
    void moduleNetShowsAndReaddresses();
    void moduleNetSaveRefusedOrCancelled();
    void moduleNetAddressMovesAsAWhole();
    void moduleNetUnreachable();
    void restartNeverAnswers();
};

// Each row has one faulty field and the single message it must produce. The faults are an empty or
// invalid address (256 is no valid octet), a port of 0 or below, and a user name or password of 17
// characters, one over the limit of 16.
void TestVideoDialogs::addHwRefusesInput_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    QTest::newRow("no address") << "" << "80" << "admin" << "1" << "请输入设备地址!";
    QTest::newRow("not an address") << "10.0.0.256" << "80" << "admin" << "1" << "请输入设备地址!";
    QTest::newRow("port 0") << "127.0.2.50" << "0" << "admin" << "1" << "非法的端口号!";
    QTest::newRow("port negative") << "127.0.2.50" << "-8" << "admin" << "1" << "非法的端口号!";
    QTest::newRow("17-character user") << "127.0.2.50" << "80" << QString(17, 'a') << "1" << "用户名和密码不能超过16位!";
    QTest::newRow("17-character password") << "127.0.2.50" << "80" << "admin" << QString(17, '9')
                                           << "用户名和密码不能超过16位!";
}

void TestVideoDialogs::addHwRefusesInput()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, text);
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.50");
    CAddHW dlg(0, "10.0.0.1");
    QSignalSpy closed(&dlg, &QDialog::finished);
    dlg.ipEdit()->setText(ip);
    // An empty port cell would be replaced by the fake device's port; every row here supplies one.
    dlg.portEdit()->setText(port.isEmpty() ? QString::number(dev.port()) : port);
    dlg.userEdit()->setText(user);
    dlg.passwordEdit()->setText(password);
    // OnOK is called directly. When validation fails, nothing may reach the fake device and slot 0
    // must stay free.
    dlg.OnOK();
    QCOMPARE(MessageBox::history(), QStringList({text}));
    QCOMPARE(closed.count(), 0);        // the dialog stays open
    QCOMPARE(dev.connections, 0);       // refused before any traffic
    QVERIFY(VideoDeviceRegistry::instance().slot(0).isFree());
}

void TestVideoDialogs::addHwRegisters()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.51");
    env.db.addClassroom("101", "10.0.0.1");
    env.db.addClassroom("102", "10.0.0.2");
    CAddHW dlg(3, "10.0.0.1");
    QCOMPARE(dlg.windowTitle(), QString("设备添加页面"));
    // For slot 3, the default name is "dev" followed by the slot number in two digits.
    QCOMPARE(dlg.nameEdit()->text(), QString("dev03"));
    QCOMPARE(dlg.ipEdit()->text(), QString("192.0.0.64"));
    QCOMPARE(dlg.userEdit()->text(), QString("admin"));
    QCOMPARE(dlg.passwordEdit()->text(), QString("80613"));
    QCOMPARE(dlg.passwordEdit()->echoMode(), QLineEdit::Password);
    QSignalSpy closed(&dlg, &QDialog::finished);
    dlg.nameEdit()->clear();
    dlg.ipEdit()->setText("127.0.2.51");
    dlg.portEdit()->setText(QString::number(dev.port()));
    dlg.OnOK();
    // The login is asynchronous, so the test waits for the close instead of checking at once.
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(MessageBox::history().isEmpty());

    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    const VideoDevice& d = reg.slot(3);
    QCOMPARE(d.nodeName, QString("127.0.2.51"));   // an empty name becomes the address
    QCOMPARE(d.port, int(dev.port()));
    QCOMPARE(d.serialNumber, dev.serialNumber);
    QCOMPARE(d.multicastAddress, QString("239.1.1.1"));
    QCOMPARE(d.channels[3].name, QString("Camera4"));
    QCOMPARE(env.db.value("select computer_ip from KONGZHI where ctl_ip = '10.0.0.1'"), QString("127.0.2.51"));
    QCOMPARE(env.db.value("select computer_ip from KONGZHI where ctl_ip = '10.0.0.2'"), QString());
    QCOMPARE(env.db.count("DeviceConfig"), 1);
    QCOMPARE(env.db.value("select m_iDeviceIndex from DeviceConfig where chDeviceIP = '127.0.2.51'"), QString("3"));
    // The row stores -1 as the handle and never stores the login password.
    QCOMPARE(env.db.value("select lRealHandle from DeviceConfig"), QString("-1"));
    QCOMPARE(env.db.value("select lDevicePort from DeviceConfig"), QString::number(dev.port()));
    QCOMPARE(env.db.value("select chLoginPwd from DeviceConfig"), QString());   // never stored
    // The view now joins the classroom with its module.
    QCOMPARE(env.db.value("select m_iDeviceIndex from V_DEVICECONFIG where name = '101'"), QString("3"));
    // Clearing the registry and reloading it from its file shows that slot 3 was written to disk.
    reg.clear();
    reg.LoadDeviceFile();
    QCOMPARE(reg.FindSlotByIp("127.0.2.51"), 3);

    // Registering the same module again updates its row.
    CAddHW again(5, "10.0.0.1");
    // Registering the same address from slot 5 keeps one DeviceConfig row and moves it to slot 5,
    // so the row is matched by the module's address.
    again.ipEdit()->setText("127.0.2.51");
    again.portEdit()->setText(QString::number(dev.port()));
    QSignalSpy againClosed(&again, &QDialog::finished);
    again.OnOK();
    QTRY_COMPARE(againClosed.count(), 1);
    QCOMPARE(env.db.count("DeviceConfig"), 1);
    QCOMPARE(env.db.value("select m_iDeviceIndex from DeviceConfig"), QString("5"));
}

// A login fails either because the device rejects the password or because it never answers. Each
// case has its own message, and neither may write anything.
void TestVideoDialogs::addHwFailedLoginWritesNothing_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong password") << false << "用户名密码错误!";
    QTest::newRow("silent module") << true << kBusy;
}

void TestVideoDialogs::addHwFailedLoginWritesNothing()
{
    QFETCH(bool, silent);
    QFETCH(QString, text);
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.52");
    dev.setSilent(silent);
    dev.password = "other";
    env.db.addClassroom("101", "10.0.0.1");
    CAddHW dlg(0, "10.0.0.1");
    QSignalSpy closed(&dlg, &QDialog::finished);
    dlg.ipEdit()->setText("127.0.2.52");
    dlg.portEdit()->setText(QString::number(dev.port()));
    // A 10 ms timer counts ticks while the login is pending, which shows the event loop keeps
    // running during the wait.
    int ticks = 0;
    QTimer tick;   // stands for the console's timers and datagrams
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    dlg.OnOK();
    // While the module is asked, the dialog's buttons wait and the console runs on.
    QVERIFY(dlg.isBusy());
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        QVERIFY(!b->isEnabled());
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(MessageBox::history(), QStringList({text}));
    if (silent)
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));   // a 400 ms deadline
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // A failed login leaves no DeviceConfig row, no classroom link and no device file, and slot 0
    // stays free.
    QCOMPARE(env.db.count("DeviceConfig"), 0);
    QCOMPARE(env.db.value("select computer_ip from KONGZHI"), QString());
    QVERIFY(!QFile::exists(VideoDeviceRegistry::deviceFilePath()));
    QVERIFY(VideoDeviceRegistry::instance().slot(0).isFree());
}

void TestVideoDialogs::registrationSlot()
{
    test::VideoEnv env;
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    // Slots 0 and 1 hold modules, so slot 2 is the first free one. One DeviceConfig row points at
    // slot 7 and the other at slot 200, which no registry holds.
    reg.slot(0).ip = "10.5.0.1";
    reg.slot(0).channelCount = 1;
    reg.slot(1).ip = "10.5.0.2";
    reg.slot(1).channelCount = 1;
    env.db.exec("insert into DeviceConfig (chDeviceIP, m_iDeviceIndex) values ('10.5.0.9', '7')");
    env.db.exec("insert into DeviceConfig (chDeviceIP, m_iDeviceIndex) values ('10.5.0.8', '200')");
    // The slot is chosen in this order: the module's DeviceConfig row if its slot is usable, then
    // the registry slot already holding the address, then the first free slot.
    QCOMPARE(RegistrationSlot(""), 2);               // no module: the first free slot
    QCOMPARE(RegistrationSlot("10.5.0.9"), 7);       // its DeviceConfig row
    // No row for the module: the slot holding it, else a free one; never the row count,
    // which here is another module's slot.
    QCOMPARE(RegistrationSlot("10.5.0.2"), 1);
    QCOMPARE(RegistrationSlot("10.5.0.77"), 2);
    QCOMPARE(RegistrationSlot("10.5.0.8"), 2);       // a row with an impossible slot

    // A module the registry holds is "registered"; declining the question opens nothing.
    // (10.5.0.9 has a DeviceConfig row but no registry slot: the form opens without asking.)
    reg.slot(1).ip = "10.5.0.9";
    MessageBox::setNextAnswer(QMessageBox::Cancel);
    RegisterVideoDevice(nullptr, "10.0.0.1", "10.5.0.9");
    QCOMPARE(MessageBox::history(), QStringList({"该教室的视频语音设备已注册，是否继续？"}));
}

void TestVideoDialogs::moduleMenuRefusals()
{
    test::VideoEnv env;
    int timerStarts = 0;
    // An empty module address and an address no slot holds are refused with different messages. In
    // neither case is the callback run.
    ShowModuleNetSettings(nullptr, "", [&] { ++timerStarts; });
    ShowModuleNetSettings(nullptr, "10.7.0.1", [&] { ++timerStarts; });
    QCOMPARE(MessageBox::history(), QStringList({"该教室无视频语音对讲模块", "请重新注册视频语音模块！"}));
    QCOMPARE(timerStarts, 0);
}

// "调用" right after the wall opens, and the preset dialog, use the camera protocol and
// address restored into "球机选项", not the panel's defaults.
void TestVideoDialogs::presetsGoToTheCameraShown()
{
    test::VideoEnv env;
    env.db.addClassroom("101", "127.0.1.7", "10版本", "一号楼", "");
    env.db.exec("delete from config_q");
    // The saved settings are protocol index 2, address index 4, tilt 10 and pan 12. The wall must
    // show them in its lists as soon as it is built.
    QVERIFY(savePtzSettings({2, 4, 10, 12}));   // SONY, address "5"
    QList<QByteArray> sent;
    CVideoWallDlg wall([&](const QByteArray& d, const QString& ip) {
        QCOMPARE(ip, QString("127.0.1.7"));
        sent << d;
    });
    QCOMPARE(wall.protocolList()->currentText(), QString("SONY"));
    QCOMPARE(wall.addressList()->currentText(), QString("5"));
    wall.chooseClassroom("101");
    // Sony presets start at "0", so index 3 is preset 3. The frame 85 01 04 3F 02 03 FF is 0x80 +
    // 5, then call (02), then preset 03. It follows the header, 7F 00 01 07 and the length 07.
    wall.presetList()->setCurrentIndex(3);
    QPushButton* call = nullptr;
    for (QPushButton* b : wall.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("调用"))
            call = b;
    QVERIFY(call);
    call->click();
    const QByteArray header = QByteArray("QMTRDZYT") + QByteArray::fromHex("7f000107");
    QCOMPARE(sent, QList<QByteArray>{header + QByteArray::fromHex("07" "8501043F0203FF")});

    // The operator switches to PELCO-D address "2": the next call goes there.
    wall.protocolList()->setCurrentIndex(0);
    // setCurrentIndex alone does not emit activated, which Qt emits only for user choices.
    // Emitting it runs the wall's protocol-change handling.
    emit wall.protocolList()->activated(0);
    wall.addressList()->setCurrentIndex(2);
    wall.presetList()->setCurrentIndex(4);
    call->click();
    // PELCO-D lists addresses from "0", so index 2 is address 2, and preset index 4 is sent as 5:
    // 02 + 07 + 05 = 0E.
    QCOMPARE(sent.last(), header + QByteArray::fromHex("07" "FF02000700050E"));

    // The preset dialog lists and sends for the protocol shown.
    wall.protocolList()->setCurrentIndex(2);
    emit wall.protocolList()->activated(2);
    wall.addressList()->setCurrentIndex(0);
    // syncPtzSettings copies the lists into the PTZ state before CPresetDlg reads it, so the
    // dialog sees Sony with address "1".
    wall.syncPtzSettings();
    CPresetDlg dlg(wall.ptz(), &wall);
    QCOMPARE(dlg.presets()->count(), 6);   // "0" to "5"
    dlg.presets()->setCurrentIndex(5);
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("设置"))
            b->click();
    // Set is 01 and address "1" is 81; the sixth entry is preset 5.
    QCOMPARE(sent.last(), header + QByteArray::fromHex("07" "8101043F0105FF"));
}

void TestVideoDialogs::moduleNetShowsAndReaddresses()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.53");
    env.setModulePort(dev.port());
    QVERIFY(test::registerModule("127.0.2.53").ok);
    env.db.addClassroom("101", "10.0.0.1", "10版本", "一号楼", "127.0.2.53");
    env.db.exec("insert into DeviceConfig (chDeviceIP, m_iDeviceIndex) values ('127.0.2.53', '0')");
    ModuleRestartCheck& check = ModuleRestartCheck::instance();
    // A check armed for another slot must be disarmed once the dialog has loaded, as the assertion
    // after the busy wait shows.
    check.Arm(9, "127.0.2.99", 80);   // left over from an earlier reboot
    // With loginHandle at -1, the dialog must log in before it can read the network settings, so
    // it is busy right after OnInitDialog.
    VideoDeviceRegistry::instance().slot(0).loginHandle = -1;   // the dialog logs in again

    CModuleNetDlg dlg(0);
    QCOMPARE(dlg.windowTitle(), QString("模块IP地址修改页面"));
    dlg.OnInitDialog();
    QVERIFY(dlg.isBusy());
    QTRY_VERIFY(!dlg.isBusy());
    QVERIFY(!check.isArmed());
    QCOMPARE(dlg.ipEdit()->text(), QString("127.0.2.53"));
    QCOMPARE(dlg.maskEdit()->text(), QString("255.255.255.0"));
    QCOMPARE(dlg.gatewayEdit()->text(), QString("127.0.2.254"));
    QCOMPARE(dlg.commandPortEdit()->text(), QString("554"));
    QCOMPARE(dlg.httpPortEdit()->text(), QString::number(dev.port()));
    QCOMPARE(dlg.macEdit()->text(), QString("00:40:48:1a:2b:3c"));
    QVERIFY(dlg.macEdit()->isReadOnly());

    QSignalSpy closed(&dlg, &QDialog::finished);
    dlg.ipEdit()->setText("127.0.2.54");
    // Listening on the new address gets a free port from the system, and closing the probe frees
    // it for the fake device to move to.
    QTcpServer probe;   // a free port for the module's new HTTP port
    QVERIFY(probe.listen(QHostAddress("127.0.2.54")));
    const quint16 newPort = probe.serverPort();
    probe.close();
    dlg.httpPortEdit()->setText(QString::number(newPort));
    // Saving asks to confirm the restart and then shows the wait message. The classroom and
    // DeviceConfig rows move to the new address and port, the restart check is armed with them,
    // and the reboot itself arrives asynchronously.
    dlg.OnSave();
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(MessageBox::history(), QStringList({"确定要重启设备?", "设备正在重启,请等待耐心1分钟"}));
    QCOMPARE(env.db.value("select computer_ip from KONGZHI"), QString("127.0.2.54"));
    QCOMPARE(env.db.value("select chDeviceIP from DeviceConfig"), QString("127.0.2.54"));
    QCOMPARE(env.db.value("select lDevicePort from DeviceConfig"), QString::number(newPort));
    QVERIFY(check.isArmed());
    QCOMPARE(check.newIp(), QString("127.0.2.54"));
    QCOMPARE(check.newPort(), int(newPort));
    QTRY_COMPARE(dev.reboots, 1);
    QCOMPARE(dev.address(), QString("127.0.2.54"));
    QCOMPARE(dev.port(), newPort);   // the module's old port (the console's setting) no longer answers

    // The next tick of timer 31 finds the module at its new address and port; the tick
    // itself only starts the login.
    MessageBox::clearHistory();
    // The first tick only starts a login and returns false. A second tick while that login runs
    // starts nothing. On success the check disarms and reports, and only the following tick
    // returns true.
    QVERIFY(!check.OnTimerTick());
    QVERIFY(check.loginUnderWay());
    QVERIFY(!check.OnTimerTick());   // one try at a time
    QTRY_VERIFY(!check.isArmed());
    QTRY_COMPARE(MessageBox::history(), QStringList({"重启成功!"}));
    QVERIFY(check.OnTimerTick());    // the outcome stops the timer
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    QCOMPARE(reg.FindSlotByIp("127.0.2.54"), 0);
    // Channel names are filled in after the new login completes, so the test waits for them.
    QTRY_COMPARE(reg.slot(0).channels[0].name, QString("Camera1"));
    QVERIFY(reg.slot(0).loginHandle >= 0);
    QCOMPARE(reg.slot(0).port, int(newPort));
    QCOMPARE(reg.slot(0).nodeName, QString("dev00"));
    // Reloading shows that the new address and port were written to the device file.
    reg.clear();
    reg.LoadDeviceFile();
    QCOMPARE(reg.FindSlotByIp("127.0.2.54"), 0);
    QCOMPARE(reg.slot(0).port, int(newPort));
    // The module's own dialog reaches it there again.
    CModuleNetDlg again(0);
    again.OnInitDialog();
    QTRY_COMPARE(again.ipEdit()->text(), QString("127.0.2.54"));
    QCOMPARE(again.httpPortEdit()->text(), QString::number(newPort));
    // Idle ticks afterwards do nothing.
    QVERIFY(!check.OnTimerTick());
    // Only the success message stays in the history; idle ticks add nothing.
    QCOMPARE(MessageBox::history().size(), 1);
}

void TestVideoDialogs::moduleNetSaveRefusedOrCancelled()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.55");
    env.setModulePort(dev.port());
    QVERIFY(test::registerModule("127.0.2.55").ok);
    env.db.addClassroom("101", "10.0.0.1", "10版本", "一号楼", "127.0.2.55");
    CModuleNetDlg dlg(0);
    dlg.OnInitDialog();
    QTRY_VERIFY(!dlg.isBusy());
    QSignalSpy closed(&dlg, &QDialog::finished);

    // The ones in this mask are not contiguous. The save fails with one message and the dialog
    // leaves its busy state but stays open.
    dlg.maskEdit()->setText("255.0.255.0");
    dlg.OnSave();
    QTRY_COMPARE(MessageBox::history(), QStringList({"网络参数保存失败"}));
    QVERIFY(!dlg.isBusy());

    MessageBox::clearHistory();
    dlg.maskEdit()->setText("255.255.255.0");
    dlg.ipEdit()->setText("127.0.2.56");
    // Declining the restart question ends the save. No reboot reaches the device, no check is
    // armed and the classroom keeps its address.
    MessageBox::setNextAnswer(QMessageBox::Cancel);
    dlg.OnSave();
    QTRY_COMPARE(MessageBox::history(), QStringList({"确定要重启设备?"}));
    QVERIFY(!dlg.isBusy());
    QCOMPARE(closed.count(), 0);
    QVERIFY(!dev.actions.contains("SystemReboot"));
    QVERIFY(!ModuleRestartCheck::instance().isArmed());
    QCOMPARE(env.db.value("select computer_ip from KONGZHI"), QString("127.0.2.55"));
}

void TestVideoDialogs::moduleNetAddressMovesAsAWhole()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.58");
    env.setModulePort(dev.port());
    QVERIFY(test::registerModule("127.0.2.58").ok);
    env.db.addClassroom("101", "10.0.0.1", "10版本", "一号楼", "127.0.2.58");
    env.db.exec("insert into DeviceConfig (chDeviceIP, m_iDeviceIndex) values ('127.0.2.58', '0')");
    // The trigger aborts every update of DeviceConfig with the message "refused".
    env.db.exec("create trigger refuse before update on DeviceConfig begin select raise(abort, 'refused'); end");
    CModuleNetDlg dlg(0);
    dlg.OnInitDialog();
    QTRY_VERIFY(!dlg.isBusy());
    dlg.ipEdit()->setText("127.0.2.59");
    dlg.OnSave();
    // Waits up to 10 s for either the refusal to show up or the dialog to stop being busy.
    QTRY_VERIFY_WITH_TIMEOUT(MessageBox::history().contains(QStringLiteral("refused")) || !dlg.isBusy(), 10000);
    QTRY_VERIFY(!dlg.isBusy());
    // The device row could not move: the classroom keeps the address its device row has.
    QCOMPARE(env.db.value("select computer_ip from KONGZHI"), QString("127.0.2.58"));
    // Neither table changes and no restart check is armed. The classroom's address does not move
    // unless the device row moves too.
    QCOMPARE(env.db.value("select chDeviceIP from DeviceConfig"), QString("127.0.2.58"));
    QVERIFY(!ModuleRestartCheck::instance().isArmed());
}

void TestVideoDialogs::moduleNetUnreachable()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.57");
    env.setModulePort(dev.port());
    QVERIFY(test::registerModule("127.0.2.57").ok);
    // loginHandle -1 forces a fresh login, which the powered-off device cannot answer.
    VideoDeviceRegistry::instance().slot(0).loginHandle = -1;
    dev.powerOff();
    CModuleNetDlg dlg(0);
    dlg.OnInitDialog();
    QTRY_COMPARE(MessageBox::history(), QStringList({kBusy}));
    QVERIFY(!dlg.isBusy());
    // With no answer the fields stay empty, and saving then shows the save failure message.
    QCOMPARE(dlg.ipEdit()->text(), QString());
    dlg.OnSave();   // nothing to save to
    QCOMPARE(MessageBox::history().last(), QString("网络参数保存失败"));
}

void TestVideoDialogs::restartNeverAnswers()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.58");
    env.setModulePort(dev.port());
    dev.powerOff();   // the module never comes back
    ModuleRestartCheck& check = ModuleRestartCheck::instance();
    // Nothing is registered in slot 0 here; the check is armed directly with the unreachable
    // address.
    check.Arm(0, "127.0.2.58", dev.port());
    // Each tick runs one OnTimerTick and then waits for the login it started to end, so every call
    // adds exactly one failure.
    auto tick = [&] {
        const bool stop = check.OnTimerTick();
        test::spinUntil([&] { return !check.loginUnderWay(); });
        return stop;
    };
    // The count reaches 59 after kMaxFailures - 1 ticks, which makes kMaxFailures 60. Until then
    // no message is shown.
    for (int n = 1; n < ModuleRestartCheck::kMaxFailures; ++n)
        QVERIFY2(!tick(), qPrintable(QString::number(n)));
    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(check.failures(), 59);
    QVERIFY(!tick());   // the 60th failure gives up ...
    QCOMPARE(MessageBox::history(), QStringList({"重启失败！"}));
    QVERIFY(!check.isArmed());
    QVERIFY(tick());    // ... and the next tick stops the timer
    // Further ticks return false and add nothing. Slot 0 stays free because no login succeeded.
    QVERIFY(!tick());
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY(VideoDeviceRegistry::instance().slot(0).isFree());

    // Armed again, the count starts from 0.
    check.Arm(0, "127.0.2.58", dev.port());
    // Arm resets the failure count, so one failed tick gives 1, not 61.
    QVERIFY(!tick());
    QCOMPARE(check.failures(), 1);
}

QTEST_MAIN(TestVideoDialogs)
#include "test_video_dialogs.moc"
