#pragma once
// Reading a GStreamer pipeline's bus from the thread that owns the pipeline.

#include <QString>

typedef struct _GstElement GstElement;

namespace torvel::video {

// Takes every waiting message off a pipeline's bus: the first error's text (GStreamer's
// own; it names no account), and whether the stream ended.
void drainBus(GstElement* pipeline, QString* failure, bool* ended);

// The first error on a bus, with what tells its cause.
struct BusError {
    QString text;               // GStreamer's own (empty: none)
    bool resource = false;      // a resource's error (a connection, a device), not the stream's
    bool fromWatched = false;   // raised by the watched element or one inside it
};
void drainBus(GstElement* pipeline, BusError* error, bool* ended, GstElement* watched);

} // namespace torvel::video
