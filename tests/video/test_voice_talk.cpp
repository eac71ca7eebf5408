// Voice talk over a module's audio back channel, against an RTSP server in the test process
// that plays the module's part: it sends a 440 Hz tone and measures what comes back. The
// console's microphone is a 1 kHz test tone, its speaker a sink that measures what it plays.

#include "RtspTestServer.h"
#include "SimCampus.h"
#include "VideoFixture.h"
#include "ui/MessageBox.h"
#include "link/LinkFixture.h"
#include "link/SimConsoleCampus.h"
#include "video/RtspStream.h"
#include "video/VoiceTalk.h"
#include "video/VoiceTalkSession.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>

#include <QSignalSpy>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>

using namespace torvel;
using namespace torvel::video;
using torvel::test::RtspTestServer;

namespace {

// What the console's speaker played: buffers and the loudest RMS of 16-bit samples.
struct Speaker {
    std::atomic<int> buffers{0};
    std::atomic<double> level{0};
};

GstElement* toneMicrophone()
{
    return gst_parse_bin_from_description("audiotestsrc is-live=true freq=1000 volume=0.5", TRUE, nullptr);
}

GstElement* measuringSpeaker(Speaker* speaker)
{
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE");
    g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks cb{};
    cb.new_sample = [](GstAppSink* s, gpointer u) -> GstFlowReturn {
        auto* sp = static_cast<Speaker*>(u);
        if (GstSample* sample = gst_app_sink_pull_sample(s)) {
            const double level = test::rms16(gst_sample_get_buffer(sample));
            if (level > sp->level.load())
                sp->level = level;
            ++sp->buffers;
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, speaker, nullptr);
    return sink;
}

// A campus of one simulated classroom (controller 127.0.1.1, module 127.0.2.1) whose module
// is registered and serves a voice channel, and the console's link with the real talk
// service installed.
struct TalkCampus {
    test::LinkFixture f;
    OnvifVideoSdk sdk;
    RtspTestServer server;
    test::FakeOnvifDevice dev;
    sim::SimCampus campus;
    VoiceTalkSession session;
    Speaker speaker;
    bool ready = false;

    explicit TalkCampus(bool voice = true)
        : server("127.0.2.1", "admin", "80613", {voice, "PCMU"}), dev("127.0.2.1"),
          campus(test::consoleCampusConfig(1))
    {
        sdk.setTimeoutMs(2000);
        setVideoSdk(&sdk);
        VideoDeviceRegistry::instance().clear();
        installVideoModuleRegistrar();
        dev.rtspPort = server.port();
        AppSettings a = appSettings();
        a.moduleManagementPort = dev.port();
        setAppSettings(a);
        setVoiceAudioDevices({toneMicrophone, [this] { return measuringSpeaker(&speaker); }});
        f.db.addClassroom("R1", "127.0.1.1", kVersion10, "G", "127.0.2.1");
        f.link->setTalkService(&session);
        f.host.ctlIp = "127.0.1.1";
        ready = f.opened && server.ok() && campus.start() && test::registerModule("127.0.2.1").ok;
    }
    ~TalkCampus()
    {
        f.link->setTalkService(nullptr);
        session.StopTalk();
        setModuleRegistrar({});
        setVideoSdk(nullptr);
    }
    sim::SimController& classroom() { return *campus.controller(1); }
    int slot() const { return VideoDeviceRegistry::instance().FindSlotByIp("127.0.2.1"); }
};

StreamSource voiceSource(const RtspTestServer& server, const QString& ip, const QString& password = "80613")
{
    return {QStringLiteral("rtsp://%1:%2/ch0").arg(ip).arg(server.port()), "admin", password};
}

} // namespace

class TestVoiceTalk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { setVoiceAudioDevices({}); }
    void voiceFlowsBothWaysWhileTheTalkRuns_data();
    void voiceFlowsBothWaysWhileTheTalkRuns();
    void refusedTalksFail_data();
    void refusedTalksFail();
    void missingDevicesAreNamedAndTheTalkStillOpens();
    void findsTheClassroomByControllerThenModule();
    void callAcceptAndEndWithASimulatedClassroom();
    void aModuleWithoutVoiceChannelFailsTheTalk();
    void aTalkThatBreaksOffEndsAndIsTold();
    void aBrokenTalkSaysWhyInChinese_data();
    void aBrokenTalkSaysWhyInChinese();
    void anUnregisteredModuleIsOneAnswerEverywhere();
    void talksAreRecordedOnlyWhenTurnedOn();
};

void TestVoiceTalk::initTestCase()
{
    QString why;
    QVERIFY2(ensureGstreamer(&why), qPrintable(why));
}

void TestVoiceTalk::voiceFlowsBothWaysWhileTheTalkRuns_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::newRow("mu-law") << "PCMU";
    QTest::newRow("a-law") << "PCMA";
}

