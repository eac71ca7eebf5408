#pragma once
// Start-up of the video layer.

#include "admin/ModuleRegistration.h"

namespace torvel::video {

// Installs the classroom dialog's module registration step (log the module in with the
// default credentials into the first slot that holds its address or is free, then save
// the registry). Call once at start-up, before any classroom dialog opens.
void installVideoModuleRegistrar();

// The registration step itself.
ModuleRegistrationResult RegisterClassroomModule(const QString& moduleIp);

// Reads "DemoLocalCfg.dat" and "DeviceCfg.dat"; the main window calls it when it opens.
void LoadVideoLayer();

} // namespace torvel::video
