// The calling thread's default system-bus connection, shared by every
// FwManager the thread builds while one of them holds it.
#pragma once

#include <memory>
#include <sdbus-c++/IConnection.h>

namespace phosphor::software::updater
{

// Throws sdbus::Error when no connection can be opened.
std::shared_ptr<sdbus::IConnection> defaultBus();

} // namespace phosphor::software::updater
