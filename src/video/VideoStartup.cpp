#include "video/VideoStartup.h"

#include "data/Settings.h"
#include "video/LocalVideoSettings.h"
#include "video/VideoDeviceRegistry.h"

namespace torvel::video {

ModuleRegistrationResult RegisterClassroomModule(const QString& moduleIp)
{
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    int slot = -1;
    for (int i = 0; i < VideoDeviceRegistry::kSlots && slot < 0; ++i)
        if (reg.slot(i).ip == moduleIp || reg.slot(i).isFree())
            slot = i;
    if (slot < 0)
        return {false, QStringLiteral("视频语音设备已满50台, 注册失败!")};

    const AppSettings& app = appSettings();
    VideoSdk& sdk = videoSdk();
    DeviceInfo info;
    const int handle = sdk.Login(moduleIp, app.moduleManagementPort, app.moduleUser, app.modulePassword, &info);
    if (handle < 0)
        return {false, loginFailureText(sdk.LastError())};
    const int previous = reg.slot(slot).loginHandle;
    if (previous >= 0 && previous != handle)
        sdk.Logout(previous);
    reg.StoreLogin(slot, handle, info, moduleIp, app.moduleManagementPort, app.moduleUser, app.modulePassword,
                   defaultNodeName(slot));
    reg.ReadMulticastAddress(slot);
    reg.RefreshChannels(slot);
    reg.SaveDeviceFile();
    return {};
}

void installVideoModuleRegistrar() { setModuleRegistrar(&RegisterClassroomModule); }

void LoadVideoLayer()
{
    LocalVideoSettings::LoadLocalSettings();
    VideoDeviceRegistry::instance().LoadDeviceFile();
}

} // namespace torvel::video
