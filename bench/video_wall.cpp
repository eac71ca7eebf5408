// The picture wall (CVideoWallDlg, offscreen) showing N classrooms at once, each from a
// module of its own on 127.0.2.x that lists a main (1280 × 720) and a sub (352 × 288)
// H.264 stream at 25 frames a second. The streams come from files encoded once before the
// run, served by an RTSP server in a child process that only demuxes and payloads them, so
// that the console's own CPU is measured apart. Per row (its own child process):
//
//   cpu/s      the console's CPU-seconds per second (every thread of it)
//   floor      the decode floor: the same streams received, decoded and scaled to the same
//              pane sizes by bare GStreamer pipelines in one process (no window, no
//              hand-over to one), in the same run right after the wall's row; its CPU-seconds
//              per second, and the console's cpu/s divided by it
//   shown      frames shown per pane against frames the server sent it: the worst pane
//              (and the mean), in per cent
//   stall      the worst lateness of a 10 ms probe timer on the window's event loop
//   handler    the longest single event the window's thread handled meanwhile
//   RSS        peak resident memory of the console process
//   threads    the console's threads while the wall plays
//   open       from the first double-click to a picture in every pane
//
// The one-pane row also goes full screen and reports the stream shown there.
//
//   bench_video_wall [--seconds S] [--panes 1,4,9,16,25,36]
//
// The figures are reported beside the targets, never asserted. Each row and its floor run
// one after the other, so that both see the machine alike.

// GLib's headers first: Qt's keyword macros would clash with them.
#include <gst/rtsp-server/rtsp-server.h>

#include "VideoFixture.h"
#include "video/RtspStream.h"
#include "video/VideoPane.h"
#include "video/VideoWallDlg.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

using namespace torvel;
using namespace torvel::video;

namespace {

constexpr int kFps = 25;
constexpr int kOpenMarginS = 40;   // file length beyond the measured time: opening, warm-up

QString moduleIp(int k) { return QStringLiteral("127.0.2.%1").arg(10 + k); }

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

int threadCount()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return 0;
}

// Times every event the window's thread delivers while `measuring` is set: the longest one
// tells a stall of the console's own making from one of a busy machine.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool measuring = false;
    double longestMs = 0;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        longestMs = std::max(longestMs, double(t.nsecsElapsed()) / 1e6);
        return r;
    }
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- the files, encoded once ----

bool encode(const QString& path, int width, int height, int kbps, int seconds)
{
    const QString launch = QStringLiteral(
        "videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=3 ! video/x-raw,width=%2,height=%3,framerate=%4/1 ! "
        "x264enc speed-preset=ultrafast tune=zerolatency key-int-max=%5 bitrate=%6 ! h264parse ! "
        "matroskamux ! filesink location=\"%7\"")
        .arg(seconds * kFps).arg(width).arg(height).arg(kFps).arg(2 * kFps).arg(kbps).arg(path);
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(launch.toUtf8().constData(), &err);
    if (err) {
        std::fprintf(stderr, "encoding: %s\n", err->message);
        g_error_free(err);
        return false;
    }
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return ok;
}

// ---- the server child: N modules' streams from the files ----

std::vector<std::atomic<long>>* g_sent = nullptr;

