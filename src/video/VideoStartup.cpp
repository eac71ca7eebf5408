/*
 * Chooses the registry slot for a video module's address, logs a classroom module in
 * asynchronously and stores it there, installs that step as the admin registrar, and loads the
 * video layer's files. RegisterClassroomModule resolves the slot once before logging in, failing
 * early when none is left. It resolves the slot again inside the login callback before
 * CompleteLogin. Its completion callback is wrapped so that it is dropped when a context object
 * was given and has since been destroyed.
 */
#include "video/VideoStartup.h"

#include "data/Database.h"
#include "data/Settings.h"
#include "video/LocalVideoSettings.h"
#include "video/VideoDeviceRegistry.h"

#include <QPointer>
#include <QTimer>

namespace torvel::video {

// An empty address takes the first free slot. Otherwise only the first DeviceConfig row whose
// column 4 equals the address is examined. Its column 17 is the slot if it parses as an integer
// and passes validSlot: for example "7" gives 7, while "abc" falls through. A failed query returns
// -1 with no fallback.
int RegistrationSlot(const QString& moduleIp)
{
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    if (moduleIp.isEmpty())
        return reg.FirstFreeSlot();
    Cursor c = Database::main().OpenQuery(QStringLiteral("Select * from DeviceConfig "));
    if (!c.ok())
        return -1;
    for (; !c.IsEnd(); c.MoveNext()) {
        if (c.GetText(4) == moduleIp) {
            bool numeric = false;
            const int slot = c.GetText(17).toInt(&numeric);
            if (numeric && VideoDeviceRegistry::validSlot(slot))
                return slot;
            break;
        }
    }
    c.Close();
    // No usable row: the slot that already holds the module, else a free one, so that
    // another module's slot is never taken over.
    const int held = reg.FindSlotByIp(moduleIp);
    return held >= 0 ? held : reg.FirstFreeSlot();
}


void RegisterClassroomModule(const QString& moduleIp, QObject* context, ModuleRegistrationDone doneRaw)
{
    // The QPointer notices when the context is destroyed. hasContext separates "no context given",
    // where the callback always runs, from "context gone", where it is skipped.
    QPointer<QObject> alive(context);
    const bool hasContext = context != nullptr;
    ModuleRegistrationDone done = [alive, hasContext, doneRaw](const ModuleRegistrationResult& r) {
        if (doneRaw && (!hasContext || alive))
            doneRaw(r);
    };
    const int slot = RegistrationSlot(moduleIp);
    if (slot < 0) {
        // The failure is posted through the event loop, so done never runs inside this call, just
        // as on the login path.
        QTimer::singleShot(0, [done] { done({false, QStringLiteral("视频语音设备已满50台, 注册失败!")}); });
        return;
    }
    // Credentials and port are copied into locals, so the login lambda captures them by value.
    const AppSettings& app = appSettings();
    const QString user = app.moduleUser;
    const QString password = app.modulePassword;
    const int port = app.moduleManagementPort;
    videoSdk().Login(moduleIp, port, user, password, nullptr,
                     [=](int handle, int error, const DeviceInfo& info) {
                         if (handle < 0)
                             return done({false, loginFailureText(error)});
                         // The slot is chosen again: another registration may have taken it meanwhile.
                         int target = RegistrationSlot(moduleIp);
                         if (target < 0) {
                             videoSdk().Logout(handle);
                             return done({false, QStringLiteral("视频语音设备已满50台, 注册失败!")});
                         }
                         VideoDeviceRegistry::instance().CompleteLogin(target, handle, info, moduleIp, port, user,
                                                                       password, defaultNodeName(target), true,
                                                                       nullptr, [done] { done({}); });
                     });
}

// Hands RegisterClassroomModule to the admin layer as its asynchronous registrar.
void installVideoModuleRegistrar() { setAsyncModuleRegistrar(&RegisterClassroomModule); }

// Local settings are read before the device file.
void LoadVideoLayer()
{
    LocalVideoSettings::LoadLocalSettings();
    VideoDeviceRegistry::instance().LoadDeviceFile();
}

} // namespace torvel::video
