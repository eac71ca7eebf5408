/*
 * Keeps one process-wide asynchronous registrar. A synchronous registrar is wrapped so that it
 * calls done at once with its result.
 */
#include "admin/ModuleRegistration.h"

namespace torvel {

namespace {
AsyncModuleRegistrar& registrar()
{
    static AsyncModuleRegistrar r;
    return r;
}
} // namespace

void setAsyncModuleRegistrar(AsyncModuleRegistrar r) { registrar() = std::move(r); }

void setModuleRegistrar(ModuleRegistrar r)
{
    if (!r) {
        registrar() = {};
        return;
    }
    // The wrapper ignores the context argument.
    registrar() = [r = std::move(r)](const QString& ip, QObject*, ModuleRegistrationDone done) { done(r(ip)); };
}

void registerClassroomModule(const QString& moduleIp, QObject* context, ModuleRegistrationDone done)
{
    // With no registrar set, done is called at once with a default-constructed result.
    if (!registrar())
        return done({});
    registrar()(moduleIp, context, std::move(done));
}

} // namespace torvel