int serve(const QString& dir, int n, int port)
{
    if (!ensureGstreamer())
        return 2;
    std::vector<std::atomic<long>> sent(static_cast<size_t>(n));
    g_sent = &sent;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<GstRTSPServer*> servers;
    for (int k = 0; k < n; ++k) {
        GstRTSPServer* server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(server, moduleIp(k).toUtf8().constData());
        gst_rtsp_server_set_service(server, QByteArray::number(port).constData());
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
        for (const char* stream : {"main", "sub"}) {
            const QByteArray path = qstrcmp(stream, "main") == 0 ? "/S0" : "/S1";
            GstRTSPMediaFactory* f = gst_rtsp_media_factory_new();
            const QString launch = QStringLiteral("( filesrc location=\"%1\" ! matroskademux ! h264parse ! "
                                                  "rtph264pay name=pay0 pt=96 config-interval=1 )")
                                       .arg(QDir(dir).filePath(QLatin1String(stream) + QLatin1String(".mkv")));
            gst_rtsp_media_factory_set_launch(f, launch.toUtf8().constData());
            // Every pane gets its own copy of the stream from the file's start.
            gst_rtsp_media_factory_set_shared(f, FALSE);
            // Frames sent: access units entering the payloader, counted per module.
            g_signal_connect(f, "media-configure", G_CALLBACK(+[](GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer k) {
                                 GstElement* e = gst_rtsp_media_get_element(media);
                                 if (GstElement* pay = gst_bin_get_by_name(GST_BIN(e), "pay0")) {
                                     GstPad* pad = gst_element_get_static_pad(pay, "sink");
                                     gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                                                       [](GstPad*, GstPadProbeInfo*, gpointer k) {
                                                           ++(*g_sent)[size_t(GPOINTER_TO_INT(k))];
                                                           return GST_PAD_PROBE_OK;
                                                       },
                                                       k, nullptr);
                                     gst_object_unref(pad);
                                     gst_object_unref(pay);
                                 }
                                 gst_object_unref(e);
                             }),
                             GINT_TO_POINTER(k));
            gst_rtsp_mount_points_add_factory(mounts, path.constData(), f);
        }
        g_object_unref(mounts);
        if (gst_rtsp_server_attach(server, nullptr) == 0) {
            std::fprintf(stderr, "cannot serve on %s:%d\n", qPrintable(moduleIp(k)), port);
            return 2;
        }
        servers.push_back(server);
    }
    // Commands on stdin: "count" prints the frames sent so far per module; the end of
    // input ends the server.
    std::thread commands([loop, n] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "count") {
                std::string out = "COUNT";
                for (int k = 0; k < n; ++k)
                    out += " " + std::to_string((*g_sent)[size_t(k)].load());
                std::printf("%s\n", out.c_str());
                std::fflush(stdout);
            }
        }
        g_main_loop_quit(loop);
    });
    std::printf("READY\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    commands.join();
    for (GstRTSPServer* s : servers)
        g_object_unref(s);
    g_main_loop_unref(loop);
    return 0;
}

// ---- one row: the wall with n panes ----

QList<long> askCounts(QProcess& server, int n)
{
    server.write("count\n");
    QElapsedTimer t;
    t.start();
    while (!server.canReadLine() && t.elapsed() < 5000)
        server.waitForReadyRead(100);
    const QList<QByteArray> parts = server.readLine().trimmed().split(' ');
    QList<long> out;
    for (int k = 0; k < n; ++k)
        out << (parts.size() > k + 1 ? parts[k + 1].toLong() : 0);
    return out;
}

// Starts the server child for n modules; false when it did not come up.
bool startServer(QProcess& server, const QString& dir, int n, int rtspPort)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--serve"), dir, QStringLiteral("--n"), QString::number(n), QStringLiteral("--port"),
                  QString::number(rtspPort)});
    if (!server.waitForStarted() || !server.waitForReadyRead(60000) || !server.readLine().startsWith("READY")) {
        std::fprintf(stderr, "the RTSP server did not start\n");
        return false;
    }
    return true;
}

void stopServer(QProcess& server)
{
    server.closeWriteChannel();
    if (!server.waitForFinished(10000))
        server.kill();
}

// The worst and the mean of frames shown (or decoded) against frames sent, in per cent.
std::pair<double, double> shownPercent(const QList<long>& shown, const QList<long>& sentBefore,
                                       const QList<long>& sentAfter)
{
    double worst = 1e9, sum = 0;
    const int n = int(shown.size());
    for (int i = 0; i < n; ++i) {
        const long sent = sentAfter[i] - sentBefore[i];
        const double pct = sent > 0 ? 100.0 * double(shown[i]) / double(sent) : 0;
        worst = std::min(worst, pct);
        sum += pct;
    }
    return {worst, n ? sum / n : 0};
}

