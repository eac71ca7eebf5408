// The device registry: its file, its channel lists, the shared login, the local video
// settings and the classroom dialog's registration step.

#include "VideoFixture.h"
#include "ui/MessageBox.h"
#include "video/LocalVideoSettings.h"
#include "video/VideoStartup.h"

#include <QtTest>

using namespace torvel;
using namespace torvel::video;
using torvel::test::FakeOnvifDevice;

namespace {

// A backend whose module reports an IP-channel table (the management service has none).
class IpChannelSdk : public OnvifVideoSdk {
public:
    // Every GetIpChannelConfig call hands back this table, so a test fills it in before it
    // refreshes the channels.
    IpChannelConfig config;
    void GetIpChannelConfig(int, QObject*, IpChannelDone done) override
    {
        // A zero-delay single-shot timer means done runs only once the event loop turns, never
        // inside the call. The table is read when the timer fires, so this object must outlive any
        // pending call.
        QTimer::singleShot(0, [this, done] { done(kErrNone, config); });
    }
};

// Only channels in use are collected, meaning those whose deviceSlot is not -1, in the container's
// order. In deviceFileRoundTrip this gives Camera1, Camera2 and then index 33's IPCamera2.
QStringList channelNames(const VideoDevice& d)
{
    QStringList names;
    for (const VideoChannel& ch : d.channels)
        if (ch.deviceSlot != -1)
            names << ch.name;
    return names;
}

} // namespace

// Every slot first builds a test::VideoEnv and then works on the process-wide
// VideoDeviceRegistry::instance().
class TestVideoRegistry : public QObject {
    Q_OBJECT
private slots:
    void deviceFileRoundTrip();
    void deviceFileMissingOrDamaged();
    void channelsWithoutIpTable();
    void channelsFromIpTable();
    void ensureLogin();
    void ensureLoginFailures_data();
    void ensureLoginFailures();
    void localSettings_data();
    void localSettings();
    void localSettingsFileAndFolders();
    void classroomRegistration();
    void classroomRegistrationNeverTakesAnotherSlot();
};

