#pragma once
// Common set-up of the video tests: a test database (which also gives the data
// directory), a management-service backend of its own with a short answer deadline,
// an empty registry and an idle restart check; and waits for the backend's completions
// (a test may spin the event loop, the console never does).

#include "FakeOnvifDevice.h"
#include "admin/ModuleRegistration.h"
#include "support/TestDatabase.h"
#include "video/ModuleRestartCheck.h"
#include "video/OnvifVideoSdk.h"
#include "video/VideoDeviceRegistry.h"
#include "video/VideoStartup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <optional>

namespace torvel::test {

// Spins the event loop until `done` holds or `ms` have passed.
template <class Pred>
bool spinUntil(Pred done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

struct LoginOutcome {
    int handle = -1;
    int error = -1;
    video::DeviceInfo info;
};

inline LoginOutcome login(video::VideoSdk& sdk, const QString& ip, int port, const QString& user = "admin",
                          const QString& password = "80613")
{
    std::optional<LoginOutcome> out;
    sdk.Login(ip, port, user, password, nullptr, [&](int h, int e, const video::DeviceInfo& i) { out = {h, e, i}; });
    spinUntil([&] { return out.has_value(); });
    return out.value_or(LoginOutcome{});
}

inline int getParams(video::VideoSdk& sdk, int handle, video::NetworkParams* p)
{
    std::optional<int> err;
    sdk.GetNetworkParams(handle, nullptr, [&](int e, const video::NetworkParams& q) {
        err = e;
        *p = q;
    });
    spinUntil([&] { return err.has_value(); });
    return err.value_or(-1);
}

inline int setParams(video::VideoSdk& sdk, int handle, const video::NetworkParams& p)
{
    std::optional<int> err;
    sdk.SetNetworkParams(handle, p, nullptr, [&](int e) { err = e; });
    spinUntil([&] { return err.has_value(); });
    return err.value_or(-1);
}

inline int reboot(video::VideoSdk& sdk, int handle)
{
    std::optional<int> err;
    sdk.Reboot(handle, nullptr, [&](int e) { err = e; });
    spinUntil([&] { return err.has_value(); });
    return err.value_or(-1);
}

inline bool ensureLogin(int slot)
{
    std::optional<bool> out;
    video::VideoDeviceRegistry::instance().EnsureLogin(slot, nullptr, [&](bool ok) { out = ok; });
    spinUntil([&] { return out.has_value(); });
    return out.value_or(false);
}

inline void refreshChannels(int slot)
{
    bool done = false;
    video::VideoDeviceRegistry::instance().RefreshChannels(slot, nullptr, [&] { done = true; });
    spinUntil([&] { return done; });
}

inline ModuleRegistrationResult registerModule(const QString& ip)
{
    std::optional<ModuleRegistrationResult> out;
    registerClassroomModule(ip, nullptr, [&](const ModuleRegistrationResult& r) { out = r; });
    spinUntil([&] { return out.has_value(); });
    return out.value_or(ModuleRegistrationResult{false, "no answer"});
}

struct VideoEnv {
    TestDatabase db;
    video::OnvifVideoSdk sdk;

    VideoEnv()
    {
        sdk.setTimeoutMs(400);
        video::setVideoSdk(&sdk);
        video::VideoDeviceRegistry::instance().clear();
        video::ModuleRestartCheck::instance().Disarm();
        video::installVideoModuleRegistrar();
    }
    ~VideoEnv()
    {
        setModuleRegistrar({});
        video::setVideoSdk(nullptr);
    }

    // The port every module is reached at (the console's module port setting).
    void setModulePort(quint16 port)
    {
        AppSettings a = appSettings();
        a.moduleManagementPort = port;
        setAppSettings(a);
    }
};

} // namespace torvel::test
