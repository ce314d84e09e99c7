// faultlogd: the fault log manager. Prepares the fault log database, loads
// the message catalogue, closes the asserts left open before this boot and
// serves the fault log objects under xyz.openbmc_project.Idl.
#include "catalogue.hpp"
#include "internal_manager.hpp"
#include "manager.hpp"
#include "names.hpp"
#include "tarnel/idl_db_function.h"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "tarnel/sd_backlog.hpp"
#include "tarnel/sd_lost_bus.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace
{

constexpr const char* markerDir = "/run/loginit/";
constexpr const char* markerPath = "/run/loginit/idlerrorsinit";

// True when anything stands at the marker's name: a link there is never
// followed, so a link to a missing file elsewhere counts as the marker.
bool markerPresent(const std::string& marker)
{
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(marker, ec).type();
    return type != std::filesystem::file_type::not_found &&
           type != std::filesystem::file_type::none;
}

// Closes the asserts left open by the previous boot, once per boot: the
// marker lives on the run-time file system and is made only after the
// asserts were closed, so a failure is tried again at the next start.
void restoreOnce()
{
    std::error_code ec;
    std::filesystem::create_directories(tarnel::rootPath(markerDir), ec);
    std::string marker = tarnel::rootPath(markerPath);
    if (markerPresent(marker))
    {
        tarnel_print_text(stderr,
                          "Manager::restore :idl process restart,idl no need "
                          "init.\n");
        return;
    }
    if (updateInitIdl() == 0)
    {
        tarnel_print_text(stderr,
                          "Manager::restore :idl dbUpdate init fail.\n");
        return;
    }
    // Created empty and exclusively: never truncating a file, never
    // following a link.
    const tarnel::UniqueFd created(
        ::open(marker.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!created)
    {
        tarnel_print_text(stderr, "Manager::restore :create %s fail: %s.\n",
                          marker.c_str(), std::strerror(errno));
    }
}

int fail(const char* what, int r)
{
    tarnel_print_text(stderr, "faultlogd : %s: %s\n", what, std::strerror(-r));
    return 1;
}

int run()
{
    using namespace phosphor::idl;
    using tarnel::sd::BusPtr;
    using tarnel::sd::EventPtr;
    using tarnel::sd::SlotPtr;

    sd_bus* rawBus = nullptr;
    int r = sd_bus_default_system(&rawBus);
    if (r < 0)
    {
        return fail("connect to the system bus", r);
    }
    BusPtr bus(rawBus);
    sd_event* rawEvent = nullptr;
    r = sd_event_default(&rawEvent);
    if (r < 0)
    {
        return fail("sd-event loop", r);
    }
    EventPtr event(rawEvent);
    r = sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL);
    if (r < 0)
    {
        return fail("attach the bus to the loop", r);
    }
    r = tarnel::sd::exitOnLostBus(bus.get());
    if (r < 0)
    {
        return fail("exit on a lost bus", r);
    }
    r = tarnel::sd::releaseAfterBacklog(bus.get());
    if (r < 0)
    {
        return fail("watch the bus's backlog", r);
    }

    sd_bus_slot* rawSlot = nullptr;
    r = sd_bus_add_object_manager(bus.get(), &rawSlot, idlPath);
    if (r < 0)
    {
        return fail("object manager", r);
    }
    SlotPtr objectManager(rawSlot);

    internal::Manager internal(bus.get(), internalPath, [&bus](uint32_t id) {
        return sd_bus_emit_signal(bus.get(), idlPath, idlInterface,
                                  "IdlAsserted", "u", id);
    });
    Manager manager(bus.get(), idlPath, internal);

    internal.restoreNextId();
    deleteAllIdlMsg();
    loadCatalogue(tarnel::rootPath(cataloguePath), internal);
    restoreOnce();
    manager.publish();

    r = sd_bus_request_name(bus.get(), busName, 0);
    if (r < 0)
    {
        return fail("request xyz.openbmc_project.Idl", r);
    }
    return sd_event_loop(event.get());
}

} // namespace

int main()
{
    try
    {
        return run();
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr, "faultlogd : %s\n", e.what());
        return 1;
    }
}
