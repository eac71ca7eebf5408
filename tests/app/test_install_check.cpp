// torvel --check: the data directory's permissions, the report's verdict and the packages it
// names, and that every GStreamer element the video code makes by name is in the checked list
// (so the package's dependencies and the check cannot fall behind the code).

#include "app/InstallCheck.h"
#include "video/GstElements.h"
#include "video/RtspStream.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>
#include <sys/stat.h>

using namespace torvel;
using State = CheckItem::State;

class TestInstallCheck : public QObject {
    Q_OBJECT
private slots:
    void dataDirPermissions_data();
    void dataDirPermissions();
    void verdictAndPackages();
    void everyElementOfTheCodeIsChecked();
    void decoderChoice_data();
    void decoderChoice();
    void checkSaysWhichDecoder();
    void serverDriverCountsOnlyWhenUsed();
    void webhookSecretIsChecked_data();
    void webhookSecretIsChecked();
};

void TestInstallCheck::dataDirPermissions_data()
{
    QTest::addColumn<int>("dirMode");   // -1: no folder
    QTest::addColumn<int>("iniMode");   // -1: no torvel.ini
    QTest::addColumn<bool>("passes");
    QTest::newRow("not created yet") << -1 << -1 << true;
    QTest::newRow("as --init makes it") << 0700 << 0600 << true;
    QTest::newRow("folder open to others") << 0755 << 0600 << false;
    QTest::newRow("settings readable by others") << 0700 << 0644 << false;
    QTest::newRow("not made by --init") << 0700 << -1 << false;
    QTest::newRow("not writable") << 0500 << 0600 << false;
}

void TestInstallCheck::dataDirPermissions()
{
    QFETCH(int, dirMode);
    QFETCH(int, iniMode);
    QFETCH(bool, passes);
    if (::geteuid() == 0 && dirMode == 0500)
        QSKIP("root writes anywhere");
    QTemporaryDir base;
    const QString dir = base.filePath("data");
    if (dirMode >= 0) {
        QVERIFY(QDir().mkdir(dir));
        if (iniMode >= 0) {
            QFile ini(QDir(dir).filePath("torvel.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.close();
            QCOMPARE(::chmod(QFile::encodeName(ini.fileName()).constData(), mode_t(iniMode)), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(dirMode)), 0);
    }
    CheckReport r;
    r.items = checkDataDir(dir);
    QCOMPARE(r.ok(), passes);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
}

void TestInstallCheck::verdictAndPackages()
{
    CheckReport r;
    r.items << CheckItem{"GStreamer elements", "rtspsrc", State::Ok, "live view", "gstreamer1.0-plugins-good"};
    QVERIFY(r.text().contains("Everything this installation uses is there."));
    // A note does not fail the check, but the verdict names what does not work here.
    r.items << CheckItem{"Audio devices", "alarm sounds", State::Note, "no sound server", ""}
            << CheckItem{"Audio devices", "microphone (default)", State::Note, "no sound server", ""};
    QVERIFY(r.ok());
    QVERIFY(!r.text().contains("Everything this installation uses is there."));
    QVERIFY(r.text().contains("but here and now these do not work: alarm sounds, microphone (default)."));
    // Whether the alarm can be heard here is always said.
    const QList<CheckItem> audio = checkAudio(QDir::tempPath() + "/no-such-dir");
    QVERIFY(!audio.isEmpty() && audio.first().name == "alarm sounds");
    QVERIFY(audio.first().state == State::Ok || audio.first().detail.contains("alarm sounds and beeps cannot play"));
    r.items << CheckItem{"GStreamer elements", "avdec_h264", State::Missing, "live view", "gstreamer1.0-libav"}
            << CheckItem{"GStreamer elements", "avenc_aac", State::Missing, "recording", "gstreamer1.0-libav"}
            << CheckItem{"CJK font", "Simplified Chinese", State::Missing, "none", "fonts-noto-cjk"};
    QVERIFY(!r.ok());
    QCOMPARE(r.missingPackages(), (QStringList{"gstreamer1.0-libav", "fonts-noto-cjk"}));
    const QString text = r.text();
    QVERIFY(text.contains("MISSING  avdec_h264"));
    QVERIFY(text.contains("(package gstreamer1.0-libav)"));
    QVERIFY(text.contains("apt-get install gstreamer1.0-libav fonts-noto-cjk"));

    // On this machine (tools/install-deps.sh) every element is there (hardware decoders
    // where the machine has them).
    for (const CheckItem& i : checkGstElements())
        QVERIFY2(i.state == State::Ok || (i.state == State::Note && i.detail.contains("hardware")),
                 qPrintable(i.name + " " + i.package));
}

// Live view decodes H.264 on the hardware where a VA-API decoder opens, else in software;
// --check says which.
void TestInstallCheck::decoderChoice_data()
{
    QTest::addColumn<QStringList>("usable");
    QTest::addColumn<QString>("element");
    QTest::addColumn<bool>("hardware");
    QTest::newRow("no GPU") << QStringList() << "avdec_h264" << false;
    QTest::newRow("VA plugin") << QStringList{"vah264dec", "vaapih264dec"} << "vah264dec" << true;
    QTest::newRow("older VA-API plugin only") << QStringList{"vaapih264dec"} << "vaapih264dec" << true;
}

void TestInstallCheck::decoderChoice()
{
    QFETCH(QStringList, usable);
    QFETCH(QString, element);
    QFETCH(bool, hardware);
    const video::DecoderChoice c = video::chooseH264Decoder([&](const char* e) { return usable.contains(e); });
    QCOMPARE(c.element, element);
    QCOMPARE(c.hardware, hardware);
}

void TestInstallCheck::checkSaysWhichDecoder()
{
    CheckReport r;
    r.items << checkGstElements();
    const QString text = r.text();
    const video::DecoderChoice& used = video::h264Decoder();
    QVERIFY2(text.contains("Video decoding:\n  ok       H.264" + QString(22 - 5, ' ') + " " + used.element
                           + (used.hardware ? " (hardware" : " (software")),
             qPrintable(text));
}

// Any string in the video code that names a GStreamer element (in a call or inside a pipeline
// description) must be in the checked list, which gives its package.
void TestInstallCheck::everyElementOfTheCodeIsChecked()
{
    QVERIFY(video::ensureGstreamer());
    QSet<QString> listed;
    for (const video::GstElementUse& e : video::gstElementsUsed())
        listed.insert(QLatin1String(e.element));
    const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    // Hyphenated words are property names ("current-level-buffers"), not elements.
    const QRegularExpression word(QStringLiteral("[a-z][a-z0-9_-]+"));
    QStringList unlisted;
    int files = 0;
    for (QDirIterator it(QStringLiteral(TORVEL_SOURCE_DIR "/src/video"), {"*.cpp"}); it.hasNext();) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        ++files;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = literal.globalMatch(text); m.hasNext();) {
            for (auto w = word.globalMatch(m.next().captured(1)); w.hasNext();) {
                const QString name = w.next().captured(0);
                GstElementFactory* factory = gst_element_factory_find(name.toUtf8().constData());
                if (!factory)
                    continue;
                gst_object_unref(factory);
                if (!listed.contains(name) && !unlisted.contains(name))
                    unlisted << name + " (" + QFileInfo(f).fileName() + ")";
            }
        }
    }
    QVERIFY(files > 5);
    QVERIFY2(unlisted.isEmpty(), qPrintable(unlisted.join(", ")));
}

