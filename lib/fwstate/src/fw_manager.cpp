// Construction of an FwManager: its identity and its bus.
#include "fwstate/fw_manager.hpp"

#include "tarnel/dbus/shared_bus.hpp"

namespace phosphor::software::updater
{

FwManager::FwManager(VersionPurpose purpose) :
    purpose(purpose), bus(tarnel::dbus::threadBus())
{
    name = getNameFromVersionPurpose(purpose);
}

// Each main constructor derives the other half of the identity. A name with no matching purpose is
// logged and gets purpose 0.
FwManager::FwManager(std::string name) :
    name(std::move(name)), bus(tarnel::dbus::threadBus())
{
    // this-> is needed: the name parameter has already been moved into the member.
    purpose = getVersionPurposeFromName(this->name);
}

FwManager::FwManager(const char* name) : FwManager(std::string(name))
{}

FwManager::FwManager() : FwManager(std::string("Unknown"))
{}

FwManager::~FwManager() = default;

} // namespace phosphor::software::updater
