// Construction of an FwManager: its identity and its bus.
#include "fwstate/fw_manager.hpp"

#include "default_bus.hpp"

namespace phosphor::software::updater
{

FwManager::FwManager(VersionPurpose purpose) :
    purpose(purpose), bus(defaultBus())
{
    name = getNameFromVersionPurpose(purpose);
}

FwManager::FwManager(std::string name) :
    name(std::move(name)), bus(defaultBus())
{
    purpose = getVersionPurposeFromName(this->name);
}

FwManager::FwManager(const char* name) : FwManager(std::string(name))
{}

FwManager::FwManager() : FwManager(std::string("Unknown"))
{}

FwManager::~FwManager() = default;

} // namespace phosphor::software::updater