int runRow(int n, int seconds, const QString& dir, int rtspPort)
{
    test::VideoEnv env;
    env.sdk.setTimeoutMs(5000);
    QProcess server;
    if (!startServer(server, dir, n, rtspPort))
        return 2;
    const quint16 managementPort = quint16(rtspPort + 1);
    env.setModulePort(managementPort);
    std::vector<std::unique_ptr<test::FakeOnvifDevice>> modules;
    for (int k = 0; k < n; ++k) {
        const QString ip = moduleIp(k);
        modules.push_back(std::make_unique<test::FakeOnvifDevice>(ip, managementPort));
        test::FakeOnvifDevice& m = *modules.back();
        if (!m.listening()) {
            std::fprintf(stderr, "module %s cannot listen\n", qPrintable(ip));
            return 2;
        }
        m.channelCount = 1;
        // Profile k of the module is /S<k>: S0 the main stream, S1 the sub stream.
        m.streamUriPattern = QStringLiteral("rtsp://%1:%2/S").arg(ip).arg(rtspPort) + QStringLiteral("%2");
        if (!test::registerModule(ip).ok) {
            std::fprintf(stderr, "module %s not registered\n", qPrintable(ip));
            return 2;
        }
        env.db.addClassroom(QStringLiteral("room%1").arg(k), QStringLiteral("127.0.1.%1").arg(10 + k),
                            QStringLiteral("10版本"), QStringLiteral("bench"), ip);
        env.db.exec(QStringLiteral("insert into DeviceConfig (chDeviceIP, m_iDeviceIndex) values ('%1', '%2')").arg(ip).arg(k));
    }
    CVideoWallDlg wall([](const QByteArray&, const QString&) {});
    wall.show();
    wall.Layout(n);
    QElapsedTimer opening;
    opening.start();
    for (int i = 0; i < n; ++i) {
        wall.selectPane(i);
        const int slot = wall.chooseClassroom(QStringLiteral("room%1").arg(i));
        wall.TogglePreview(slot);
        test::spinUntil([&] { return wall.pane(i)->isPlaying(); }, 20000);
    }
    auto allShowing = [&] {
        for (int i = 0; i < n; ++i)
            if (wall.pane(i)->framesShown() == 0)
                return false;
        return true;
    };
    test::spinUntil(allShowing, 60000);
    const double openS = double(opening.elapsed()) / 1000;
    int showing = 0;
    for (int i = 0; i < n; ++i)
        showing += wall.pane(i)->framesShown() > 0;
    runFor(3000);   // warm-up
    // What each pane plays, at what size: the decode floor plays the same.
    for (int i = 0; i < n; ++i) {
        const QSize size = wall.pane(i)->lastImageSize();
        std::printf("PANE %s %dx%d\n", qPrintable(wall.pane(i)->shownUri()), size.width(), size.height());
    }

    // Frames shown and sent are counted from here.
    QList<int> shownBefore;
    for (int i = 0; i < n; ++i)
        shownBefore << wall.pane(i)->framesShown();
    const QList<long> sentBefore = askCounts(server, n);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    double stall = 0;
    int threads = 0;
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        stall = std::max(stall, double(since.nsecsElapsed()) / 1e6 - 10.0);
        since.restart();
    });
    auto* timed = static_cast<TimedApplication*>(qApp);
    timed->measuring = true;
    since.start();
    probe.start(10);
    QTimer::singleShot(seconds * 500, &probe, [&] { threads = threadCount(); });
    runFor(seconds * 1000);
    probe.stop();
    timed->measuring = false;
    const double wallS = double(elapsed.nsecsElapsed()) / 1e9;
    const double cpu = (cpuSeconds() - cpuBefore) / wallS;
    const QList<long> sentAfter = askCounts(server, n);
    QList<long> shown;
    for (int i = 0; i < n; ++i)
        shown << wall.pane(i)->framesShown() - shownBefore[i];
    const auto [worst, mean] = shownPercent(shown, sentBefore, sentAfter);
    // One pane in full screen takes the main stream.
    QString fullScreen = QStringLiteral("-");
    if (n == 1) {
        wall.cycleZoom(0);
        test::spinUntil([&] { return wall.pane(0)->shownUri().endsWith(QLatin1String("/S0")); }, 10000);
        const int before = wall.pane(0)->framesShown();
        test::spinUntil([&] { return wall.pane(0)->framesShown() > before + 5; }, 10000);
        const QSize img = wall.pane(0)->lastImageSize();
        fullScreen = QStringLiteral("%1:%2x%3")
                         .arg(wall.pane(0)->shownUri().endsWith(QLatin1String("/S0")) ? QStringLiteral("main")
                                                                                      : QStringLiteral("sub"))
                         .arg(img.width())
                         .arg(img.height());
    }
    std::printf("RESULT %d %.3f %.1f %.1f %.1f %.0f %d %.1f %d %s %.1f\n", n, cpu, worst, mean, stall, peakRssMb(),
                threads, openS, showing, qPrintable(fullScreen), timed->longestMs);
    std::fflush(stdout);
    wall.reject();
    stopServer(server);
    return 0;
}

// ---- the decode floor: the panes' streams without the console ----

