#pragma once
// The local video settings, read from "DemoLocalCfg.dat" in the data directory at
// start (the console never writes it; a missing file is created empty and the
// defaults apply).

#include <QList>
#include <QString>
#include <array>

namespace torvel::video {

struct LocalVideoSettings {
    int cycleIntervalSec = 20;        // below 5 reads as 5
    bool cycling = false;
    bool decoderCard = false;
    bool secondCard = false;
    int recordFileMinutes = 60;       // above 60 reads as 60
    bool autoRecord = false;
    bool secondRecordFlag = false;
    int recordDriveIndex = 0;
    int lastDriveIndex = 0;
    QString downloadFolder;           // created when missing
    QString pictureFolder;
    QString remoteCfgFolder;
    bool deviceTimeCheck = false;
    int deviceTimeCheckInterval = 0;  // negative reads as 0
    int pairFirst = 10;
    int pairSecond = 7200;
    std::array<bool, 4> flags{true, true, true, true};
    QString text;
    bool noDecode = false;
    bool blockingPreview = true;
    bool debugOutput = false;
    // Record schedule: groups of 8 numbers as read (times as hhmm).
    QList<std::array<int, 8>> recordSchedule;
    int bFramesToDrop = 0;
    bool sdkRendering = false;

    static QString filePath();
    // Reads the file of the data directory and makes the three folders.
    static LocalVideoSettings LoadLocalSettings();
    // Parses the file's text (no folders are made).
    static LocalVideoSettings parse(const QString& text, const QString& dataDir);
};

// The settings read at start (defaults until LoadLocalSettings has run).
const LocalVideoSettings& localVideoSettings();
void setLocalVideoSettings(const LocalVideoSettings& s);

} // namespace torvel::video
