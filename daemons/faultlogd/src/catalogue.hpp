// The fault log message catalogue idl_msg_config.json: the record cap, the
// log type and the message texts per event code, loaded into tblidlmsg.
#pragma once

#include "internal_manager.hpp"

#include <string>

namespace phosphor::idl
{

inline constexpr const char* cataloguePath =
    "/var/lib/phosphor-logging/idl_msg_config.json";

// Empties tblidlmsg first is the caller's job. Loads the cap and the log
// type into `internal` and the messages into tblidlmsg; on a fault stops
// and keeps what was taken before it. Everything is reported on stderr. The
// file is read whole, whatever its size, through lib/common's
// readRegularFile: a directory, FIFO or device at the path is refused
// (never waited on) and the defaults stay.
void loadCatalogue(const std::string& path, internal::Manager& internal);

} // namespace phosphor::idl
