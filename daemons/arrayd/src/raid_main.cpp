// arrayd: the RAID manager. Finds the RAID or HBA card, follows the host's
// power and OS state, and runs the collection worker that fills the RAID
// tables of the central database service.
#include "raid_card_switch.hpp"
#include "raid_config_handle.hpp"
#include "raid_data_handle.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/dbus/asio_connection.hpp"
#include "tarnel/dbus/bus.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "tarnel/unique_fd.hpp"

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <fcntl.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace tarnel::arrayd;

constexpr const char* busName = "xyz.openbmc_project.arrayd";

std::string cardTypeNameOf(std::uint8_t code)
{
    switch (code)
    {
        case cardCodeRaidLsi:
            return "RAID-LSI";
        case cardCodeRaidPmc:
            return "RAID-PMC";
        case cardCodeHbaLsi:
            return "HBA-LSI";
        case cardCodeRaidVrc:
            return "RAID-VRC";
        case cardCodeRaidSssnic:
            return "RAID-sssnic";
        default:
            return "";
    }
}

// Names the card, checks it is supported and sets its class.
bool initRaidCardModule()
{
    Processer& processer = Processer::getInstance();
    processer.clearStoredCopies();
    RAID_PRINT("Processer::initRaidCardModule start...\n");
    RAID_PRINT("Processer::getRaidCardModule start\n");
    RAID_PRINT("getRaidCardModule get module type = %d\n", processer.cardCode);
    const std::string name = cardTypeNameOf(processer.cardCode);
    RAID_LOG("Processer::getRaidCardModule end, module type is %s\n",
             name.c_str());
    bool supported = false;
    for (const std::string& entry : RaidConfig::getInstance().supportList)
    {
        supported = supported || entry == name;
    }
    if (!supported)
    {
        RAID_LOG("raid card connect to server is not support, raid type is "
                 "%s\n",
                 name.c_str());
        return false;
    }
    processer.cardTypeName = name;
    if (name.rfind("RAID-", 0) == 0)
    {
        processer.cardClass = cardClassRaid;
    }
    else if (name.rfind("HBA-", 0) == 0)
    {
        processer.cardClass = cardClassHba;
    }
    else
    {
        RAID_LOG("raid card type failed, raid module type is %s\n",
                 name.c_str());
        return false;
    }
    return true;
}

constexpr const char* dataCenterOwnerMatch =
    "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='xyz.openbmc_project.data_center'";

// The central database service came (back): its tables are gone.
void dataCenterRestarted(sdbus::Message& message)
{
    try
    {
        std::string name;
        std::string oldOwner;
        std::string newOwner;
        message >> name >> oldOwner >> newOwner;
        if (!newOwner.empty())
        {
            rewriteRequest().store(1);
        }
    }
    catch (const std::exception& e)
    {
        RAID_LOG("unreadable NameOwnerChanged: %s\n", e.what());
    }
}

// Makes sure the library lock file exists. O_NONBLOCK: a FIFO at its path
// is not waited on (that would hold the bus loop before it ever ran).
void ensureLockFile()
{
    const tarnel::UniqueFd fd(
        ::open(tarnel::rootPath("/var/storelib_lock").c_str(),
               O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
}

} // namespace

namespace
{

int runDaemon(int argc, char** argv)
{
    Processer& processer = Processer::getInstance();
    if (argc == 2)
    {
        const std::string word = argv[1];
        if (word == "print_on")
        {
            processer.printFlag = 1;
        }
        else if (word == "print_off")
        {
            processer.printFlag = 0;
        }
    }

    boost::asio::io_context io;
    std::shared_ptr<sdbus::IConnection> bus;
    try
    {
        bus = tarnel::dbus::systemBus();
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(
            stderr, "arrayd: cannot connect to the system bus: %s\n", e.what());
        return 1;
    }
    tarnel::dbus::AsioConnection attached(io, *bus);
    processer.connection = bus;
    auto server = sdbus::createObject(*bus, "/");
    server->addObjectManager();

    sd_bus* propertyBus = nullptr;
    int r1 = sd_bus_open_system(&propertyBus);
    if (r1 >= 0)
    {
        processer.propertyBus.reset(propertyBus);
        r1 = 0;
    }

    nlohmann::json cfg;
    int r2 = loadCfg(cfg);
    if (r2 == 0)
    {
        r2 = applyCfg(cfg);
    }
    if (r2 == 0 && cfgWantsDetection(cfg))
    {
        getDynamicAddr();
    }
    if (r1 != 0 || r2 != 0)
    {
        tarnel_print_text(stdout, "%d\n", r1 | r2);
        return -1;
    }

    if (!initRaidCardModule())
    {
        return -1;
    }
    if (!PlatSwitch::getInstance().init())
    {
        return -1;
    }
    int created = processer.cardClass == cardClassRaid ? raidCreatTable()
                                                       : hbaCreatTable();
    if (created != 0)
    {
        RAID_LOG("create table to db failed ret= %d\n", created);
        return created;
    }

    if (!tarnel::dbus::requestName(*bus, busName))
    {
        RAID_LOG("request of the name %s failed\n", busName);
        return 1;
    }
    ensureLockFile();

    std::vector<sdbus::Slot> matches;
    // Each rule names its sender, and a signal from any other client
    // (addressed to arrayd or not) is dropped before its handler.
    using tarnel::dbus::addSignalMatch;
    matches.push_back(addSignalMatch(*bus, hostStateService, hostStateMatch,
                                     hostStateChanged));
    matches.push_back(
        addSignalMatch(*bus, hostStateService, osStateMatch, osStateChanged));
    matches.push_back(addSignalMatch(*bus, "org.freedesktop.DBus",
                                     dataCenterOwnerMatch,
                                     dataCenterRestarted));

    processer.gHostPowerOnStatus.store(getHostBootStatus());
    tarnel_print_text(stderr, "arrayd run begin\n");

    std::thread(workerLoop).detach();
    const auto end = tarnel::dbus::run(io);

    // The detached worker still uses the singletons, so leave without
    // running their destructors; a lost bus is a failure, so that the
    // supervisor starts arrayd again.
    matches.clear();
    std::fflush(nullptr);
    _exit(end == tarnel::dbus::LoopEnd::busLost ? 1 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        return runDaemon(argc, argv);
    }
    catch (const std::exception& e)
    {
        // A bus lost while arrayd sets up (a match it cannot add) or a
        // failed call of its loop: a failure status, not an abort. The
        // worker may already run, so the singletons are left as they are.
        tarnel_print_text(stderr, "arrayd: %s\n", e.what());
        RAID_LOG("arrayd: %s\n", e.what());
        std::fflush(nullptr);
        _exit(1);
    }
}
