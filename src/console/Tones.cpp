/*
 * Synthesizes sine tones as 16-bit mono WAV files, cached per frequency and duration for the life
 * of the process, and plays them one after another. playTone queues each tone behind earlier ones
 * using a shared busy-until time. It then schedules a one-shot timer that creates a QSoundEffect
 * under context, and the effect deletes itself when playback stops.
 */
#include "console/Tones.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTimer>
#include <QtMath>

namespace torvel::console {

QUrl toneFile(int frequencyHz, int durationMs)
{
    // Function-local statics: the folder and its files last until the process ends, so cached URLs
    // stay valid.
    static QTemporaryDir dir;
    static QHash<QString, QUrl> made;
    const QString name = QStringLiteral("tone-%1-%2.wav").arg(frequencyHz).arg(durationMs);
    // Only successful writes are cached, so a failed write is retried on the next call.
    if (auto it = made.constFind(name); it != made.constEnd())
        return *it;
    constexpr int rate = 22050;
    // For example, 440 Hz for 200 ms gives 22050*200/1000 = 4410 samples, or 8820 bytes of PCM.
    const int samples = rate * durationMs / 1000;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        // Short fades at both ends keep the tone free of clicks.
        const double fade = std::min({1.0, i / 200.0, (samples - i) / 200.0});
        const auto v = qint16(12000 * fade * std::sin(2 * M_PI * frequencyHz * i / rate));
        // Each sample is stored low byte first, as WAV requires.
        pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF chunk size counts everything after this field: the remaining 36 header bytes plus
    // the data.
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    // fmt chunk: size 16, PCM format 1, one channel, sample rate, byte rate rate*2, block align 2,
    // 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), int(pcm.size()));
    f.close();
    return made[name] = QUrl::fromLocalFile(f.fileName());
}

void playTone(int frequencyHz, int durationMs, QObject* context)
{
    static qint64 busyUntil = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Two 200 ms tones requested at once: the first starts now and sets busyUntil to now+200, so
    // the second is delayed by 200 ms.
    const qint64 start = std::max(now, busyUntil);
    busyUntil = start + durationMs;
    const QUrl url = toneFile(frequencyHz, durationMs);
    QTimer::singleShot(int(start - now), context, [url, context] {
        auto* effect = new QSoundEffect(context);
        effect->setSource(url);
        QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
            if (!effect->isPlaying())
                effect->deleteLater();
        });
        effect->play();
    });
}

} // namespace torvel::console
