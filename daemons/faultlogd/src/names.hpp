// The D-Bus names served by faultlogd.
#pragma once

namespace phosphor::idl
{

// main requests this name only after all objects are registered.
inline constexpr const char* busName = "xyz.openbmc_project.Idl";
inline constexpr const char* idlPath = "/xyz/openbmc_project/idl";
// Lies under idlPath, so it falls within the object manager registered there.
inline constexpr const char* internalPath =
    "/xyz/openbmc_project/idl/internal/manager";

// The same text as busName, used here as an interface name.
inline constexpr const char* idlInterface = "xyz.openbmc_project.Idl";
inline constexpr const char* internalInterface =
    "xyz.openbmc_project.Idl.Internal.Manager";
inline constexpr const char* deleteAllInterface =
    "xyz.openbmc_project.Idl.DeleteAll";
inline constexpr const char* deleteSqlInterface =
    "xyz.openbmc_project.Idl.DeleteSql";
inline constexpr const char* idlCapInterface = "xyz.openbmc_project.Idl.IdlCap";
inline constexpr const char* logTypeInterface =
    "xyz.openbmc_project.Idl.LogType";

} // namespace phosphor::idl
