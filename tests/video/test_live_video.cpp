// Live view and recording against a real RTSP server in the test process, found through
// the stand-in module's media service as the console finds a real module's stream.

#include "RtspTestServer.h"
#include "VideoFixture.h"
#include "video/Recording.h"
#include "video/RtspStream.h"
#include "video/VideoPane.h"
#include "video/VideoWallDlg.h"
#include "ui/MessageBox.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

using namespace torvel;
using namespace torvel::video;
using torvel::test::FakeOnvifDevice;
using torvel::test::RtspTestServer;

namespace {

// Plays an MP4 file through the demuxer to its end: the number of video frames and the
// time from the first to the end of the last (seconds); 0 frames when it does not play.
std::pair<int, double> playFile(const QString& path)
{
    const QByteArray desc = "filesrc location=\"" + QFile::encodeName(path) + "\" ! qtdemux ! appsink name=s sync=false";
    GstElement* p = gst_parse_launch(desc.constData(), nullptr);
    if (!p)
        return {0, 0};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "s");
    gst_element_set_state(p, GST_STATE_PLAYING);
    int frames = 0;
    GstClockTime first = GST_CLOCK_TIME_NONE, last = 0;
    while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        GstBuffer* b = gst_sample_get_buffer(s);
        const GstClockTime pts = GST_BUFFER_PTS(b);
        if (GST_CLOCK_TIME_IS_VALID(pts)) {
            if (!GST_CLOCK_TIME_IS_VALID(first) || pts < first)
                first = pts;
            const GstClockTime end = pts + (GST_BUFFER_DURATION_IS_VALID(b) ? GST_BUFFER_DURATION(b) : 0);
            if (end > last)
                last = end;
        }
        ++frames;
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    if (!frames || !GST_CLOCK_TIME_IS_VALID(first))
        return {frames, 0};
    return {frames, double(last - first) / GST_SECOND};
}

// The kinds of the streams an MP4 file holds ("video/x-h264", "audio/mpeg", ...).
QStringList streamsOf(const QString& path)
{
    const QByteArray desc = "filesrc location=\"" + QFile::encodeName(path) + "\" ! qtdemux name=d";
    GstElement* p = gst_parse_launch(desc.constData(), nullptr);
    if (!p)
        return {};
    GstElement* demux = gst_bin_get_by_name(GST_BIN(p), "d");
    struct Found {
        QStringList kinds;
        std::atomic<bool> all{false};
    } found;
    g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer user) {
                         GstCaps* caps = gst_pad_get_current_caps(pad);
                         if (!caps)
                             caps = gst_pad_query_caps(pad, nullptr);
                         static_cast<Found*>(user)->kinds.append(
                             QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0))));
                         gst_caps_unref(caps);
                     }),
                     &found);
    g_signal_connect(demux, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer user) {
                         static_cast<Found*>(user)->all = true;
                     }),
                     &found);
    // The demuxer finds its streams on its own thread, after the pipeline has paused.
    gst_element_set_state(p, GST_STATE_PAUSED);
    QElapsedTimer t;
    t.start();
    while (!found.all && t.elapsed() < 5000)
        QThread::msleep(10);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(demux);
    gst_object_unref(p);
    QStringList kinds = found.kinds;
    kinds.sort();
    return kinds;
}

// A fragmented MP4 closed properly ends with its fragment index (mfra/mfro); one cut short does not.
bool finishedProperly(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 16)
        return false;
    f.seek(f.size() - 16);
    return f.read(16).mid(4, 4) == "mfro";
}

StreamSource avSource(const RtspTestServer& server, const QString& ip, const char* path)
{
    return {QString("rtsp://%1:%2%3").arg(ip).arg(server.port()).arg(QLatin1String(path)), "admin", "80613"};
}

StreamSource sourceOf(test::VideoEnv& env, FakeOnvifDevice& dev, int channel)
{
    const int h = test::login(env.sdk, dev.address(), dev.port()).handle;
    std::optional<StreamSource> out;
    env.sdk.GetStreamSource(h, channel, nullptr, [&](int e, const StreamSource& s) {
        out = e ? StreamSource{} : s;
    });
    test::spinUntil([&] { return out.has_value(); });
    return out.value_or(StreamSource{});
}

