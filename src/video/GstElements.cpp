/*
 * Holds the fixed table of GStreamer elements the console creates by name, each with its purpose
 * and package, and checks whether this machine can create a given element. The table is built
 * once, on the first call. Before any lookup, the check makes sure GStreamer is initialised
 * through ensureGstreamer.
 */
#include "video/GstElements.h"

#include "video/RtspStream.h"

#include <gst/gst.h>

namespace torvel::video {

namespace {
// Shared purpose and package labels, so that rows using the same one can't drift apart.
constexpr const char* kLive = "live view";
constexpr const char* kRecord = "recording";
constexpr const char* kTalk = "voice talk";
constexpr const char* kCore = "libgstreamer1.0-0";
constexpr const char* kBase = "gstreamer1.0-plugins-base";
constexpr const char* kGood = "gstreamer1.0-plugins-good";
constexpr const char* kBad = "gstreamer1.0-plugins-bad";
constexpr const char* kLibav = "gstreamer1.0-libav";
} // namespace

const QList<GstElementUse>& gstElementsUsed()
{
    // A function-local static built once; every caller gets a const reference to the same list.
    static const QList<GstElementUse> list = {
        {"rtspsrc", kLive, kGood},
        {"rtpbin", kLive, kGood},
        {"udpsrc", kLive, kGood},
        {"rtph264depay", kLive, kGood},
        {"h264parse", kLive, kBad},
        {"avdec_h264", kLive, kLibav},
        {"vah264dec", "live view, hardware decoding", kBad, true},
        {"vaapih264dec", "live view, hardware decoding", "gstreamer1.0-vaapi", true},
        {"decodebin", kLive, kBase},
        {"videoconvert", kLive, kBase},
        {"videoscale", kLive, kBase},
        {"appsink", kLive, kBase},
        {"parsebin", kRecord, kBase},
        {"splitmuxsink", kRecord, kGood},
        {"mp4mux", kRecord, kGood},
        {"rtpmp4gdepay", kRecord, kGood},
        {"aacparse", kRecord, kGood},
        {"rtppcmudepay", kRecord, kGood},
        {"rtppcmadepay", kRecord, kGood},
        {"mulawdec", kRecord, kGood},
        {"alawdec", kRecord, kGood},
        {"avenc_aac", kRecord, kLibav},
        {"queue", kLive, kCore},
        {"pulsesrc", kTalk, kGood},
        {"pulsesink", kTalk, kGood},
        {"mulawenc", kTalk, kGood},
        {"alawenc", kTalk, kGood},
        {"rtppcmupay", kTalk, kGood},
        {"rtppcmapay", kTalk, kGood},
        {"audioconvert", kTalk, kBase},
        {"audioresample", kTalk, kBase},
        {"volume", kTalk, kBase},
        {"capsfilter", kTalk, kCore},
        {"fakesink", kTalk, kCore},
    };
    return list;
}

bool gstElementAvailable(const char* element)
{
    // Without a working GStreamer, every element is reported as missing.
    if (!ensureGstreamer())
        return false;
    // The lookup returns a referenced factory without creating an element; it is released at once
    // because only its presence matters.
    GstElementFactory* f = gst_element_factory_find(element);
    if (!f)
        return false;
    gst_object_unref(f);
    return true;
}

} // namespace torvel::video
