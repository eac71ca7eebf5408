#include "admin/ModuleRegistration.h"

namespace torvel {

namespace {
ModuleRegistrar& registrar()
{
    static ModuleRegistrar r;
    return r;
}
} // namespace

void setModuleRegistrar(ModuleRegistrar r) { registrar() = std::move(r); }

ModuleRegistrationResult registerClassroomModule(const QString& moduleIp)
{
    if (!registrar())
        return {};
    return registrar()(moduleIp);
}

} // namespace torvel