void TestVoiceTalk::voiceFlowsBothWaysWhileTheTalkRuns()
{
    QFETCH(QString, encoding);
    test::VideoEnv env;
    RtspTestServer server("127.0.2.80", "admin", "80613", {true, encoding});
    QVERIFY(server.ok());
    Speaker speaker;
    setVoiceAudioDevices({toneMicrophone, [&speaker] { return measuringSpeaker(&speaker); }});

    VoiceTalk talk;
    QSignalSpy opened(&talk, &VoiceTalk::opened);
    QSignalSpy failed(&talk, &VoiceTalk::failed);
    std::atomic<int> tapped[2] = {0, 0};
    QVERIFY(talk.start(voiceSource(server, "127.0.2.80"), [&](const QByteArray& bytes, int flag) {
        if (!bytes.isEmpty() && (flag == 0 || flag == 1))
            ++tapped[flag];
    }));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 15000);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(talk.backchannelEncoding(), encoding);
    // The module hears the console's tone, and the console plays the module's.
    QTRY_VERIFY_WITH_TIMEOUT(server.heardBuffers() > 20, 15000);
    QVERIFY2(server.heardLevel() > 2000, qPrintable(QString::number(server.heardLevel())));
    QTRY_VERIFY_WITH_TIMEOUT(speaker.buffers.load() > 20, 15000);
    QVERIFY2(speaker.level.load() > 2000, qPrintable(QString::number(speaker.level.load())));
    QVERIFY(talk.packetsSent() > 20);
    QVERIFY(tapped[0] > 0 && tapped[1] > 0);

    talk.stop();
    QVERIFY(!talk.isOpen());
    QTest::qWait(300);   // what was already on its way
    const int heard = server.heardBuffers();
    QTest::qWait(700);
    QCOMPARE(server.heardBuffers(), heard);
    QTRY_COMPARE_WITH_TIMEOUT(server.clients(), 0, 10000);
}

void TestVoiceTalk::refusedTalksFail_data()
{
    QTest::addColumn<bool>("voice");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << true << "ch0" << "wrong";
    QTest::newRow("no back channel") << false << "ch0" << "80613";
    QTest::newRow("no such stream") << true << "nothing" << "80613";
}

void TestVoiceTalk::refusedTalksFail()
{
    QFETCH(bool, voice);
    QFETCH(QString, path);
    QFETCH(QString, password);
    test::VideoEnv env;
    RtspTestServer server("127.0.2.81", "admin", "80613", {voice, "PCMU"});
    QVERIFY(server.ok());
    setVoiceAudioDevices({toneMicrophone, [] { return gst_element_factory_make("fakesink", nullptr); }});
    VoiceTalk talk;
    QSignalSpy opened(&talk, &VoiceTalk::opened);
    QSignalSpy failed(&talk, &VoiceTalk::failed);
    QVERIFY(talk.start({QStringLiteral("rtsp://127.0.2.81:%1/%2").arg(server.port()).arg(path), "admin", password}));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 15000);
    QCOMPARE(opened.count(), 0);
    QVERIFY(!talk.isOpen());
    QVERIFY(!failed.first().first().toString().contains(password));
    QTRY_COMPARE_WITH_TIMEOUT(server.clients(), 0, 10000);
}

void TestVoiceTalk::missingDevicesAreNamedAndTheTalkStillOpens()
{
    test::VideoEnv env;
    RtspTestServer server("127.0.2.82", "admin", "80613", {true, "PCMU"});
    QVERIFY(server.ok());
    setVoiceAudioDevices({[]() -> GstElement* { return nullptr; }, []() -> GstElement* { return nullptr; }});
    MessageBox::clearHistory();
    VoiceTalk talk;
    QSignalSpy opened(&talk, &VoiceTalk::opened);
    QVERIFY(talk.start(voiceSource(server, "127.0.2.82")));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 15000);
    QTRY_COMPARE(MessageBox::history().size(), 2);
    QVERIFY(MessageBox::history().contains(missingPlaybackText("")));
    QVERIFY(MessageBox::history().contains(missingCaptureText("")));
    QVERIFY(missingCaptureText("").contains("系统默认设备"));
    QTest::qWait(500);
    QCOMPARE(server.heardBuffers(), 0);
    QVERIFY(talk.isOpen());
}