// A module at `ip` whose media service names an RTSP server on the same address.
struct LiveModule {
    RtspTestServer server;
    FakeOnvifDevice dev;
    explicit LiveModule(const QString& ip) : server(ip, "admin", "80613"), dev(ip) { dev.rtspPort = server.port(); }
};

} // namespace

class TestLiveVideo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void framesReachAPaneAndStopReleases();
    void wrongAccountStopsTheStream();
    void windowThatDoesNotTakeFramesKeepsNoBacklog();
    void recordingIsPlayableMp4();
    void crashedRecordingStillPlays();
    void fullDiskRefusesRecording();
    void wallPlaysFourClassroomsAndStopsOnClose();
    void failedStreamIsToldAndFreesItsChannel();
    void recordingKeepsTheSound_data();
    void recordingKeepsTheSound();
    void recordingSplitsIntoTheNewDayAndStopsOnAFullDisk();
    void closingTheWallFinishesItsRecording();
};

void TestLiveVideo::initTestCase()
{
    QString why;
    QVERIFY2(ensureGstreamer(&why), qPrintable(why));
}

void TestLiveVideo::framesReachAPaneAndStopReleases()
{
    test::VideoEnv env;
    LiveModule m("127.0.2.70");
    RtspTestServer& server = m.server;
    QVERIFY(server.ok());
    FakeOnvifDevice& dev = m.dev;
    const StreamSource src = sourceOf(env, dev, 1);
    QCOMPARE(src.uri, QString("rtsp://127.0.2.70:%1/ch1").arg(server.port()));

    CVideoPane pane(0);
    pane.resize(347, 262);
    pane.show();
    QVERIFY(pane.play(src));
    QVERIFY(!pane.shownUri().contains("80613"));
    QTRY_VERIFY_WITH_TIMEOUT(pane.framesShown() > 3, 20000);
    // Scaled in the pipeline to the picture inside the pane's frame, whatever the stream's size.
    QCOMPARE(pane.lastImageSize(), QSize(343, 258));
    QCOMPARE(server.clients(), 1);
    pane.resize(113, 84);   // a pane of 36: the frames that follow come at the new size
    QTRY_COMPARE_WITH_TIMEOUT(pane.lastImageSize(), QSize(109, 80), 10000);
    pane.stop();
    QVERIFY(!pane.isPlaying());
    QTRY_COMPARE_WITH_TIMEOUT(server.clients(), 0, 10000);   // the stream is released
    // A pane freed while frames arrive takes nothing with it.
    {
        auto* p = new CVideoPane(1);
        QVERIFY(p->play(src));
        QTRY_VERIFY_WITH_TIMEOUT(p->framesShown() > 0, 20000);
        delete p;
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.clients(), 0, 10000);
}

void TestLiveVideo::wrongAccountStopsTheStream()
{
    test::VideoEnv env;
    LiveModule m("127.0.2.71");
    RtspTestServer& server = m.server;
    FakeOnvifDevice& dev = m.dev;
    StreamSource src = sourceOf(env, dev, 0);
    src.password = "wrong";
    RtspStream s;
    QSignalSpy failed(&s, &RtspStream::failed);
    QVERIFY(s.start(src));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 15000);
    QVERIFY(!s.isPlaying());   // a failed player stops its stream
    QVERIFY(!failed.first().first().toString().contains("wrong"));
    QCOMPARE(s.framesDecoded(), 0);
}