// Slot 0 gets every field filled and slot 7 only a few. Both are saved, the registry is cleared
// and the file is reloaded, and each field must come back except loginHandle.
void TestVideoRegistry::deviceFileRoundTrip()
{
    test::VideoEnv env;
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    VideoDevice& a = reg.slot(0);
    a.nodeName = "一号楼101";
    a.ip = "10.1.1.9";
    a.port = 80;
    a.user = "admin";
    a.password = "80613";
    a.serialNumber = "SN-A";
    a.multicastAddress = "239.1.1.1";
    a.deviceType = 3;
    a.diskCount = 1;
    a.channelCount = 2;
    a.startChannel = 1;
    a.alarmInCount = 4;
    a.alarmOutCount = 2;
    a.ipChannelCount = 1;
    a.loginHandle = 5;
    reg.ApplyChannels(0, nullptr);   // no IP-channel table: Camera1, Camera2
    // The link fields are set after ApplyChannels so that it cannot overwrite them; the reload
    // must bring back these non-default values.
    a.channels[1].linkMode = 2;
    a.channels[1].extra1 = 7;
    a.channels[1].extra2 = -3;
    // A hand-built channel stored as not enabled; after the reload it must still be listed and
    // still be disabled.
    a.channels[33] = VideoChannel{0, 33, "IPCamera2", 0, 0, 0, -1, false, false, 6};
    VideoDevice& b = reg.slot(7);
    b.nodeName = "dev07";
    b.ip = "10.1.1.10";
    b.channelCount = 0;   // a module without cameras is still registered
    // A file left readable by everyone (an older copy) becomes owner-only when saved.
    QFile f(VideoDeviceRegistry::deviceFilePath());
    // An empty file is made first so its permissions can be widened, giving the save something to
    // narrow.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY(reg.SaveDeviceFile());

    // After the save, neither the group nor the other read bit is left, whatever the file had
    // before.
    QCOMPARE(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // A "$S" record leads, starting with the slot number 0 and the serial. Every value sits on its
    // own CRLF-ended line.
    QVERIFY(text.startsWith("$S\r\n0\r\nSN-A\r\n2\r\n1\r\n4\r\n2\r\n1\r\n"));
    // Equal counts mean each newline has a carriage return before it, so no line ends in a bare
    // LF.
    QCOMPARE(text.count("\r\n"), text.count('\n'));
    // The three channel records are slot 0's three channels in use; slot 7, with no cameras, adds
    // none.
    QCOMPARE(text.count("$C\r\n"), 3);

    // A copy is needed because a is a reference into the registry, and clear() wipes what it
    // refers to.
    const VideoDevice savedA = a;
    reg.clear();
    QVERIFY(reg.slot(0).isFree());
    reg.LoadDeviceFile();
    const VideoDevice& la = reg.slot(0);
    QCOMPARE(la.nodeName, savedA.nodeName);
    QCOMPARE(la.ip, savedA.ip);
    QCOMPARE(la.port, 80);
    QCOMPARE(la.user, QString("admin"));
    QCOMPARE(la.password, QString("80613"));
    QCOMPARE(la.serialNumber, QString("SN-A"));
    QCOMPARE(la.multicastAddress, QString("239.1.1.1"));
    QCOMPARE(la.deviceType, 3);
    QCOMPARE(la.diskCount, 1);
    QCOMPARE(la.channelCount, 2);
    QCOMPARE(la.startChannel, 1);
    QCOMPARE(la.alarmInCount, 4);
    QCOMPARE(la.alarmOutCount, 2);
    QCOMPARE(la.ipChannelCount, 1);
    QCOMPARE(la.loginHandle, -1);   // a login does not outlive the run
    QCOMPARE(channelNames(la), QStringList({"Camera1", "Camera2", "IPCamera2"}));
    QCOMPARE(la.channels[1].linkMode, 2);
    QCOMPARE(la.channels[1].extra1, 7);
    QCOMPARE(la.channels[1].extra2, -3);
    // The channel's index inside the device survives the file along with its name.
    QCOMPARE(la.channels[1].chanIndex, 1);
    QVERIFY(la.channels[1].enabled);
    QVERIFY(!la.channels[33].enabled);
    QCOMPARE(reg.slot(7).ip, QString("10.1.1.10"));
    QCOMPARE(reg.slot(7).channelCount, 0);
    QCOMPARE(reg.FindSlotByIp("10.1.1.10"), 7);
    // Slot 0 is taken, so the lowest free slot is 1.
    QCOMPARE(reg.FirstFreeSlot(), 1);
    // Every slot other than 0 and 7 comes back free, so the load creates no extra entries.
    for (int i = 1; i < VideoDeviceRegistry::kSlots; ++i)
        QVERIFY(i == 7 || reg.slot(i).isFree());
}

void TestVideoRegistry::deviceFileMissingOrDamaged()
{
    test::VideoEnv env;
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    // Marking slot 3 as used shows that loading a missing file also drops what the registry
    // already held.
    reg.slot(3).channelCount = 1;
    reg.LoadDeviceFile();   // missing: created empty, registry empty
    QVERIFY(QFile::exists(VideoDeviceRegistry::deviceFilePath()));
    QCOMPARE(reg.FirstFreeSlot(), 0);
    QVERIFY(reg.slot(3).isFree());

    // Slot and channel numbers out of range, and a record cut short, are skipped.
    QFile f(VideoDeviceRegistry::deviceFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The first record names slot 99, which is out of range, and its channel record uses 70. The
    // second record, for slot 2, is valid, but its channel record stops after three lines.
    f.write("$S\r\n99\r\nX\r\n1\r\n1\r\n0\r\n0\r\n0\r\nbad\r\n0\r\n0\r\nu\r\np\r\n10.0.0.1\r\n\r\n80\r\n"
            "$C\r\n2\r\n70\r\n2\r\n70\r\nCamera71\r\n0\r\n0\r\n0\r\n1\r\n"
            "$S\r\n2\r\nOK\r\n1\r\n1\r\n0\r\n0\r\n0\r\ndev02\r\n0\r\n0\r\nu\r\np\r\n10.0.0.2\r\n\r\n80\r\n"
            "$C\r\n2\r\n0\r\n2\r\n");
    f.close();
    reg.LoadDeviceFile();
    // Nothing from the slot-99 record lands in any slot.
    QCOMPARE(reg.FindSlotByIp("10.0.0.1"), -1);
    QCOMPARE(reg.slot(2).serialNumber, QString("OK"));
    QCOMPARE(reg.slot(2).channels[0].deviceSlot, 2);
}

void TestVideoRegistry::channelsWithoutIpTable()
{
    test::VideoEnv env;
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    VideoDevice& d = reg.slot(4);
    d.channelCount = 6;
    d.startChannel = 1;
    // With the default backend there is no IP-channel table, so channelCount 6 yields six named
    // cameras.
    test::refreshChannels(4);
    QCOMPARE(channelNames(d).size(), 6);
    // The module now reports 4 channels starting at 1: the rest are cleared.
    d.channelCount = 4;
    // Channel 40 is marked as used, beyond the new count; the refresh must drop it from the list.
    d.channels[40].deviceSlot = 4;
    d.channels[2].playHandle = 9;   // a playing channel keeps its handle
    test::refreshChannels(4);
    QCOMPARE(channelNames(d), QStringList({"Camera1", "Camera2", "Camera3", "Camera4"}));
    QCOMPARE(d.channels[3].deviceSlot, 4);
    QCOMPARE(d.channels[3].chanIndex, 3);
    QVERIFY(d.channels[3].enabled);
    // Index 4 lies past the four reported channels, so it is cleared: not enabled and with an
    // empty name.
    QVERIFY(!d.channels[4].enabled);
    QCOMPARE(d.channels[4].name, QString());
    QCOMPARE(d.channels[2].playHandle, 9);
}

void TestVideoRegistry::channelsFromIpTable()
{
    test::VideoEnv env;
    IpChannelSdk sdk;
    // The fake backend is put in place here and env.sdk is put back at the end, before sdk leaves
    // scope.
    setVideoSdk(&sdk);
    sdk.config.analogEnabled[0] = true;
    sdk.config.analogEnabled[2] = true;
    sdk.config.analogEnabled[5] = true;   // beyond the channel count: not listed
    sdk.config.ipPresent[0] = true;
    sdk.config.ipOnline[0] = true;
    sdk.config.ipPresent[3] = true;
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    VideoDevice& d = reg.slot(0);
    // A non-negative handle is what ensureLogin counts as logged in.
    d.loginHandle = 0;
    d.channelCount = 4;
    d.startChannel = 1;
    test::refreshChannels(0);
    // Enabled analog entries 0 and 2 give the one-based Camera1 and Camera3. Present IP entries 0
    // and 3 give IPCamera1 and IPCamera4, stored at channel indices 32 and 35.
    QCOMPARE(channelNames(d), QStringList({"Camera1", "Camera3", "IPCamera1", "IPCamera4"}));
    // Entry 0 is online and entry 3 is only present, and their ipKind values differ accordingly.
    QCOMPARE(d.channels[32].ipKind, 6);
    QCOMPARE(d.channels[35].ipKind, 13);
    setVideoSdk(&env.sdk);
}

void TestVideoRegistry::ensureLogin()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.40");
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    VideoDevice& d = reg.slot(1);
    d.ip = "127.0.2.40";
    d.port = dev.port();
    d.user = "admin";
    d.password = "80613";
    d.nodeName = "讲台";
    d.channelCount = 0;
    // The login copies in the device's serial number, multicast address and four cameras, while
    // the nodeName set beforehand is kept.
    QVERIFY(test::ensureLogin(1));
    QVERIFY(d.loginHandle >= 0);
    QCOMPARE(d.serialNumber, dev.serialNumber);
    QCOMPARE(d.nodeName, QString("讲台"));
    QCOMPARE(d.multicastAddress, QString("239.1.1.1"));
    QCOMPARE(channelNames(d), QStringList({"Camera1", "Camera2", "Camera3", "Camera4"}));
    // Logged in already: no traffic.
    const int requests = int(dev.actions.size());
    QVERIFY(test::ensureLogin(1));
    QCOMPARE(int(dev.actions.size()), requests);
    // A successful login shows no message box.
    QVERIFY(MessageBox::history().isEmpty());
}

void TestVideoRegistry::ensureLoginFailures_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("text");
    // The device's password is "other", so both rows fail. In the silent row the device never
    // answers, so the network-failure text is expected instead of the password one.
    QTest::newRow("wrong password") << false << "用户名密码错误!";
    QTest::newRow("silent module") << true << "由于网络原因或DVR忙, 注册失败!";
}