// Controllers ask with their own address, modules with theirs; a classroom without a
// registered module is named to the operator.
void TestVoiceTalk::findsTheClassroomByControllerThenModule()
{
    test::VideoEnv env;
    env.db.addClassroom("R1", "127.0.1.5", kVersion10, "G", "127.0.2.5");
    env.db.addClassroom("R2", "127.0.1.6", kVersion10, "G", "127.0.2.6");   // module not registered
    env.db.addClassroom("R3", "127.0.1.7");                                   // no module
    VideoDeviceRegistry::instance().slot(3).ip = "127.0.2.5";
    VideoDeviceRegistry::instance().slot(3).channelCount = 4;
    VoiceTalkSession session;
    MessageBox::clearHistory();
    for (const QString address : {"127.0.1.5", "127.0.2.5"}) {
        QString controller;
        QCOMPARE(session.FindTalkSlot(address, &controller), 3);
        QCOMPARE(controller, QString("127.0.1.5"));
    }
    QCOMPARE(MessageBox::history(), QStringList());
    for (const QString address : {"127.0.1.6", "127.0.1.7", "127.0.1.99", "127.0.2.99"}) {
        QString controller;
        QCOMPARE(session.FindTalkSlot(address, &controller), -1);
        QCOMPARE(controller, QString());
        QCOMPARE(MessageBox::lastText(), address + kNoModuleMessage);
    }
}

// The operator calls the classroom and ends the talk; then the classroom asks, the operator
// accepts, and the classroom ends it. Voice flows both ways while each talk runs.
void TestVoiceTalk::callAcceptAndEndWithASimulatedClassroom()
{
    TalkCampus c;
    QVERIFY(c.ready);
    MessageBox::clearHistory();
    c.f.link->CallSelectedClassroom();   // "呼叫": 0x91, the module answers SPEAK 146
    QTRY_VERIFY_WITH_TIMEOUT(c.session.isTalking(), 15000);
    QCOMPARE(MessageBox::lastText(), QString("对方已经接收请求！"));
    QVERIFY(c.classroom().talking());   // 146 went to the classroom's controller
    QCOMPARE(c.session.talkSlot(), c.slot());
    QTRY_VERIFY_WITH_TIMEOUT(c.server.heardBuffers() > 20, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(c.speaker.level.load() > 2000, 15000);

    c.f.link->StopTalk();   // "停止对讲": 148 to the classroom, the voice channel closes
    QVERIFY(!c.session.isTalking());
    QCOMPARE(c.session.talkHandle(), -1);
    QCOMPARE(c.sdk.talkCount(), 0);
    QTRY_VERIFY(!c.classroom().talking());
    QTest::qWait(300);
    const int heard = c.server.heardBuffers();
    QTest::qWait(600);
    QCOMPARE(c.server.heardBuffers(), heard);

    // The classroom asks (SPEAK 147 from its module); the question is answered OK.
    QVERIFY(c.campus.execute("talk 1 request"));
    QTRY_VERIFY_WITH_TIMEOUT(c.session.isTalking(), 15000);
    // Asked by its module's address, named as the operator knows the classroom.
    QVERIFY(MessageBox::history().contains("R1（G）请求视频语音对话，是否接收？"));
    QTRY_VERIFY(c.classroom().talking());
    QTRY_VERIFY_WITH_TIMEOUT(c.server.heardBuffers() > heard + 20, 15000);
    QVERIFY(c.campus.execute("talk 1 end"));
    QTRY_COMPARE(MessageBox::lastText(), QString("对方已关闭语音对讲"));
    QVERIFY(!c.session.isTalking());
    QCOMPARE(c.sdk.talkCount(), 0);
    QTRY_VERIFY(!c.classroom().talking());   // the end went back to it
}

void TestVoiceTalk::aModuleWithoutVoiceChannelFailsTheTalk()
{
    TalkCampus c(false);
    QVERIFY(c.ready);
    MessageBox::clearHistory();
    std::optional<bool> outcome;
    c.session.StartTalk(c.slot(), [&](bool ok) { outcome = ok; });
    QVERIFY(!outcome.has_value());   // never decided inside the call
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 15000);
    QVERIFY(!*outcome);
    QVERIFY2(MessageBox::lastText().startsWith("语音对讲失败："), qPrintable(MessageBox::lastText()));   // with the reason
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY(!c.session.isTalking() && !c.session.requestPending());
    QCOMPARE(c.session.talkHandle(), -1);
    QCOMPARE(c.sdk.talkCount(), 0);
}

// The module drops its connections during a talk: the talk ends as "停止对讲" would (148 to
// the classroom, the voice channel closed) and the operator is told.
void TestVoiceTalk::aTalkThatBreaksOffEndsAndIsTold()
{
    TalkCampus c;
    QVERIFY(c.ready);
    c.f.link->CallSelectedClassroom();
    QTRY_VERIFY_WITH_TIMEOUT(c.session.isTalking(), 15000);
    QTRY_VERIFY(c.classroom().talking());
    MessageBox::clearHistory();
    c.server.dropClients();
    QTRY_VERIFY_WITH_TIMEOUT(!c.session.isTalking(), 25000);
    QCOMPARE(c.session.talkHandle(), -1);
    QCOMPARE(c.sdk.talkCount(), 0);
    QTRY_VERIFY(!c.classroom().talking());   // the end code reached the classroom
    QCOMPARE(c.f.link->talkControllerIp(), QString());
    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::lastText(), QString("语音对讲已中断：视频语音模块不再应答"));
}

