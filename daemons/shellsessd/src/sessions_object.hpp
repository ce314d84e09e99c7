// The bus face: xyz.openbmc_project.shellsessds on
// /xyz/openbmc_project/shellsessds (counts, getSessionInfo, deleteSession).
#pragma once

#include "session_table.hpp"

#include <memory>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <string>

namespace shellsess
{

inline constexpr const char* busName = "xyz.openbmc_project.tarnel.shellsessd";
inline constexpr const char* objectPath = "/xyz/openbmc_project/shellsessds";
inline constexpr const char* interfaceName = "xyz.openbmc_project.shellsessds";

class SessionsObject
{
public:
    // Registers the members and announces the interface.
    SessionsObject(sdbus::IConnection& bus, SessionTable& table,
                   std::string killProgram = "/bin/kill");

    // Rescans the table and announces counts (the utmp file changed).
    void rescan();

private:
    void deleteSession(const std::string& key);
    void countsChanged();

    SessionTable& table_;
    std::string killProgram_;
    std::unique_ptr<sdbus::IObject> object_;
};

} // namespace shellsess
