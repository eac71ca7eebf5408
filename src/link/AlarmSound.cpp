/*
 * Plays the looping alarm through a QSoundEffect made at its first use, and beeps through a
 * QAudioSink that reads from a QBuffer. Each beep appends its samples to m_pending. Whenever the
 * sink is not playing, playPending moves all pending samples into a new buffer and starts the
 * sink. When the sink falls idle, it calls playPending again, so beeps queued during playback
 * follow one after another.
 */
#include "link/AlarmSound.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QtMath>

namespace torvel {

namespace {
// The sink's format and the samples made by tone() both use this rate, so they must agree.
constexpr int kRate = 22050;
}

AlarmSound::AlarmSound(QObject* parent) : QObject(parent) {}

AlarmSound::~AlarmSound()
{
    // Members are destroyed in reverse order, m_buffer before m_sink; stopping the sink first
    // keeps it from reading a freed buffer.
    if (m_sink)
        m_sink->stop();
}

void AlarmSound::startLoop()
{
    if (!m_effect) {
        m_effect = std::make_unique<QSoundEffect>();
        m_effect->setSource(QUrl(QStringLiteral("qrc:/sounds/alarm.wav")));
        m_effect->setLoopCount(QSoundEffect::Infinite);
    }
    m_looping = true;
    m_effect->play();
}

void AlarmSound::stopLoop()
{
    m_looping = false;
    if (m_effect)
        m_effect->stop();
}

QByteArray AlarmSound::tone(int frequencyHz, int durationMs)
{
    // For example, 250 ms gives 22050 * 250 / 1000 = 5512 samples (11024 bytes); a negative
    // duration gives none.
    const int samples = kRate * qMax(0, durationMs) / 1000;
    QByteArray out(samples * 2, '\0');
    auto* p = reinterpret_cast<qint16*>(out.data());
    for (int i = 0; i < samples; ++i)
        p[i] = qint16(0.4 * 32767 * qSin(2 * M_PI * frequencyHz * i / kRate));
    return out;
}

void AlarmSound::beep(int frequencyHz, int durationMs)
{
    m_pending += tone(frequencyHz, durationMs);
    // While the sink plays, the new samples only wait; the idle handler below plays them next.
    if (!m_sink || m_sink->state() != QAudio::ActiveState)
        playPending();
}

void AlarmSound::playPending()
{
    if (m_pending.isEmpty())
        return;
    if (!m_sink) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        // Without an output device the samples are dropped, so silent beeps do not pile up.
        if (device.isNull()) {
            m_pending.clear();
            return;
        }
        QAudioFormat format;
        format.setSampleRate(kRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        m_sink = std::make_unique<QAudioSink>(device, format);
        connect(m_sink.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::IdleState)
                playPending();
        });
    }
    // The sink stops before the old buffer it reads from is destroyed by the next assignment.
    m_sink->stop();
    m_buffer = std::make_unique<QBuffer>();
    m_buffer->setData(m_pending);
    m_pending.clear();
    m_buffer->open(QIODevice::ReadOnly);
    m_sink->start(m_buffer.get());
}

} // namespace torvel