void TestVideoRegistry::ensureLoginFailures()
{
    QFETCH(bool, silent);
    QFETCH(QString, text);
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.41");
    dev.setSilent(silent);
    dev.password = "other";
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    VideoDevice& d = reg.slot(0);
    d.ip = "127.0.2.41";
    d.port = dev.port();
    d.user = "admin";
    d.password = "80613";
    d.channelCount = 2;
    d.serialNumber = "kept";
    QVERIFY(!test::ensureLogin(0));
    // Exactly one box is shown, and it carries the row's text.
    QCOMPARE(MessageBox::history(), QStringList({text}));
    QCOMPARE(d.loginHandle, -1);
    // A failed login leaves the handle at -1 and keeps the stored serial number.
    QCOMPARE(d.serialNumber, QString("kept"));
}

void TestVideoRegistry::localSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("fileMinutes");
    QTest::addColumn<int>("checkInterval");
    QTest::addColumn<int>("scheduleGroups");
    QTest::addColumn<int>("bFrames");
    QTest::addColumn<bool>("rendering");
    QTest::addColumn<bool>("blocking");
    QTest::newRow("empty file: defaults") << "" << 20 << 60 << 0 << 0 << 0 << false << true;
    // The head values include some out of range. The expected columns give the results after the
    // parser clamps them, such as interval 5.
    const QString head = "3\r\n1\r\n0\r\n0\r\n90\r\n1\r\n0\r\n1\r\n0\r\nD:\\Down\r\nD:\\Pic\r\nD:\\Cfg\r\n1\r\n-5\r\n"
                         "10\r\n7200\r\n1\r\n1\r\n0\r\n1\r\nnote\r\n0\r\n0\r\n1\r\n";
    QTest::newRow("clamped, no schedule") << head << 5 << 60 << 0 << 0 << 0 << false << false;
    QString sched = head;
    // The sixteen values 800 to 815 fill two schedule groups of eight, so group 1's entry 7 is 800
    // + 8 + 7 = 815. The two lines after them are the tail, which gives bFrames 2 and turns
    // rendering on.
    for (int i = 0; i < 16; ++i)
        sched += QString::number(800 + i) + "\r\n";
    sched += "2\r\n1\r\n";
    QTest::newRow("two schedule groups, then the tail") << sched << 5 << 60 << 0 << 2 << 2 << true << false;
}

