// Voice talk over a module's audio back channel, against an RTSP server in the test process
// that plays the module's part: it sends a 440 Hz tone and measures what comes back. The
// console's microphone is a 1 kHz test tone, its speaker a sink that measures what it plays.

#include "RtspTestServer.h"
#include "VideoFixture.h"
#include "app/MessageBox.h"
#include "video/RtspStream.h"
#include "video/VoiceTalk.h"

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

QTEST_MAIN(TestVoiceTalk)
#include "test_voice_talk.moc"
