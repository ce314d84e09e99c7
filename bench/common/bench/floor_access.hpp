// A floor that carries the privilege check of the member it stands beside.
//
//   const bench::BusTarget select{
//       dbService, {dbPath, dbIface, "select",
//                   testbench::BusMember::Kind::method, "ssass"}};
//   const bench::BusTarget echo{echoName, {echoPath, ...}};
//   if (!bench::guardedAlike(bus, "select", select, echo))
//   {
//       return 1; // the floor would not do the same work
//   }
//
// sd-bus answers a privileged member (a method or writable property not
// opened to everyone) only after it has asked the bus daemon for the
// caller's credentials: one synchronous round trip on every call, about as
// costly as a bare call itself. A floor whose member skips that check
// leaves the round trip on the measured side alone, and the ratio then
// judges the platform's check, not the code under test. Each pair is
// therefore tried by a caller who is neither root nor the services' user
// (testbench::otherUser, in a forked child): both members refuse it, or
// both let it in. Property reads are open to everyone and need no pair.
#pragma once

#include "testbench/bus_client.hpp"
#include "testbench/bus_members.hpp"
#include "testbench/child.hpp"
#include "testbench/testbench.hpp"

#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace bench
{

// A method to call, or a writable property to write, on a service.
struct BusTarget
{
    std::string service;
    testbench::BusMember member;
};

// Lets every user reach the bus's socket: the private bus lies in a
// directory only root may enter.
inline void openBusToOtherUsers(const testbench::PrivateBus& bus)
{
    const std::string_view prefix = "unix:path=";
    const std::filesystem::path socket = bus.address().substr(prefix.size());
    std::filesystem::permissions(socket.parent_path(),
                                 std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
}

// Whether `target` refuses a caller who is neither root nor the services'
// user (AccessDenied); nullopt when that could not be learnt. A method is
// called with default arguments, a property written with another value
// (testbench/bus_members.hpp): the check comes before either runs.
inline std::optional<bool> refusesOtherUser(const BusTarget& target)
{
    const auto run = testbench::runCapturedChild([&](int out) {
        if (setgroups(0, nullptr) != 0 || setgid(testbench::otherUser) != 0 ||
            setuid(testbench::otherUser) != 0)
        {
            throw std::runtime_error("cannot become another user");
        }
        testbench::BusClient bus;
        const auto answer =
            target.member.kind == testbench::BusMember::Kind::method
                ? testbench::callMethod(bus, target.service, target.member)
                : testbench::writeOtherValue(bus, target.service,
                                             target.member);
        const std::string& error = answer.error;
        if (write(out, error.data(), error.size()) !=
            static_cast<ssize_t>(error.size()))
        {
            throw std::runtime_error("cannot report the answer");
        }
    });
    if (!run.exitedWith(0))
    {
        return std::nullopt;
    }
    return run.output == "org.freedesktop.DBus.Error.AccessDenied";
}

// Prints whether `measured` and its floor are privileged; false when they
// differ or could not be tried. Run as another user than root, the bench
// cannot try them and says so (true).
inline bool guardedAlike(const testbench::PrivateBus& bus,
                         std::string_view what, const BusTarget& measured,
                         const BusTarget& floor)
{
    const int width = static_cast<int>(what.size());
    if (geteuid() != 0)
    {
        std::printf("  privilege of %.*s and its floor: not tried (not run "
                    "as root)\n",
                    width, what.data());
        return true;
    }
    openBusToOtherUsers(bus);
    const auto measuredRefuses = refusesOtherUser(measured);
    const auto floorRefuses = refusesOtherUser(floor);
    if (!measuredRefuses || !floorRefuses)
    {
        std::printf("  privilege of %.*s and its floor: cannot be tried as "
                    "another user\n",
                    width, what.data());
        return false;
    }
    auto word = [](bool refuses) { return refuses ? "privileged" : "open"; };
    const bool alike = *measuredRefuses == *floorRefuses;
    std::printf("  privilege of %.*s: %s, its floor %s%s\n", width, what.data(),
                word(*measuredRefuses), word(*floorRefuses),
                alike ? "" : ": the floor does not do the same work");
    return alike;
}

} // namespace bench