void TestVideoRegistry::localSettings()
{
    QFETCH(QString, text);
    QFETCH(int, interval);
    QFETCH(int, fileMinutes);
    QFETCH(int, checkInterval);
    QFETCH(int, scheduleGroups);
    QFETCH(int, bFrames);
    QFETCH(bool, rendering);
    QFETCH(bool, blocking);
    // Folders are placed under the given base directory. Empty text yields /data/Picture, and the
    // head's D:\Pic becomes /data/Pic, keeping only the last name.
    const LocalVideoSettings s = LocalVideoSettings::parse(text, "/data");
    QCOMPARE(s.cycleIntervalSec, interval);
    QCOMPARE(s.recordFileMinutes, fileMinutes);
    QCOMPARE(s.deviceTimeCheckInterval, checkInterval);
    QCOMPARE(int(s.recordSchedule.size()), scheduleGroups);
    QCOMPARE(s.bFramesToDrop, bFrames);
    QCOMPARE(s.sdkRendering, rendering);
    QCOMPARE(s.blockingPreview, blocking);
    if (text.isEmpty()) {
        QCOMPARE(s.pictureFolder, QString("/data/Picture"));
        QCOMPARE(s.pairSecond, 7200);
    } else {
        QCOMPARE(s.pictureFolder, QString("/data/Pic"));
        QVERIFY(s.autoRecord);
        QCOMPARE(s.recordDriveIndex, 1);
        QCOMPARE(s.text, QString("note"));
        QVERIFY(s.debugOutput);
        QVERIFY(!s.flags[2] && s.flags[3]);
    }
    if (scheduleGroups == 2)
        QCOMPARE(s.recordSchedule[1][7], 815);
}