// Per stream: rtspsrc (as live view sets it) ! decodebin (the decoder live view uses) !
// videoscale ! videoconvert to BGRx at the pane's size ! fakesink. No queue, no hand-over to
// a window, no painting: what decoding and scaling alone cost.
int runFloor(const QStringList& panes, int seconds, const QString& dir, int rtspPort)
{
    if (!ensureGstreamer())
        return 2;
    const int n = int(panes.size());
    QProcess server;
    if (!startServer(server, dir, n, rtspPort))
        return 2;
    std::vector<GstElement*> pipelines;
    auto frames = std::make_unique<std::atomic<long>[]>(size_t(n));
    for (int i = 0; i < n; ++i) {
        const QStringList parts = panes[i].split(QLatin1Char(' '));
        const QStringList size = parts.value(1).split(QLatin1Char('x'));
        const QString launch = QStringLiteral("rtspsrc name=src location=\"%1\" latency=200 drop-on-latency=true ! "
                                              "decodebin name=dec ! videoscale ! videoconvert ! "
                                              "video/x-raw,format=BGRx,width=%2,height=%3 ! fakesink name=sink sync=false")
                                   .arg(parts.value(0), size.value(0), size.value(1));
        GError* err = nullptr;
        GstElement* p = gst_parse_launch(launch.toUtf8().constData(), &err);
        if (err) {
            std::fprintf(stderr, "floor pipeline: %s\n", err->message);
            g_error_free(err);
            return 2;
        }
        GstElement* dec = gst_bin_get_by_name(GST_BIN(p), "dec");
        useLiveViewDecoder(p, dec);
        gst_object_unref(dec);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad*, GstPadProbeInfo*, gpointer count) {
                              ++*static_cast<std::atomic<long>*>(count);
                              return GST_PAD_PROBE_OK;
                          },
                          &frames[size_t(i)], nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        gst_element_set_state(p, GST_STATE_PLAYING);
        pipelines.push_back(p);
    }
    auto allDecoding = [&] {
        for (int i = 0; i < n; ++i)
            if (frames[size_t(i)].load() == 0)
                return false;
        return true;
    };
    test::spinUntil(allDecoding, 60000);
    runFor(3000);   // warm-up, as the wall's row
    QList<long> before;
    for (int i = 0; i < n; ++i)
        before << frames[size_t(i)].load();
    const QList<long> sentBefore = askCounts(server, n);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    runFor(seconds * 1000);
    const double cpu = (cpuSeconds() - cpuBefore) / (double(elapsed.nsecsElapsed()) / 1e9);
    const QList<long> sentAfter = askCounts(server, n);
    QList<long> decoded;
    for (int i = 0; i < n; ++i)
        decoded << frames[size_t(i)].load() - before[i];
    const auto [worst, mean] = shownPercent(decoded, sentBefore, sentAfter);
    std::printf("FLOOR %d %.3f %.1f %.1f\n", n, cpu, worst, mean);
    std::fflush(stdout);
    for (GstElement* p : pipelines) {
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(p);
    }
    stopServer(server);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("The picture wall against N modules' streams: CPU, frames, stall, memory."));
    p.addHelpOption();
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Measured time per row (default 30)."),
                               QStringLiteral("S"), QStringLiteral("30"));
    QCommandLineOption panes(QStringLiteral("panes"), QStringLiteral("Pane counts (default 1,4,9,16,25,36)."),
                             QStringLiteral("LIST"), QStringLiteral("1,4,9,16,25,36"));
    QCommandLineOption row(QStringLiteral("row"), QStringLiteral("Internal: run one row here."), QStringLiteral("N"));
    QCommandLineOption serveOpt(QStringLiteral("serve"), QStringLiteral("Internal: serve the streams in DIR."),
                                QStringLiteral("DIR"));
    QCommandLineOption dirOpt(QStringLiteral("dir"), QStringLiteral("Internal: the encoded files."), QStringLiteral("DIR"));
    QCommandLineOption nOpt(QStringLiteral("n"), QStringLiteral("Internal: modules served."), QStringLiteral("N"));
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Internal: RTSP port."), QStringLiteral("PORT"));
    QCommandLineOption floorOpt(QStringLiteral("floor"),
                                QStringLiteral("Internal: decode these panes (\"URI WxH\", separated by ';') bare."),
                                QStringLiteral("PANES"));
    p.addOptions({seconds, panes, row, serveOpt, dirOpt, nOpt, portOpt, floorOpt});
    p.process(app);

    if (p.isSet(serveOpt))
        return serve(p.value(serveOpt), p.value(nOpt).toInt(), p.value(portOpt).toInt());
    const int s = qMax(1, p.value(seconds).toInt());
    if (p.isSet(row))
        return runRow(p.value(row).toInt(), s, p.value(dirOpt), p.value(portOpt).toInt());
    if (p.isSet(floorOpt))
        return runFloor(p.value(floorOpt).split(QLatin1Char(';'), Qt::SkipEmptyParts), s, p.value(dirOpt),
                        p.value(portOpt).toInt());

    QList<int> counts;
    for (const QString& c : p.value(panes).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const int n = c.toInt(); n == 1 || n == 4 || n == 9 || n == 16 || n == 25 || n == 36)
            counts << n;
    if (counts.isEmpty()) {
        std::fprintf(stderr, "--panes takes 1, 4, 9, 16, 25, 36\n");
        return 1;
    }
    QString why;
    if (!ensureGstreamer(&why)) {
        std::fprintf(stderr, "GStreamer: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    const int length = s + kOpenMarginS;
    std::printf("encoding %d s of main (1280x720) and sub (352x288) H.264 at %d fps...\n", length, kFps);
    std::fflush(stdout);
    if (!encode(dir.filePath(QStringLiteral("main.mkv")), 1280, 720, 2048, length)
        || !encode(dir.filePath(QStringLiteral("sub.mkv")), 352, 288, 384, length)) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    const int port = 20000 + int(getpid() % 20000);
    std::printf("decoder: %s; %d cores; %d s per row\n", qPrintable(h264Decoder().element),
                int(std::thread::hardware_concurrency()), s);
    std::printf("%6s %8s %8s %6s %9s %9s %9s %10s %9s %8s %8s %8s  %s\n", "panes", "cpu/s", "floor", "ratio",
                "shown min", "shown avg", "stall ms", "handler ms", "RSS MB", "threads", "open s", "showing",
                "full screen");
    std::fflush(stdout);
    bool failed = false;
    // Runs this program again with args; its output lines.
    auto child = [&](const QStringList& args) {
        QProcess c;
        c.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        c.start(QCoreApplication::applicationFilePath(),
                args + QStringList{QStringLiteral("--seconds"), QString::number(s), QStringLiteral("--dir"), dir.path(),
                                   QStringLiteral("--port"), QString::number(port)});
        c.waitForFinished(-1);
        return c.readAllStandardOutput().split('\n');
    };
    for (int n : counts) {
        QList<QByteArray> w;
        QStringList panesShown;
        for (const QByteArray& line : child({QStringLiteral("--row"), QString::number(n)})) {
            if (line.startsWith("RESULT"))
                w = line.split(' ');
            else if (line.startsWith("PANE "))
                panesShown << QString::fromUtf8(line.mid(5));
        }
        if (w.size() < 12) {
            std::printf("%6d  failed\n", n);
            failed = true;
            continue;
        }
        // The floor of the same streams, right after.
        QList<QByteArray> f;
        for (const QByteArray& line : child({QStringLiteral("--floor"), panesShown.join(QLatin1Char(';'))}))
            if (line.startsWith("FLOOR"))
                f = line.split(' ');
        const double floorCpu = f.size() >= 5 ? f[2].toDouble() : 0;
        if (floorCpu <= 0) {
            std::printf("%6d  floor failed\n", n);
            failed = true;
        }
        std::printf("%6d %8.2f %8.2f %6.2f %8.1f%% %8.1f%% %9.0f %10.1f %9.0f %8d %8.1f %5d/%-2d  %s  (floor shown min %.1f%%)\n",
                    n, w[2].toDouble(), floorCpu, floorCpu > 0 ? w[2].toDouble() / floorCpu : 0.0, w[3].toDouble(),
                    w[4].toDouble(), w[5].toDouble(), w[11].toDouble(), w[6].toDouble(), w[7].toInt(), w[8].toDouble(),
                    w[9].toInt(), n, w[10].constData(), f.size() >= 5 ? f[3].toDouble() : 0.0);
        std::fflush(stdout);
    }
    std::printf("targets: 36 panes: cpu/s <= 1.3 x floor, shown min >= 95%%, stall <= 50 ms, RSS <= 400 MB; "
                "16 panes: shown min >= 99%%; 1 pane in full screen: main\n");
    return failed ? 1 : 0;
}
