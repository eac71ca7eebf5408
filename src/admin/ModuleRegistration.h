#pragma once
// The classroom dialog registers a classroom's video-voice module through this hook;
// the video layer installs the real step at start-up. Without one installed the step
// succeeds without doing anything.

#include <QString>
#include <functional>

class QObject;

namespace torvel {

struct ModuleRegistrationResult {
    bool ok = true;
    QString message;   // the refusal text shown to the operator when !ok
};

using ModuleRegistrationDone = std::function<void(const ModuleRegistrationResult&)>;
// A step that asks the module and answers later through `done` (while `context` exists).
using AsyncModuleRegistrar =
    std::function<void(const QString& moduleIp, QObject* context, ModuleRegistrationDone done)>;
// A step that answers at once.
using ModuleRegistrar = std::function<ModuleRegistrationResult(const QString& moduleIp)>;

void setAsyncModuleRegistrar(AsyncModuleRegistrar registrar);
void setModuleRegistrar(ModuleRegistrar registrar);
// Runs the installed step; `done` runs at once for an immediate step, later otherwise.
void registerClassroomModule(const QString& moduleIp, QObject* context, ModuleRegistrationDone done);

} // namespace torvel
