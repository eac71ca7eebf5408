#pragma once
// Common set-up of the video tests: a test database (which also gives the data
// directory), a management-service backend of its own with a short answer timeout,
// an empty registry and an idle restart check.

#include "FakeOnvifDevice.h"
#include "support/TestDatabase.h"
#include "video/ModuleNetDlg.h"
#include "video/OnvifVideoSdk.h"
#include "video/VideoDeviceRegistry.h"

namespace torvel::test {

struct VideoEnv {
    TestDatabase db;
    video::OnvifVideoSdk sdk;

    VideoEnv()
    {
        sdk.setTimeoutMs(400);
        video::setVideoSdk(&sdk);
        video::VideoDeviceRegistry::instance().clear();
        video::ModuleRestartCheck::instance().Disarm();
    }
    ~VideoEnv() { video::setVideoSdk(nullptr); }

    // The port every module is reached at (the console's module port setting).
    void setModulePort(quint16 port)
    {
        AppSettings a = appSettings();
        a.moduleManagementPort = port;
        setAppSettings(a);
    }
};

} // namespace torvel::test
