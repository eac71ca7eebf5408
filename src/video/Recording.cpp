/*
 * Decides where recordings go and when the automatic recording runs. It resolves the root from the
 * ini file, creates per-day folders on demand and names files from module, channel and time. It
 * also offers a replaceable clock, a weekly window check and the pane geometry of a square grid.
 */
#include "video/Recording.h"

#include "data/Settings.h"

#include <QDir>
#include <QSettings>
#include <cmath>

namespace torvel::video {

QString recordRoot()
{
    // The ini file is read again on every call, and a blank value means the default.
    const QSettings ini(appSettings().filePath(QStringLiteral("torvel.ini")), QSettings::IniFormat);
    const QString root = ini.value(QStringLiteral("video/record_root")).toString().trimmed();
    return root.isEmpty() ? appSettings().filePath(QStringLiteral("video")) : root;
}

QString PrepareRecordFolder(const QDate& day, const QString& root)
{
    const QString folder = QDir(root).filePath(QStringLiteral("mpeg4record/") + day.toString(QStringLiteral("yyyy-MM-dd")));
    // An existing folder is returned without touching the disk further.
    if (QFileInfo(folder).isDir())
        return folder;
    return QDir().mkpath(folder) ? folder : QString();
}

namespace {
// A function-local static holds the clock, so it starts empty, which means the system clock.
std::function<QDateTime()>& recordClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}
} // namespace

QDateTime recordNow() { return recordClock() ? recordClock()() : QDateTime::currentDateTime(); }
void setRecordClock(std::function<QDateTime()> clock) { recordClock() = std::move(clock); }

QString recordFilePath(const QString& root, const QString& moduleIp, int channelNumber, const QDateTime& when)
{
    const QString folder = PrepareRecordFolder(when.date(), root);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(recordFileName(moduleIp, channelNumber, when));
}

QString recordFileName(const QString& moduleIp, int channelNumber, const QDateTime& when)
{
    // The channel is zero-padded to two digits: 3 becomes "03", and 123 stays "123".
    return QStringLiteral("%1_%2_%3.mp4")
        .arg(moduleIp)
        .arg(channelNumber, 2, 10, QLatin1Char('0'))
        .arg(when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

bool inRecordSchedule(const LocalVideoSettings& s, const QDateTime& when)
{
    // Qt numbers the days Monday 1 to Sunday 7, so the modulo turns Sunday into 0, and Wednesday
    // stays 3.
    const int day = when.date().dayOfWeek() % 7;   // Sunday 0
    if (day >= s.recordSchedule.size())
        return false;
    const auto& group = s.recordSchedule[day];
    // Times become hhmm numbers: 14:30 is 1430.
    const int now = when.time().hour() * 100 + when.time().minute();
    for (int w = 0; w < 4; ++w) {
        const int start = group[size_t(2 * w)];
        const int end = group[size_t(2 * w + 1)];
        // The end is exclusive, and a pair with start not below end, such as 0 and 0, is skipped.
        // So 1430 falls inside 1400 to 1700.
        if (start < end && now >= start && now < end)
            return true;
    }
    return false;
}

PaneRect paneRect(int i, int n, int W, int H)
{
    // The grid has d columns and rows, with d = round(sqrt n). For n = 9 and W = 640, d is 3 and w
    // = (640 - 12 + 4) / 3 = 210. Panes are spaced w + 4 apart, so pane 4 starts at x = 214.
    const int d = qMax(1, int(std::lround(std::sqrt(double(n)))));
    const int w = (W - 4 * d + 4) / d;
    const int h = (H - 4 * d + 4) / d;
    return {(i % d) * (w + 4), (i / d) * (h + 4), w, h};
}

} // namespace torvel::video