// An open talk that breaks off tells the operator the cause in Chinese: the module stopped
// answering, its stream ended, or the speaker failed. GStreamer's own English text goes to
// the log only.
void TestVoiceTalk::aBrokenTalkSaysWhyInChinese_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("logged");
    QTest::newRow("module gone") << "drop" << "视频语音模块不再应答" << ".+";
    QTest::newRow("stream ended") << "eos" << "视频语音模块结束了语音流" << "end of stream";
    QTest::newRow("speaker failed") << "speaker" << "本机的扬声器（系统默认设备）不可用"
                                    << "Could not open resource for reading and writing\\.";
}

void TestVoiceTalk::aBrokenTalkSaysWhyInChinese()
{
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    QFETCH(QString, logged);
    test::VideoEnv env;
    RtspTestServer server("127.0.2.83", "admin", "80613", {true, "PCMU"});
    QVERIFY(server.ok());
    Speaker speaker;
    GstElement* sink = nullptr;
    setVoiceAudioDevices({toneMicrophone, [&] { return sink = measuringSpeaker(&speaker); }});
    VoiceTalk talk;
    QSignalSpy opened(&talk, &VoiceTalk::opened);
    QSignalSpy failed(&talk, &VoiceTalk::failed);
    QVERIFY(talk.start(voiceSource(server, "127.0.2.83")));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(speaker.buffers.load() > 5, 15000);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^voice talk with 127\\.0\\.2\\.83 broke off: " + logged + "$"));
    if (cause == "drop") {
        server.dropClients();
    } else if (cause == "eos") {
        // What a sink posts when the stream's end reaches it.
        gst_element_post_message(sink, gst_message_new_eos(GST_OBJECT(sink)));
    } else {
        // What the sound server's sink posts when its device goes.
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_READ_WRITE, (nullptr), ("the device went away"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 25000);
    QCOMPARE(failed.first().first().toString(), reason);
    QVERIFY(!talk.isOpen());
}

// A classroom that names a module the registry does not hold: the call, the module
// properties and the registration menu all treat it as not registered, each with one box.
void TestVoiceTalk::anUnregisteredModuleIsOneAnswerEverywhere()
{
    test::LinkFixture f;
    VideoDeviceRegistry::instance().clear();
    VoiceTalkSession session;
    f.link->setTalkService(&session);
    f.db.addClassroom("R9", "127.0.1.9", kVersion10, "G", "127.0.2.9");
    f.host.ctlIp = "127.0.1.9";
    MessageBox::clearHistory();
    f.link->CallSelectedClassroom();   // "呼叫"
    f.link->dispatchDatagram(QByteArray("SPEAK\x92"), "127.0.2.9", 1550);
    QTest::qWait(200);
    QCOMPARE(MessageBox::history(), QStringList{"127.0.2.9" + kNoModuleMessage});
    QCOMPARE(moduleState("127.0.2.9"), ModuleState::Unregistered);
    QCOMPARE(moduleStateText(moduleState("127.0.2.9")), QString("请重新注册视频语音模块！"));
    QCOMPARE(moduleState(""), ModuleState::None);
    f.link->setTalkService(nullptr);
}

void TestVoiceTalk::talksAreRecordedOnlyWhenTurnedOn()
{
    TalkCampus c;
    QVERIFY(c.ready);
    const QString root = QDir(appSettings().dataDir).filePath("rec");
    QSettings ini(appSettings().filePath("torvel.ini"), QSettings::IniFormat);
    ini.setValue("video/record_root", root);
    ini.sync();
    auto talkFor = [&](int ms) {
        std::optional<bool> outcome;
        c.session.StartTalk(c.slot(), [&](bool ok) { outcome = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.value_or(false), 15000);
        QTest::qWait(ms);
        c.session.StopTalk();
    };
    talkFor(500);
    QVERIFY(!QDir(root).exists());   // off by default: nothing written

    ini.setValue("video/talk_record", true);
    ini.setValue("video/talk_record_max_kb", 4);
    ini.sync();
    talkFor(1500);   // 12 KB each way at 8 kB/s
    const QString day = QDir(root).filePath("talk/" + QDate::currentDate().toString("yyyy-MM-dd"));
    const QStringList files = QDir(day).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 2);
    QVERIFY(files[0].startsWith("127.0.2.1_") && files[0].endsWith("_device.g711"));
    QVERIFY(files[1].endsWith("_local.g711"));
    for (const QString& name : files)
        QCOMPARE(QFileInfo(QDir(day).filePath(name)).size(), 4096);   // bounded
}

QTEST_MAIN(TestVoiceTalk)
#include "test_voice_talk.moc"
