/*
 * Reads a settings file with one value per line into LocalVideoSettings and keeps a process-wide
 * copy of the result. parse maps fixed line positions to fields, keeps the struct defaults for
 * lines that are missing, and clamps a few values. LoadLocalSettings reads the file, parses it and
 * stores the result, so localVideoSettings returns the loaded values from then on.
 */
#include "video/LocalVideoSettings.h"

#include "data/Settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace torvel::video {

namespace {

LocalVideoSettings& current()
{
    // Built on first use from empty text, so until a load, callers see the defaults with the three
    // folders resolved under dataDir.
    static LocalVideoSettings s = LocalVideoSettings::parse(QString(), appSettings().dataDir);
    return s;
}

// The folders were drive-C paths on the original platform; here they live under the
// data directory. A path of the form "X:\a\b" becomes DATA/a/b.
QString folderPath(const QString& value, const QString& dataDir)
{
    QString v = value.trimmed();
    // Example: "D:\Video\Clips" loses "D:\" and becomes "Video/Clips", then DATA/Video/Clips.
    // Backslashes are only replaced when a drive prefix was found, and an absolute path without a
    // drive is kept as it is by absoluteFilePath.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]?"));
    if (drive.match(v).hasMatch()) {
        v.remove(drive);
        v.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    if (v.isEmpty())
        return dataDir;
    return QDir::cleanPath(QDir(dataDir).absoluteFilePath(v));
}

} // namespace

const LocalVideoSettings& localVideoSettings() { return current(); }
void setLocalVideoSettings(const LocalVideoSettings& s) { current() = s; }

QString LocalVideoSettings::filePath() { return appSettings().filePath(QStringLiteral("DemoLocalCfg.dat")); }

LocalVideoSettings LocalVideoSettings::parse(const QString& text, const QString& dataDir)
{
    LocalVideoSettings s;
    // Splits on LF or CRLF, so files with either line ending parse the same way.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
    // Trailing blank lines are dropped so they don't shift where the schedule tail is found.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    auto has = [&](int i) { return i < lines.size(); };
    // A line that is present but not a number reads as 0 rather than the default. flag is true
    // only for exactly 1, so "2" reads as false.
    auto num = [&](int i, int def) { return has(i) ? lines[i].trimmed().toInt() : def; };
    auto flag = [&](int i, bool def) { return has(i) ? lines[i].trimmed().toInt() == 1 : def; };

    // Example: "3" reads as 5, and a missing line keeps 20.
    s.cycleIntervalSec = std::max(5, num(0, s.cycleIntervalSec));
    s.cycling = flag(1, s.cycling);
    s.decoderCard = flag(2, s.decoderCard);
    s.secondCard = flag(3, s.secondCard);
    // Example: 90 reads as 60; there is no lower bound.
    s.recordFileMinutes = std::min(60, num(4, s.recordFileMinutes));
    s.autoRecord = flag(5, s.autoRecord);
    s.secondRecordFlag = flag(6, s.secondRecordFlag);
    s.recordDriveIndex = num(7, s.recordDriveIndex);
    s.lastDriveIndex = num(8, s.lastDriveIndex);
    s.downloadFolder = folderPath(has(9) ? lines[9] : QStringLiteral("C:\\DownLoad"), dataDir);
    s.pictureFolder = folderPath(has(10) ? lines[10] : QStringLiteral("C:\\Picture"), dataDir);
    s.remoteCfgFolder = folderPath(has(11) ? lines[11] : QStringLiteral("C:\\SaveRemoteCfgFile"), dataDir);
    s.deviceTimeCheck = flag(12, s.deviceTimeCheck);
    s.deviceTimeCheckInterval = std::max(0, num(13, s.deviceTimeCheckInterval));
    s.pairFirst = num(14, s.pairFirst);
    s.pairSecond = num(15, s.pairSecond);
    for (int i = 0; i < 4; ++i)
        s.flags[size_t(i)] = flag(16 + i, s.flags[size_t(i)]);
    if (has(20))
        s.text = lines[20];
    s.noDecode = flag(21, s.noDecode);
    s.blockingPreview = flag(22, s.blockingPreview);
    s.debugOutput = flag(23, s.debugOutput);
    // The rest: the schedule in groups of 8, then the B-frame count and the rendering flag.
    const int rest = int(lines.size()) - 24;
    if (rest >= 2) {
        const int scheduleLines = rest - 2;
        for (int g = 0; g + 8 <= scheduleLines; g += 8) {
            std::array<int, 8> group{};
            for (int k = 0; k < 8; ++k)
                group[size_t(k)] = lines[24 + g + k].trimmed().toInt();
            s.recordSchedule.append(group);
        }
        s.bFramesToDrop = num(24 + scheduleLines, 0);
        s.sdkRendering = flag(25 + scheduleLines, false);
    }
    return s;
}

LocalVideoSettings LocalVideoSettings::LoadLocalSettings()
{
    // Read when there is one; a missing file means the defaults, and neither it nor the
    // folders it names are made: nothing of the console writes into them.
    QFile f(filePath());
    QString text;
    if (f.exists() && f.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(f.readAll());
    LocalVideoSettings s = parse(text, appSettings().dataDir);
    // The shared copy is replaced, so later calls to localVideoSettings return these values.
    setLocalVideoSettings(s);
    return s;
}

} // namespace torvel::video
