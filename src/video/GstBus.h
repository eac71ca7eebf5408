#pragma once
// Reading a GStreamer pipeline's bus from the thread that owns the pipeline.

#include <QString>

typedef struct _GstElement GstElement;

namespace torvel::video {

// Takes every waiting message off a pipeline's bus: the first error's text (GStreamer's
// own; it names no account), and whether the stream ended.
void drainBus(GstElement* pipeline, QString* failure, bool* ended);

} // namespace torvel::video
