#pragma once
// The sounds of the alarms: the looping warning sound (resource :/sounds/alarm.wav) and a
// speaker-style beep of a given pitch and length. Beeps queue up and play one after the
// other without blocking. Without an audio output both stay silent.

#include <QByteArray>
#include <QObject>
#include <memory>

class QSoundEffect;
class QAudioSink;
class QBuffer;

namespace torvel {

class AlarmSound : public QObject {
    Q_OBJECT
public:
    explicit AlarmSound(QObject* parent = nullptr);
    ~AlarmSound() override;

    void startLoop();
    void stopLoop();
    bool looping() const { return m_looping; }
    void beep(int frequencyHz, int durationMs);

    // 16-bit mono PCM at 22050 Hz of a sine tone (the beep's samples).
    static QByteArray tone(int frequencyHz, int durationMs);

private:
    void playPending();

    std::unique_ptr<QSoundEffect> m_effect;
    std::unique_ptr<QAudioSink> m_sink;
    std::unique_ptr<QBuffer> m_buffer;
    QByteArray m_pending;
    bool m_looping = false;
};

} // namespace torvel
