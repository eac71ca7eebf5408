/*
 * Reads the talk-recording settings from torvel.ini and writes each talk's two G.711 streams to
 * their own files. open makes the dated folder and opens both files, append adds bytes to one of
 * them up to the size cap, and close ends both. A mutex guards the files and the cap, so append
 * may run on audio threads while the owner opens or closes.
 */
#include "video/TalkRecording.h"

#include "data/Settings.h"
#include "video/Recording.h"

#include <QDir>
#include <QSettings>

namespace torvel::video {

TalkRecordSettings talkRecordSettings()
{
    const QSettings ini(appSettings().filePath(QStringLiteral("torvel.ini")), QSettings::IniFormat);
    TalkRecordSettings s;
    s.enabled = ini.value(QStringLiteral("video/talk_record"), false).toBool();
    bool ok = false;
    const qint64 kb = ini.value(QStringLiteral("video/talk_record_max_kb")).toLongLong(&ok);
    // A missing, non-numeric, zero or negative value keeps the 64 MiB default; 1024 gives
    // 1,048,576 bytes.
    if (ok && kb > 0)
        s.maxBytes = kb * 1024;
    s.root = recordRoot();
    return s;
}

bool TalkRecorder::open(const TalkRecordSettings& settings, const QString& moduleIp, const QDateTime& when)
{
    // Any talk still open is ended first, so a refused open leaves nothing recording.
    close();
    if (!settings.enabled)
        return false;
    const QString folder = QDir(settings.root).filePath(QStringLiteral("talk/") + when.toString(QStringLiteral("yyyy-MM-dd")));
    if (!QDir().mkpath(folder))
        return false;
    const QString base = QDir(folder).filePath(moduleIp + QLatin1Char('_') + when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QMutexLocker lock(&m_mutex);
    m_maxBytes = settings.maxBytes;
    m_files[0].setFileName(base + QStringLiteral("_local.g711"));
    m_files[1].setFileName(base + QStringLiteral("_device.g711"));
    // Files open for appending, so a second talk with the same module in the same second adds to
    // the existing files. If either file fails to open, both are closed.
    for (QFile& f : m_files)
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            for (QFile& g : m_files)
                g.close();
            return false;
        }
    return true;
}

void TalkRecorder::append(const QByteArray& data, int flag)
{
    if (flag != 0 && flag != 1)
        return;
    QMutexLocker lock(&m_mutex);
    QFile& f = m_files[size_t(flag)];
    if (!f.isOpen())
        return;
    // Writes only what still fits under the cap: with a cap of 1000 bytes and 990 already written,
    // a 160-byte chunk adds just 10 bytes, and later chunks are dropped.
    const qint64 room = m_maxBytes - f.size();
    if (room > 0)
        f.write(data.constData(), qMin<qint64>(room, data.size()));
}

void TalkRecorder::close()
{
    QMutexLocker lock(&m_mutex);
    for (QFile& f : m_files)
        f.close();
}

QStringList TalkRecorder::files() const
{
    QMutexLocker lock(&m_mutex);
    return {m_files[0].fileName(), m_files[1].fileName()};
}

} // namespace torvel::video
