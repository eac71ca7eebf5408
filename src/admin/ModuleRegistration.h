#pragma once
// The classroom dialog registers a classroom's video-voice module through this hook;
// the video layer installs the real step at start-up. Without one installed the step
// succeeds without doing anything.

#include <QString>
#include <functional>

namespace torvel {

struct ModuleRegistrationResult {
    bool ok = true;
    QString message;   // the refusal text shown to the operator when !ok
};

using ModuleRegistrar = std::function<ModuleRegistrationResult(const QString& moduleIp)>;

void setModuleRegistrar(ModuleRegistrar registrar);
ModuleRegistrationResult registerClassroomModule(const QString& moduleIp);

} // namespace torvel
