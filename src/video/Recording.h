#pragma once
// Where recordings go and when the automatic recording runs: the recording root (the
// setting video/record_root of torvel.ini, by default the data directory's "video"
// folder), its "mpeg4record/yyyy-MM-dd" day folders and the record file names.

#include "video/LocalVideoSettings.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace torvel::video {

QString recordRoot();
// Creates <root>/mpeg4record/<yyyy-MM-dd> when missing; the day folder, or empty when it
// cannot be created.
QString PrepareRecordFolder(const QDate& day, const QString& root = recordRoot());
// The path of a record file that opens at `when`: in that day's folder under `root`.
// Empty when the day folder cannot be made.
QString recordFilePath(const QString& root, const QString& moduleIp, int channelNumber, const QDateTime& when);
// The clock of recordings (tests set their own; empty: the system clock).
QDateTime recordNow();
void setRecordClock(std::function<QDateTime()> clock);

// "<module IP>_<channel %02d>_<yyyyMMdd>_<hhmmss>.mp4"
QString recordFileName(const QString& moduleIp, int channelNumber, const QDateTime& when);
// Whether `when` lies in one of that weekday's windows of the local record schedule
// (a group of 8 times hhmm per weekday, Sunday first: four start/end pairs).
bool inRecordSchedule(const LocalVideoSettings& s, const QDateTime& when);
// The pane-area arithmetic of the picture wall: pane i of n in a W x H area.
struct PaneRect {
    int x = 0, y = 0, w = 0, h = 0;
};
PaneRect paneRect(int i, int n, int areaWidth, int areaHeight);

} // namespace torvel::video
