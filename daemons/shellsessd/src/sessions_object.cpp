/*
 * Puts a SessionTable on the bus as one object. The counts property reads the table's count,
 * getSessionInfo copies the table's entries into a reply, and deleteSession checks, kills and
 * drops one entry. The constructor, rescan and deleteSession each end by emitting
 * PropertiesChanged for counts. The table is held by reference, so it must outlive this object.
 */
#include "sessions_object.hpp"

#include "session_kill.hpp"
#include "tarnel/dbus/reply_limit.hpp"
#include "tarnel/dbus_text.h"
#include "tarnel/log.h"
#include "tarnel/log_text.h"

#include <cstdio>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

namespace shellsess
{

namespace
{

constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

} // namespace

SessionsObject::SessionsObject(sdbus::IConnection& bus, SessionTable& table,
                               std::string killProgram) :
    table_(table),
    killProgram_(std::move(killProgram)),
    object_(sdbus::createObject(bus, objectPath))
{
    // Writing `counts` is for root and the daemon's own user only (sd-bus
    // answers anyone else AccessDenied); both methods are open to every
    // caller.
    object_->registerProperty("counts")
        .onInterface(interfaceName)
        .withGetter([this] { return table_.count(); })
        // A write is accepted and changes nothing.
        .withSetter([](uint32_t) {})
        .markAsPrivileged();
    object_->registerMethod("getSessionInfo")
        .onInterface(interfaceName)
        .withOutputParamNames("sessions")
        .implementedAs([this] {
            SessionInfo info;
            try
            {
                info = table_.info();
            }
            catch (const ReplyTooLarge& e)
            {
                // The table's message, which names the limit in bytes, goes out under the bus
                // error name from reply_limit.
                throw sdbus::Error(tarnel::dbus::limitsExceeded, e.what());
            }
            // Each (user, host) pair is rebuilt as an sdbus structure so that the reply is typed
            // a{s(ss)}; the map keeps the table's byte-wise key order.
            std::map<std::string, sdbus::Struct<std::string, std::string>> out;
            for (auto& [key, entry] : info)
            {
                out.emplace(key, sdbus::Struct<std::string, std::string>(
                                     entry.first, entry.second));
            }
            return out;
        });
    object_->registerMethod("deleteSession")
        .onInterface(interfaceName)
        .withInputParamNames("session")
        .implementedAs([this](const std::string& key) { deleteSession(key); });
    // Every register call must come before finishRegistration, and the announcing signals come
    // after it.
    object_->finishRegistration();
    object_->emitInterfacesAddedSignal({interfaceName});
    // Announces the count the table already holds when the object appears.
    countsChanged();
}

void SessionsObject::rescan()
{
    table_.scan();
    countsChanged();
    tarnel_print_text(stderr, "watch utmp changes, get info\n");
}

void SessionsObject::deleteSession(const std::string& key)
{
    // A key not in the table is no error: nothing is killed or removed, yet counts is still
    // announced.
    if (auto record = table_.find(key))
    {
        switch (checkKill(*record))
        {
            case KillCheck::Refused:
                TARNEL_LOG("deleteSession %s: pid %d is never killed\n",
                           tarnel::dbusSafeText(key).c_str(), record->pid);
                // The throw leaves before remove, so a refused record stays in the table.
                throw sdbus::Error(invalidArgs,
                                   "pid " + std::to_string(record->pid) +
                                       " of " + tarnel::dbusSafeText(key) +
                                       " is never killed");
            case KillCheck::Gone:
                // The session's process has ended (or its pid now names a
                // process on another terminal): nothing to kill.
                break;
            case KillCheck::Kill:
                // Only a failed start or wait throws, and the record is then kept; the kill's exit
                // status is not checked.
                if (!runKill(record->pid, killProgram_))
                {
                    throw sdbus::Error(invalidArgs,
                                       "cannot run " + killProgram_);
                }
                break;
        }
        // Gone and a completed kill both drop the entry, but count_ is not lowered, so counts
        // keeps the last scan's number until the next rescan.
        table_.remove(key);
    }
    countsChanged();
}

void SessionsObject::countsChanged()
{
    object_->emitPropertiesChangedSignal(interfaceName, {"counts"});
}

} // namespace shellsess
