/*
 * Builds the report for `torvel --check`. Each check function probes one area and returns
 * CheckItems: GStreamer elements, Qt SQL drivers, PostgreSQL change triggers, a CJK font, audio,
 * serial ports, the data directory and the web settings. checkInstallation concatenates them in a
 * fixed order into a CheckReport. Several checks read torvel.ini in the data directory to decide
 * whether something is used here, and a missing ini makes each such value empty. An item is
 * Missing only when this installation needs it, and Note when it is absent but optional or
 * expected only later; ok() and text() turn the list into a verdict.
 */
#include "app/InstallCheck.h"

#include "data/Settings.h"
#include "link/ChangeListener.h"
#include "projector/SerialPorts.h"
#include "video/GstElements.h"
#include "video/RtspStream.h"
#include "video/VoiceTalk.h"

#include <QDir>
#include <QFileInfo>
#include <QAudioDevice>
#include <QFontDatabase>
#include <QMediaDevices>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QTextStream>

#include <sys/stat.h>
#include <unistd.h>

namespace torvel {

using State = CheckItem::State;

namespace {

const QString kGst = QStringLiteral("GStreamer elements");
const QString kSql = QStringLiteral("Qt SQL drivers");
const QString kFont = QStringLiteral("CJK font");
const QString kAudio = QStringLiteral("Audio devices");
const QString kSerial = QStringLiteral("Serial ports");
const QString kData = QStringLiteral("Data directory");
const QString kDatabase = QStringLiteral("Database");

bool hasIni(const QString& dataDir) { return QFileInfo(QDir(dataDir).filePath(QStringLiteral("torvel.ini"))).isFile(); }

// Empty when torvel.ini is absent or the key is unset, with whitespace trimmed. Keys take
// QSettings' group/key form, e.g. "database/driver" reads driver under [database].
QString iniValue(const QString& dataDir, const char* key)
{
    if (!hasIni(dataDir))
        return QString();
    const QSettings ini(QDir(dataDir).filePath(QStringLiteral("torvel.ini")), QSettings::IniFormat);
    return ini.value(QLatin1String(key)).toString().trimmed();
}

} // namespace

// Notes never fail the check; a single Missing item does.
bool CheckReport::ok() const
{
    for (const CheckItem& i : items)
        if (i.state == State::Missing)
            return false;
    return true;
}

// Lists each package once, in order of first appearance; Missing items without a package add
// nothing.
QStringList CheckReport::missingPackages() const
{
    QStringList out;
    for (const CheckItem& i : items)
        if (i.state == State::Missing && !i.package.isEmpty() && !out.contains(i.package))
            out << i.package;
    return out;
}

// A section header is printed whenever an item's section differs from the previous item's, so the
// listing relies on items of a section being adjacent.
QString CheckReport::text() const
{
    QString out;
    QTextStream s(&out);
    QString section;
    for (const CheckItem& i : items) {
        if (i.section != section) {
            section = i.section;
            s << section << ":\n";
        }
        // Marks are padded to seven characters and names to 22, so the columns line up.
        const char* mark = i.state == State::Ok ? "ok     " : i.state == State::Missing ? "MISSING" : "note   ";
        s << "  " << mark << "  " << i.name.leftJustified(22) << ' ' << i.detail;
        // The package is named for Missing and Note items, never for Ok ones.
        if (i.state != State::Ok && !i.package.isEmpty())
            s << " (package " << i.package << ")";
        s << '\n';
    }
    const QStringList pkgs = missingPackages();
    QStringList notes;
    for (const CheckItem& i : items)
        if (i.state == State::Note)
            notes << i.name;
    // Three outcomes: all present; installed but with notes, which are then named; or something
    // missing.
    if (ok() && notes.isEmpty()) {
        s << "Everything this installation uses is there.\n";
    } else if (ok()) {
        // Installed, but not everything works here now (a note each above): say so.
        s << "Everything this installation uses is installed, but here and now these do not work: "
          << notes.join(QStringLiteral(", ")) << ".\n";
    } else {
        s << "Something this installation uses is missing.";
        // Items without a package cannot be named here, so the apt-get hint may be absent even
        // though the check failed.
        if (!pkgs.isEmpty())
            s << " Install it with: apt-get install " << pkgs.join(QLatin1Char(' '));
        s << '\n';
    }
    return out;
}

QList<CheckItem> checkGstElements()
{
    QList<CheckItem> out;
    QString why;
    // If GStreamer itself cannot start, every element below is reported absent without being
    // probed.
    const bool gst = video::ensureGstreamer(&why);
    if (!gst)
        out << CheckItem{kGst, QStringLiteral("GStreamer"), State::Missing, why, QStringLiteral("libgstreamer1.0-0")};
    for (const video::GstElementUse& e : video::gstElementsUsed()) {
        const bool there = gst && video::gstElementAvailable(e.element);
        // An absent optional element becomes a Note, and an absent required one becomes Missing.
        out << CheckItem{kGst, QLatin1String(e.element), there ? State::Ok : e.optional ? State::Note : State::Missing,
                         QLatin1String(e.purpose), QLatin1String(e.package)};
    }
    if (gst) {
        // Which H.264 decoder live view uses here: the hardware one only where it opens.
        const video::DecoderChoice& dec = video::h264Decoder();
        // This item is listed as Ok either way; the detail says whether the hardware or the
        // software decoder was picked.
        out << CheckItem{QStringLiteral("Video decoding"), QStringLiteral("H.264"), State::Ok,
                         dec.hardware ? dec.element + QStringLiteral(" (hardware, VA-API)")
                                      : dec.element + QStringLiteral(" (software; no usable VA-API decoder)"),
                         QString()};
    }
    return out;
}

QList<CheckItem> checkSqlDrivers(const QString& dataDir)
{
    // SQLite always holds the local stores; a server driver counts only when torvel.ini uses it.
    const QString driver = iniValue(dataDir, "database/driver").toLower();
    struct Driver {
        const char* name;
        const char* setting;
        const char* purpose;
        const char* package;
    };
    const Driver drivers[] = {
        {"QSQLITE", "sqlite", "local stores and the SQLite database", "libqt6sql6-sqlite"},
        {"QPSQL", "postgres", "a PostgreSQL database", "libqt6sql6-psql"},
        {"QODBC", "odbc", "an ODBC data source", "libqt6sql6-odbc"},
    };
    QList<CheckItem> out;
    for (const Driver& d : drivers) {
        // QSQLITE always counts as used, and the others only when database/driver names their
        // setting. For example, driver=postgres makes an absent QPSQL Missing but an absent QODBC
        // only a Note.
        const bool used = qstrcmp(d.name, "QSQLITE") == 0 || driver == QLatin1String(d.setting);
        const bool there = QSqlDatabase::isDriverAvailable(QLatin1String(d.name));
        QString detail = QLatin1String(d.purpose);
        if (!used)
            detail += QStringLiteral(", not used here");
        // An installed driver is Ok even when unused; its detail still says it is not used here.
        out << CheckItem{kSql, QLatin1String(d.name), there ? State::Ok : used ? State::Missing : State::Note, detail,
                         QLatin1String(d.package)};
    }
    return out;
}

QList<CheckItem> checkCjkFont()
{
    // Any family with Simplified Chinese support passes, and the first one found is shown.
    const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (families.isEmpty())
        return {CheckItem{kFont, QStringLiteral("Simplified Chinese"), State::Missing,
                          QStringLiteral("no font shows the console's Chinese texts"), QStringLiteral("fonts-noto-cjk")}};
    return {CheckItem{kFont, QStringLiteral("Simplified Chinese"), State::Ok, families.first(), QString()}};
}

QList<CheckItem> checkAudio(const QString& dataDir)
{
    // The devices are the sound server's (PulseAudio or PipeWire), which runs in the
    // operator's session: without it a talk still connects, and says which one is missing;
    // alarms still show, but their sound and the beeps are not heard.
    QList<CheckItem> out;
    // A null default output means there is no sound server or output device at this moment, which
    // is only a Note.
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    out << CheckItem{kAudio, QStringLiteral("alarm sounds"), output.isNull() ? State::Note : State::Ok,
                     output.isNull() ? QStringLiteral("no sound server or no output device here: alarm sounds and "
                                                      "beeps cannot play (alarms still show)")
                                     : QStringLiteral("played on ") + output.description(),
                     QString()};
    // Each entry pairs a display name with the GStreamer factory that probes it and the torvel.ini
    // key naming a specific device.
    const struct {
        const char* name;
        const char* factory;
        const char* key;
    } devices[] = {{"microphone", "pulsesrc", "audio/capture_device"}, {"speakers", "pulsesink", "audio/playback_device"}};
    for (const auto& d : devices) {
        if (!video::gstElementAvailable(d.factory))
            continue;   // listed (and failed) among the elements
        // An empty ini value means the sound server's default device, which the item name then
        // says.
        const QString device = iniValue(dataDir, d.key);
        const QString name = device.isEmpty() ? QStringLiteral("%1 (default)").arg(QLatin1String(d.name))
                                              : QStringLiteral("%1 %2").arg(QLatin1String(d.name), device);
        // A device that does not answer is only a Note, since the sound server may run only in the
        // operator's session.
        const bool there = video::soundDeviceAnswers(d.factory, device);
        out << CheckItem{kAudio, name, there ? State::Ok : State::Note,
                         there ? QStringLiteral("the sound server answers")
                               : QStringLiteral("no sound server or no such device here (voice talk would be silent)"),
                         QString()};
    }
    return out;
}

QList<CheckItem> checkSerialPorts(const QString& dataDir)
{
    QList<CheckItem> out;
    QStringList configured;
    // serial/ports is a comma-separated list; empty entries are skipped and each entry is trimmed.
    // For example, "/dev/ttyS0, ,/dev/ttyUSB0" gives two paths.
    for (const QString& p : iniValue(dataDir, "serial/ports").split(QLatin1Char(','), Qt::SkipEmptyParts))
        configured << p.trimmed();
    QSet<QString> listed;
    // Every port the system lists is Ok, whether or not torvel.ini names it.
    for (const projector::SerialPortEntry& e : projector::listSerialPorts({})) {
        listed.insert(e.path);
        out << CheckItem{kSerial, e.path, State::Ok, QStringLiteral("listed by the system"), QString()};
    }
    for (const QString& p : configured) {
        // A configured port the system already listed is not reported twice.
        if (listed.contains(p))
            continue;
        // A configured port that is absent is only a Note, since plugged devices may appear later.
        const bool there = QFileInfo::exists(p);
        out << CheckItem{kSerial, p, there ? State::Ok : State::Note,
                         there ? QStringLiteral("set in torvel.ini") : QStringLiteral("set in torvel.ini, not there now"),
                         QString()};
    }
    // No port at all is a Note, not Missing, because the installation can run without the
    // projector code writer.
    if (out.isEmpty())
        out << CheckItem{kSerial, QStringLiteral("(none)"), State::Note,
                         QStringLiteral("no serial port: the projector code writer needs one"), QString()};
    return out;
}

QList<CheckItem> checkDataDir(const QString& dataDir)
{
    const QFileInfo fi(dataDir);
    // A directory not yet created is only a Note, since --check may run before --init.
    if (!fi.exists())
        return {CheckItem{kData, dataDir, State::Note, QStringLiteral("not created yet: torvel --init"), QString()}};
    QList<CheckItem> out;
    auto add = [&](const QString& name, bool good, const QString& detail) {
        out << CheckItem{kData, name, good ? State::Ok : State::Missing, detail, QString()};
    };
    if (!fi.isDir()) {
        add(dataDir, false, QStringLiteral("is not a folder"));
        return out;
    }
    const bool mine = fi.ownerId() == ::getuid();
    const bool writable = ::access(QFile::encodeName(dataDir).constData(), R_OK | W_OK | X_OK) == 0;
    struct stat st {};
    const unsigned mode = ::stat(QFile::encodeName(dataDir).constData(), &st) == 0 ? unsigned(st.st_mode) & 0777u : 0u;
    // Closed means no group or other bits at all, e.g. 700 passes and 750 does not.
    const bool closed = (mode & 077u) == 0;
    // Formats the permission bits as three octal digits, e.g. a folder made by --init shows "mode
    // 700".
    QString detail = QStringLiteral("mode %1").arg(mode, 3, 8, QLatin1Char('0'));
    if (!mine)
        detail += QStringLiteral(", owned by another user");
    if (!writable)
        detail += QStringLiteral(", not writable");
    if (!closed)
        detail += QStringLiteral(", open to other users (chmod 700)");
    // The folder passes only when all three conditions hold, and each failed one adds its own
    // phrase to the detail.
    add(dataDir, mine && writable && closed, detail);
    const QFileInfo ini(QDir(dataDir).filePath(QStringLiteral("torvel.ini")));
    if (ini.exists()) {
        // Only group and other read/write bits count, so 600 or 700 passes and 640 fails.
        const bool iniClosed = !(ini.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup
                                                      | QFile::WriteOther));
        add(ini.filePath(), iniClosed,
            iniClosed ? QStringLiteral("readable by its owner only")
                      : QStringLiteral("holds the modules' password and is open to others (chmod 600)"));
    } else {
        // A data directory without torvel.ini is Missing.
        add(ini.filePath(), false, QStringLiteral("missing: the folder was not made by torvel --init"));
    }
    return out;
}