void TestInstallCheck::serverDriverCountsOnlyWhenUsed()
{
    QTemporaryDir dir;
    auto stateOf = [&](const char* driver) {
        for (const CheckItem& i : checkSqlDrivers(dir.path()))
            if (i.name == QLatin1String(driver))
                return i.state;
        return State::Missing;
    };
    QCOMPARE(stateOf("QSQLITE"), State::Ok);
    QFile ini(dir.filePath("torvel.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[database]\ndriver = postgres\n");
    ini.close();
    QCOMPARE(stateOf("QPSQL"), QSqlDatabase::isDriverAvailable("QPSQL") ? State::Ok : State::Missing);
    QVERIFY(checkSqlDrivers(dir.path()).size() == 3);
}

// With the web side on and webhooks set, --check fails on a webhook secret shorter than 16
// bytes and says so; with the web side off it says nothing of it.
void TestInstallCheck::webhookSecretIsChecked_data()
{
    QTest::addColumn<QByteArray>("web");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("ok");
    QTest::newRow("web off") << QByteArray("enabled = false\nwebhook_urls = http://127.0.0.1:9/h\nwebhook_secret = k\n") << 0 << true;
    QTest::newRow("short secret") << QByteArray("enabled = true\nwebhook_urls = http://127.0.0.1:9/h\nwebhook_secret = k\n") << 1 << false;
    QTest::newRow("16 bytes") << QByteArray("enabled = true\nwebhook_urls = http://127.0.0.1:9/h\nwebhook_secret = 0123456789abcdef\n") << 1 << true;
    QTest::newRow("no webhooks") << QByteArray("enabled = true\n") << 1 << true;
}

void TestInstallCheck::webhookSecretIsChecked()
{
    QFETCH(QByteArray, web);
    QFETCH(int, items);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    QFile ini(dir.filePath("torvel.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[web]\n" + web);
    ini.close();
    CheckReport r;
    r.items = checkWebSettings(dir.path());
    QCOMPARE(r.items.size(), items);
    QCOMPARE(r.ok(), ok);
    if (!ok)
        QVERIFY(r.text().contains("webhook_secret holds 1 bytes"));
}

QTEST_MAIN(TestInstallCheck)
#include "test_install_check.moc"
