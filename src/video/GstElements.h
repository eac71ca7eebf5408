#pragma once
// Every GStreamer element the console makes by name (directly or through decodebin and
// parsebin for the streams modules send), what it is for and the Debian package that
// brings it. `torvel --check` lists them; the package depends on these packages.

#include <QList>
#include <QString>

namespace torvel::video {

struct GstElementUse {
    const char* element;
    const char* purpose;   // live view, recording, voice talk
    const char* package;   // the Debian package that installs it
    bool optional = false; // used where it is there (hardware decoding); nothing fails without it
};

const QList<GstElementUse>& gstElementsUsed();

// True when GStreamer can make `element` on this machine.
bool gstElementAvailable(const char* element);

} // namespace torvel::video