QList<CheckItem> checkWebSettings(const QString& dataDir)
{
    const AppSettings s = AppSettings::load(dataDir);
    // With the web side disabled nothing is listed at all.
    if (!s.web.enabled)
        return {};
    // A non-empty problem() makes the item Missing, and the text reports the secret's UTF-8 byte
    // count against kMinWebhookSecretBytes.
    const QString problem = s.web.problem();
    return {CheckItem{QStringLiteral("Web side"), QStringLiteral("[web] in torvel.ini"),
                      problem.isEmpty() ? CheckItem::State::Ok : CheckItem::State::Missing,
                      problem.isEmpty()
                          ? QStringLiteral("the settings hold")
                          : QStringLiteral("webhook_secret holds %1 bytes; with webhook_urls set it needs at least %2: "
                                           "the web side does not start")
                                .arg(s.web.webhookSecret.toUtf8().size())
                                .arg(WebSettings::kMinWebhookSecretBytes),
                      QString()}};
}

QList<CheckItem> checkChangeNotification(const QString& dataDir)
{
    // Only a PostgreSQL database tells the console which rows others changed, through the
    // triggers the console makes at its start (or the owner made before).
    if (iniValue(dataDir, "database/driver").toLower() != QLatin1String("postgres")
        || !QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return {};
    const QString name = QStringLiteral("changes by other connections");
    Database db(QStringLiteral("torvel-check"));
    QString why;
    // An unreachable server is only a Note, so --check still completes without the database.
    if (!db.OpenMainDatabase(AppSettings::load(dataDir).db, &why))
        return {CheckItem{kDatabase, name, State::Note, QStringLiteral("cannot reach the database: %1").arg(why),
                          QString()}};
    // Triggers that already exist settle it, whatever rights this role has.
    if (ChangeListener::triggersPresent(db.connection()))
        return {CheckItem{kDatabase, name, State::Ok, QStringLiteral("the change triggers are there"), QString()}};
    const QStringList missing = ChangeListener::missingRights(db.connection());
    // No missing rights means the console can create the triggers itself at start, so their
    // absence is fine.
    if (missing.isEmpty())
        return {CheckItem{kDatabase, name, State::Ok,
                          QStringLiteral("the console makes the change triggers at its start"), QString()}};
    // Without the triggers or the rights to make them, the item fails and lists the rights the
    // role lacks.
    return {CheckItem{kDatabase, name, State::Missing,
                      QStringLiteral("the role may not make the change triggers (missing: %1); other connections' "
                                     "writes would be seen only by reading the state once a minute. Grant these, or "
                                     "start the console once as the tables' owner")
                          .arg(missing.join(QStringLiteral(", "))),
                      QString()}};
}

CheckReport checkInstallation(const QString& dataDir)
{
    CheckReport r;
    // The order here is the order of the sections in text().
    r.items << checkGstElements() << checkSqlDrivers(dataDir) << checkChangeNotification(dataDir) << checkCjkFont()
            << checkAudio(dataDir) << checkSerialPorts(dataDir) << checkDataDir(dataDir) << checkWebSettings(dataDir);
    return r;
}

} // namespace torvel
