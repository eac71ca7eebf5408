#pragma once
// Recording of voice talks, only when the operator has turned it on ([video] talk_record
// in torvel.ini, off by default): each talk's two voices, as the G.711 bytes they travel
// in, go to "<recording root>/talk/<yyyy-MM-dd>/<module IP>_<yyyyMMdd_HHmmss>_local.g711"
// (the console's) and "..._device.g711" (the module's). Each file stops growing at
// [video] talk_record_max_kb (65536, 64 MiB, by default).

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>
#include <array>

namespace torvel::video {

struct TalkRecordSettings {
    bool enabled = false;
    qint64 maxBytes = 64LL * 1024 * 1024;   // per file
    QString root;                            // the recording root
};
TalkRecordSettings talkRecordSettings();

class TalkRecorder {
public:
    ~TalkRecorder() { close(); }
    // Opens the two files of a talk with the module at moduleIp; false when the folder or
    // a file cannot be made (the talk goes on unrecorded).
    bool open(const TalkRecordSettings& settings, const QString& moduleIp, const QDateTime& when);
    // Appends encoded audio (flag 0 the console's voice, 1 the module's); any thread.
    void append(const QByteArray& data, int flag);
    void close();
    QStringList files() const;

private:
    mutable QMutex m_mutex;
    std::array<QFile, 2> m_files;
    qint64 m_maxBytes = 0;
};

} // namespace torvel::video