void TestVideoRegistry::localSettingsFileAndFolders()
{
    test::VideoEnv env;
    // Without a settings file: the defaults, and nothing is made in the data directory.
    LocalVideoSettings s = LocalVideoSettings::LoadLocalSettings();
    // Loading the defaults writes no settings file.
    QVERIFY(!QFile::exists(LocalVideoSettings::filePath()));
    for (const QString& dir : {s.downloadFolder, s.pictureFolder, s.remoteCfgFolder}) {
        QVERIFY(dir.startsWith(env.db.dir()));
        // The default folders point into the test data directory but are not created.
        QVERIFY(!QFileInfo::exists(dir));
    }
    // With one: it is read.
    QFile f(LocalVideoSettings::filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A six-line file with bare LF endings is accepted, and the expected 30 record minutes come
    // from it.
    f.write("10\n0\n0\n0\n30\n1\n");
    f.close();
    s = LocalVideoSettings::LoadLocalSettings();
    QVERIFY(s.autoRecord);
    QCOMPARE(s.recordFileMinutes, 30);
    // Even with a file, loading does not create the picture folder.
    QVERIFY(!QFileInfo::exists(s.pictureFolder));
}

void TestVideoRegistry::classroomRegistration()
{
    test::VideoEnv env;
    FakeOnvifDevice a("127.0.2.42");
    // Both fakes listen on one port, because registration uses the single module port set by
    // setModulePort.
    FakeOnvifDevice b("127.0.2.43", a.port());
    QVERIFY(a.listening() && b.listening());
    env.setModulePort(a.port());
    installVideoModuleRegistrar();
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();

    QVERIFY(test::registerModule("127.0.2.42").ok);
    QVERIFY(test::registerModule("127.0.2.43").ok);
    QVERIFY(test::registerModule("127.0.2.42").ok);   // again: the same slot
    QCOMPARE(reg.FindSlotByIp("127.0.2.42"), 0);
    QCOMPARE(reg.FindSlotByIp("127.0.2.43"), 1);
    QCOMPARE(reg.FirstFreeSlot(), 2);
    // The new module's node name is built from its slot number, here dev01, and its port is the
    // module port.
    QCOMPARE(reg.slot(1).nodeName, QString("dev01"));
    QCOMPARE(reg.slot(1).port, int(a.port()));
    QCOMPARE(channelNames(reg.slot(1)).size(), 4);
    // Registration writes no DeviceConfig rows. The modules are kept in the device file, which the
    // reload below shows.
    QCOMPARE(env.db.count("DeviceConfig"), 0);

    // The file holds both modules.
    reg.clear();
    reg.LoadDeviceFile();
    QCOMPARE(reg.FindSlotByIp("127.0.2.43"), 1);

    b.password = "changed";
    const ModuleRegistrationResult r = test::registerModule("127.0.2.43");
    // A failed registration reports ok false and returns the password text for the caller to show.
    QVERIFY(!r.ok);
    QCOMPARE(r.message, QString("用户名密码错误!"));
    QVERIFY(MessageBox::history().isEmpty());   // the classroom dialog shows the message
    // The registrar is reset to an empty one so that later tests do not use it.
    setModuleRegistrar({});
}

void TestVideoRegistry::classroomRegistrationNeverTakesAnotherSlot()
{
    test::VideoEnv env;
    installVideoModuleRegistrar();
    FakeOnvifDevice dev("127.0.2.44");
    env.setModulePort(dev.port());
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    // Each slot gets a distinct address and a camera, so no slot is free.
    for (int i = 0; i < VideoDeviceRegistry::kSlots; ++i) {
        reg.slot(i).ip = QString("10.9.0.%1").arg(i + 1);
        reg.slot(i).channelCount = 1;
    }
    const ModuleRegistrationResult r = test::registerModule("127.0.2.44");
    QVERIFY(!r.ok);
    QVERIFY(!r.message.isEmpty());
    // With no free slot and no slot holding the address, registration fails before it ever
    // connects.
    QCOMPARE(dev.connections, 0);
    QCOMPARE(reg.FindSlotByIp("127.0.2.44"), -1);
    // The last slot keeps its address, so no slot is taken over.
    QCOMPARE(reg.slot(49).ip, QString("10.9.0.50"));

    // With a free slot before it, the module still goes back to the slot holding it.
    reg.slot(2).clear(2);
    // Slot 7 now holds the module's address. Registration must use it rather than the free slot 2,
    // and fill in the serial from the device.
    reg.slot(7).ip = "127.0.2.44";
    QVERIFY(test::registerModule("127.0.2.44").ok);
    QCOMPARE(reg.FindSlotByIp("127.0.2.44"), 7);
    QVERIFY(reg.slot(2).isFree());
    QCOMPARE(reg.slot(7).serialNumber, dev.serialNumber);
    setModuleRegistrar({});
}

QTEST_MAIN(TestVideoRegistry)
#include "test_video_registry.moc"
