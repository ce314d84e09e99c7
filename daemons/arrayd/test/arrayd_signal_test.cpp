// arrayd acts only on signals of the services that own the objects: the
// same signals from another client of the bus, broadcast or addressed to
// arrayd, change nothing.
#include "arrayd_fixture.hpp"

#include <functional>

namespace arraydtest
{
namespace
{

using Fill = std::function<void(sdbus::Signal&)>;

// Emits the signal from a connection of its own, once to every listener
// and once addressed to arrayd alone, then calls arrayd from the same
// connection: the reply comes after arrayd has dispatched both signals.
void spoof(const std::string& path, const std::string& interface,
           const std::string& member, const Fill& fill)
{
    auto connection = sdbus::createSystemBusConnection();
    auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus",
                                     "/org/freedesktop/DBus");
    std::string arrayd;
    daemon->callMethod("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string("xyz.openbmc_project.arrayd"))
        .storeResultsTo(arrayd);
    auto object = sdbus::createObject(*connection, path);
    for (const std::string& destination : {std::string(), arrayd})
    {
        auto signal = object->createSignal(interface, member);
        fill(signal);
        if (!destination.empty())
        {
            signal.setDestination(destination);
        }
        object->emitSignal(signal);
    }
    auto manager =
        sdbus::createProxy(*connection, "xyz.openbmc_project.arrayd", "/");
    manager->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager");
}

Fill propertyChange(const std::string& interface, const std::string& property,
                    const std::string& value)
{
    return [=](sdbus::Signal& signal) {
        signal
            << interface << std::map<std::string, sdbus::Variant>{{property, sdbus::Variant(value)}}
            << std::vector<std::string>{};
    };
}

TEST_F(ArraydTest, SignalsFromOtherClientsAreIgnored)
{
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));

    spoof("/xyz/openbmc_project/state/host0", "org.freedesktop.DBus.Properties",
          "PropertiesChanged",
          propertyChange("xyz.openbmc_project.State.Host", "CurrentHostState",
                         "xyz.openbmc_project.State.Host.HostState.Off"));
    spoof("/xyz/openbmc_project/state/os", "org.freedesktop.DBus.Properties",
          "PropertiesChanged",
          propertyChange("xyz.openbmc_project.State.OperatingSystem.Status",
                         "OperatingSystemState",
                         "xyz.openbmc_project.State.OperatingSystem.Status."
                         "OSStatus.Inactive"));
    spoof("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
          [](sdbus::Signal& signal) {
              signal << std::string("xyz.openbmc_project.data_center")
                     << std::string(":1.1") << std::string(":1.999");
          });
    EXPECT_EQ(occurrences(capture(), "hostStatusChangedmatch"), 0) << capture();
    EXPECT_EQ(occurrences(capture(), "OperatingSystem Inactive"), 0)
        << capture();
    // A rewrite request would be taken by the next cycle.
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(occurrences(capture(), "central database service restarted"), 0)
        << capture();
    EXPECT_FALSE(select("tbl_raid", {"cid"}).empty());

    // The same change from the stand-in that owns the object is acted on.
    setHostState("Off");
    ASSERT_TRUE(testbench::waitUntil([&] {
        return occurrences(capture(), "hostStatusChangedmatch power off") == 1;
    })) << capture();
    EXPECT_TRUE(testbench::waitUntil(
        [&] { return select("tbl_raid", {"cid"}).empty(); }));
}

} // namespace
} // namespace arraydtest