// A window that takes no frames for a while (a busy or frozen event loop): decoding goes
// on, at most a couple of frames wait, and when the window comes back it gets the newest
// frame once, not the backlog.
void TestLiveVideo::windowThatDoesNotTakeFramesKeepsNoBacklog()
{
    test::VideoEnv env;
    LiveModule m("127.0.2.75");
    RtspStream s;
    s.setOutputSize(QSize(109, 80));
    int delivered = 0;
    connect(&s, &RtspStream::frameReady, [&] { ++delivered; });
    QVERIFY(s.start(sourceOf(env, m.dev, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(delivered > 2, 20000);
    const int decoded = s.framesDecoded();
    int mostQueued = 0;
    for (int i = 0; i < 30; ++i) {   // 1.5 s without the event loop: 15 frames at 10/s
        QThread::msleep(50);
        mostQueued = qMax(mostQueued, s.framesQueued());
    }
    QVERIFY2(s.framesDecoded() - decoded >= 8, qPrintable(QString::number(s.framesDecoded() - decoded)));
    QVERIFY2(mostQueued <= 2, qPrintable(QString::number(mostQueued)));
    const int before = delivered;
    QCoreApplication::processEvents();
    QVERIFY2(delivered - before >= 1 && delivered - before <= 2, qPrintable(QString::number(delivered - before)));
    QCOMPARE(QSize(s.latestFrame().width, s.latestFrame().height), QSize(109, 80));
}

void TestLiveVideo::recordingIsPlayableMp4()
{
    test::VideoEnv env;
    LiveModule m("127.0.2.72");
    RtspTestServer& server = m.server;
    FakeOnvifDevice& dev = m.dev;
    const StreamSource src = sourceOf(env, dev, 0);
    QTemporaryDir dir;
    RtspRecorder rec;
    QSignalSpy finished(&rec, &RtspRecorder::finished);
    QString error;
    QVERIFY2(rec.start(src, dir.path(), [] { return QString("127.0.2.72_01_test.mp4"); }, 60, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(rec.files().size() == 1, 15000);
    QTest::qWait(3000);   // three seconds of picture
    rec.stop();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(!rec.isRecording());
    QCOMPARE(rec.files(), QStringList({dir.filePath("127.0.2.72_01_test.mp4")}));
    const auto [frames, seconds] = playFile(rec.files().first());
    QVERIFY2(frames >= 15, qPrintable(QString::number(frames)));
    QVERIFY2(seconds > 1.5 && seconds < 5.0, qPrintable(QString::number(seconds)));
    QTRY_COMPARE_WITH_TIMEOUT(server.clients(), 0, 10000);
}

void TestLiveVideo::crashedRecordingStillPlays()
{
    test::VideoEnv env;
    LiveModule m("127.0.2.73");
    RtspTestServer& server = m.server;
    FakeOnvifDevice& dev = m.dev;
    const StreamSource src = sourceOf(env, dev, 0);
    QTemporaryDir dir;
    RtspRecorder rec;
    QString error;
    QVERIFY(rec.start(src, dir.path(), [] { return QString("cut.mp4"); }, 60, &error));
    QTRY_VERIFY_WITH_TIMEOUT(rec.files().size() == 1, 15000);
    QTest::qWait(3000);
    rec.abandon();   // no end written, as after a crash
    const auto [frames, seconds] = playFile(dir.filePath("cut.mp4"));
    QVERIFY2(frames >= 5, qPrintable(QString::number(frames)));
    QVERIFY2(seconds >= 1.0, qPrintable(QString::number(seconds)));
}

void TestLiveVideo::fullDiskRefusesRecording()
{
    QTemporaryDir dir;
    const qint64 before = RtspRecorder::minimumFreeBytes();
    RtspRecorder::setMinimumFreeBytes(std::numeric_limits<qint64>::max());
    RtspRecorder rec;
    QString error;
    QVERIFY(!rec.start({"rtsp://127.0.2.74:1/ch0", "admin", "80613"}, dir.path(), [] { return QString("x.mp4"); }, 60,
                       &error));
    RtspRecorder::setMinimumFreeBytes(before);
    QCOMPARE(error, diskFullText());
    QVERIFY(!rec.isRecording());
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestLiveVideo::wallPlaysFourClassroomsAndStopsOnClose()
{
    test::VideoEnv env;
    std::vector<std::unique_ptr<RtspTestServer>> servers;
    std::vector<std::unique_ptr<FakeOnvifDevice>> modules;
    QTcpServer probe;   // one management port for every module (the console's setting)
    QVERIFY(probe.listen(QHostAddress("127.0.2.80")));
    const quint16 port = probe.serverPort();
    probe.close();
    env.setModulePort(port);
    for (int i = 0; i < 4; ++i) {
        const QString ip = QString("127.0.2.%1").arg(80 + i);
        servers.push_back(std::make_unique<RtspTestServer>(ip, "admin", "80613"));
        modules.push_back(std::make_unique<FakeOnvifDevice>(ip, port));
        QVERIFY(modules.back()->listening());
        modules.back()->rtspPort = servers.back()->port();
        QVERIFY(test::registerModule(ip).ok);
        env.db.addClassroom(QString("10%1").arg(i + 1), QString("127.0.1.%1").arg(40 + i), "10版本", "一号楼", ip);
        env.db.exec(QString("insert into DeviceConfig (chDeviceIP, m_iDeviceIndex) values ('%1', '%2')").arg(ip).arg(i));
    }
    QList<QByteArray> sent;
    CVideoWallDlg wall([&](const QByteArray& d, const QString&) { sent << d; });
    QCOMPARE(wall.windowTitle(), QString("视频多画面"));
    QCOMPARE(wall.countList()->currentText(), QString("4"));
    QCOMPARE(wall.pane(0)->size(), QSize(347, 262));
    wall.show();

    // Camera control before a classroom is chosen says so and sends nothing.
    QPushButton* up = nullptr;
    for (QPushButton* b : wall.findChildren<QPushButton*>())
        if (b->text() == "上")
            up = b;
    QVERIFY(up);
    QTest::mousePress(up, Qt::LeftButton);
    QTest::mouseRelease(up, Qt::LeftButton);
    QCOMPARE(MessageBox::history(), QStringList({"请先选择一个教室！"}));
    QVERIFY(sent.isEmpty());

    for (int i = 0; i < 4; ++i) {
        wall.selectPane(i);
        const int slot = wall.chooseClassroom(QString("10%1").arg(i + 1));
        QCOMPARE(slot, i);
        wall.TogglePreview(slot);
        QTRY_VERIFY_WITH_TIMEOUT(wall.pane(i)->isPlaying(), 10000);
    }
    for (int i = 0; i < 4; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(wall.pane(i)->framesShown() > 5, 20000);
        // A pane of four takes the module's sub stream, which fills it.
        QCOMPARE(wall.pane(i)->shownUri(), QString("rtsp://127.0.2.%1:%2/ch0_1").arg(80 + i).arg(servers[size_t(i)]->port()));
    }
    const QString mainOf2 = QString("rtsp://127.0.2.82:%1/ch0").arg(servers[2]->port());
    QCOMPARE(wall.selectionLabel()->text(), QString("当前的教室IP：127.0.1.43"));
    QVERIFY(!wall.countList()->isEnabled());   // fixed while pictures play
    if (!qEnvironmentVariableIsEmpty("TORVEL_SCREENSHOT"))
        wall.grab().save(qEnvironmentVariable("TORVEL_SCREENSHOT"));

    // The camera of the chosen classroom (127.0.1.43) gets the frame.
    QTest::mousePress(up, Qt::LeftButton);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].left(12), QByteArray("QMTRDZYT") + QByteArray::fromHex("7F00012B"));

    // Double-click cycle: enlarged, full screen, back.
    // The enlarged and the full-screen pane show the main stream; back among four, the sub
    // stream again.
    wall.cycleZoom(2);
    QVERIFY(wall.isEnlarged());
    QCOMPARE(wall.pane(2)->size(), QSize(699, 528));
    QVERIFY(wall.pane(0)->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(wall.pane(2)->shownUri(), mainOf2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(wall.pane(2)->framesShown() > 0, 20000);
    QCOMPARE(wall.pane(2)->lastImageSize(), QSize(695, 524));
    wall.cycleZoom(2);
    QVERIFY(wall.isFullScreenView());
    QVERIFY(wall.tree()->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(wall.pane(2)->lastImageSize(), wall.pane(2)->pictureSize(), 10000);
    QCOMPARE(wall.pane(2)->shownUri(), mainOf2);
    wall.cycleZoom(2);
    QVERIFY(!wall.isFullScreenView() && !wall.isEnlarged());
    QCOMPARE(wall.paneCount(), 4);
    QVERIFY(wall.pane(3)->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(wall.pane(2)->shownUri(), mainOf2 + "_1", 10000);
    QVERIFY(wall.pane(2)->isPlaying());

    // The same classroom twice: its preview stops.
    wall.TogglePreview(3);
    QTRY_VERIFY(!wall.pane(3)->isPlaying());
    QCOMPARE(VideoDeviceRegistry::instance().slot(3).channels[0].playHandle, -1);

    // Closing the wall stops every stream it started and clears their marks.
    wall.reject();
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!wall.pane(i)->isPlaying());
        QCOMPARE(VideoDeviceRegistry::instance().slot(i).channels[0].playHandle, -1);
        QTRY_COMPARE_WITH_TIMEOUT(servers[size_t(i)]->clients(), 0, 10000);
    }
}

// A stream refused at once or later (here: the module refuses the password, RTSP 401) is
// told once with "预览失败！" without waiting for the operator, and frees its pane and
// channel: the next double-click starts it again.
void TestLiveVideo::failedStreamIsToldAndFreesItsChannel()
{
    test::VideoEnv env;
    const QString ip = "127.0.2.90";
    auto server = std::make_unique<RtspTestServer>(ip, "admin", "another");
    FakeOnvifDevice dev(ip);
    QVERIFY(dev.listening());
    env.setModulePort(dev.port());
    dev.rtspPort = server->port();
    QVERIFY(test::registerModule(ip).ok);
    env.db.addClassroom("201", "127.0.1.60", "10版本", "二号楼", ip);
    env.db.addClassroom("202", "127.0.1.61", "10版本", "二号楼", "");
    CVideoWallDlg wall([](const QByteArray&, const QString&) {});
    wall.show();
    const int slot = wall.chooseClassroom("201");
    QVERIFY(slot >= 0);
    wall.TogglePreview(slot);
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::history(), QStringList{"预览失败！"}, 15000);
    QVERIFY(!wall.pane(0)->isPlaying());
    QCOMPARE(wall.pane(0)->slot, -1);
    QCOMPARE(VideoDeviceRegistry::instance().slot(slot).channels[0].playHandle, -1);
    QVERIFY(wall.countList()->isEnabled());
    QTest::qWait(300);
    QCOMPARE(MessageBox::history().size(), 1);   // once

    // The module is mended: the very next double-click shows its picture.
    server = std::make_unique<RtspTestServer>(ip, "admin", "80613");
    dev.rtspPort = server->port();
    wall.TogglePreview(slot);
    QTRY_VERIFY_WITH_TIMEOUT(wall.pane(0)->framesShown() > 2, 15000);

    // Later the module goes away without a word: the picture stops, and that is told too.
    MessageBox::clearHistory();
    server->dropClients();
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::history(), QStringList{"预览失败！"}, 25000);
    QVERIFY(!wall.pane(0)->isPlaying());
    QCOMPARE(VideoDeviceRegistry::instance().slot(slot).channels[0].playHandle, -1);

    // A classroom without a module says so on a double-click.
    MessageBox::clearHistory();
    QString why;
    QCOMPARE(wall.chooseClassroom("202", &why), -1);
    QCOMPARE(why, QString("该教室无视频语音对讲模块"));
    wall.reject();
}

void TestLiveVideo::recordingKeepsTheSound_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("H.264 and AAC") << "/av";
    QTest::newRow("audio listed first") << "/av-audio-first";
    QTest::newRow("G.711 transcoded") << "/g711";
}

void TestLiveVideo::recordingKeepsTheSound()
{
    QFETCH(QString, path);
    const QString ip = "127.0.2.91";
    RtspTestServer server(ip, "admin", "80613");
    QVERIFY(server.ok());
    QTemporaryDir dir;
    RtspRecorder rec;
    QSignalSpy finished(&rec, &RtspRecorder::finished);
    QString error;
    QVERIFY2(rec.start(avSource(server, ip, path.toUtf8().constData()), dir.path(), [] { return QString("av.mp4"); },
                       60, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(rec.files().size() == 1, 15000);
    QTest::qWait(3000);
    rec.stop();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    const QString file = dir.filePath("av.mp4");
    QCOMPARE(streamsOf(file), (QStringList{"audio/mpeg", "video/x-h264"}));
    QVERIFY(finishedProperly(file));
    QVERIFY(playFile(file).first > 10);
}

// Files split after midnight go into the new day's folder; a disk that fills up stops the
// recording cleanly, its file finished.
void TestLiveVideo::recordingSplitsIntoTheNewDayAndStopsOnAFullDisk()
{
    const QString ip = "127.0.2.92";
    RtspTestServer server(ip, "admin", "80613");
    QTemporaryDir root;
    // The clock passes midnight after the first file has opened.
    std::atomic<int> opened{0};
    setRecordClock([&] {
        return opened.load() == 0 ? QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))
                                  : QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1));
    });
    RtspRecorder::setFileSecondsForTests(2);
    RtspRecorder::setDiskCheckIntervalMs(100);
    RtspRecorder rec;
    QSignalSpy finished(&rec, &RtspRecorder::finished);
    QSignalSpy full(&rec, &RtspRecorder::diskFull);
    QString error;
    const QString first = PrepareRecordFolder(QDate(2026, 12, 31), root.path());
    QVERIFY(rec.start(avSource(server, ip, "/av"), first,
                      [&] {
                          const QString p = recordFilePath(root.path(), ip, 1, recordNow());
                          ++opened;
                          return p;
                      },
                      60, &error));
    QTRY_VERIFY_WITH_TIMEOUT(rec.files().size() >= 2, 20000);
    const qint64 before = RtspRecorder::minimumFreeBytes();
    RtspRecorder::setMinimumFreeBytes(std::numeric_limits<qint64>::max());
    QTRY_COMPARE_WITH_TIMEOUT(full.count(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    RtspRecorder::setMinimumFreeBytes(before);
    RtspRecorder::setFileSecondsForTests(0);
    RtspRecorder::setDiskCheckIntervalMs(5000);
    setRecordClock({});
    const QStringList files = rec.files();
    QVERIFY(files[0].contains("/mpeg4record/2026-12-31/127.0.2.92_01_20261231_235958.mp4"));
    QVERIFY(files[1].contains("/mpeg4record/2027-01-01/127.0.2.92_01_20270101_000001.mp4"));
    QVERIFY(finishedProperly(files.last()));
    QVERIFY(playFile(files.last()).first > 0);
}

// Closing the wall while it records: the last file is finished properly after the wall is
// gone, and closing does not wait for it.
void TestLiveVideo::closingTheWallFinishesItsRecording()
{
    test::VideoEnv env;
    const QString ip = "127.0.2.93";
    LiveModule m(ip);
    env.setModulePort(m.dev.port());
    QVERIFY(test::registerModule(ip).ok);
    env.db.addClassroom("301", "127.0.1.70", "10版本", "三号楼", ip);
    QTemporaryDir data;   // recordings go to its "video" folder
    const AppSettings saved = appSettings();
    AppSettings a = saved;
    a.dataDir = data.path();
    setAppSettings(a);
    const QString root = recordRoot();
    {
        CVideoWallDlg wall([](const QByteArray&, const QString&) {});
        wall.TogglePreview(wall.chooseClassroom("301"));
        QTRY_VERIFY_WITH_TIMEOUT(wall.pane(0)->framesShown() > 2, 15000);
        wall.toggleRecording();
        QVERIFY(wall.pane(0)->isRecording());
        QTest::qWait(2500);
        QElapsedTimer t;
        t.start();
        wall.reject();
        QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
    }
    setAppSettings(saved);
    const QString day = QDir(root).filePath("mpeg4record/" + QDate::currentDate().toString("yyyy-MM-dd"));
    QTRY_VERIFY_WITH_TIMEOUT(QDir(day).entryList(QDir::Files).size() == 1, 5000);
    const QString file = QDir(day).filePath(QDir(day).entryList(QDir::Files).first());
    QTRY_VERIFY_WITH_TIMEOUT(finishedProperly(file), 10000);
    QVERIFY(playFile(file).first > 5);
}

QTEST_MAIN(TestLiveVideo)
#include "test_live_video.moc"
