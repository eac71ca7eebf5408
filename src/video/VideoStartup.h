#pragma once
// Start-up of the video layer.

#include "admin/ModuleRegistration.h"

namespace torvel::video {

// Installs the classroom dialog's module registration step (log the module in with the
// default credentials into RegistrationSlot, then save the registry). Call once at
// start-up, before any classroom dialog opens.
void installVideoModuleRegistrar();

// The registration step itself; `done` runs later.
void RegisterClassroomModule(const QString& moduleIp, QObject* context, ModuleRegistrationDone done);

// The slot a module address is registered into (by the list menu's CAddHW and by the
// classroom dialog alike): its DeviceConfig row's slot, else the slot already holding
// the address, else the first free one; -1 when none.
int RegistrationSlot(const QString& moduleIp);

// Reads "DemoLocalCfg.dat" and "DeviceCfg.dat"; the main window calls it when it opens.
void LoadVideoLayer();

} // namespace torvel::video
