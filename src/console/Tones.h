#pragma once
// Plain sine tones for the alarm beep: written once as small WAV files in a temporary
// folder and played through the sound output. Without a sound device nothing is heard
// and nothing fails.

#include <QUrl>

class QObject;

namespace torvel::console {

QUrl toneFile(int frequencyHz, int durationMs);
// Plays the tone after any tone still playing, so a sequence of beeps stays in order.
void playTone(int frequencyHz, int durationMs, QObject* context);

} // namespace torvel::console
