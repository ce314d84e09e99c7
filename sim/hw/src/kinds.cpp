/*
 * Maps each kind name used in the description to a factory that builds that Device subclass at a
 * given address. The table is a function-local static, built once on first lookup. createDevice()
 * returns an unconfigured device, so the caller must still apply its description through
 * configure().
 */
#include "kinds.hpp"

#include "pmbus_psu.hpp"
#include "psu_boot_dseries.hpp"
#include "psu_boot_fseries.hpp"
#include "regmap_device.hpp"
#include "spi_bridge.hpp"
#include "vr_controller.hpp"

#include <functional>
#include <map>

namespace hwsim
{

namespace
{

using Factory = std::function<std::unique_ptr<Device>(std::uint16_t)>;

template <class Kind>
Factory factory()
{
    // The lambda captures nothing, so one stateless factory serves every device of that kind.
    return
        [](std::uint16_t address) { return std::make_unique<Kind>(address); };
}

// Every kind of device, by the name the description uses. Add new kinds
// here.
const std::map<std::string, Factory>& kinds()
{
    static const std::map<std::string, Factory> table{
        {"regmap", factory<RegmapDevice>()},
        {"pmbus_psu", factory<PmbusPsu>()},
        {"spi_bridge", factory<SpiBridge>()},
        {"xdpe152xx", factory<VrController>()},
        // PSU bootloaders, one per protocol family.
        {"psu_boot_d", factory<PsuBootD>()},
        {"psu_boot_f", factory<PsuBootF>()},
    };
    return table;
}

} // namespace

std::unique_ptr<Device> createDevice(const std::string& kind,
                                     std::uint16_t address)
{
    // The lookup is an exact, case-sensitive match on the map key.
    const auto found = kinds().find(kind);
    if (found == kinds().end())
    {
        return nullptr;
    }
    return found->second(address);
}

} // namespace hwsim
