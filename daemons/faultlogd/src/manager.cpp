/*
 * Publishes the public fault log object. The constructor registers five interfaces on one path,
 * each with its own vtable and a slot kept in slots_, all with this Manager as userdata; the
 * callbacks recover it through self. DeleteAll and DeleteSql go to eraseAll and erasesql. IdlCap
 * and LogType are writable properties held in this object and announced with PropertiesChanged
 * only when their value changes. publish copies the startup cap and log type from the internal
 * manager.
 */
#include "manager.hpp"

#include "names.hpp"
#include "tarnel/idl_db_function.h"
#include "tarnel/log_text.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace phosphor::idl
{

namespace
{

// userdata is the Manager passed at registration.
Manager& self(void* userdata)
{
    return *static_cast<Manager*>(userdata);
}

int onDeleteAll(sd_bus_message* msg, void* userdata, sd_bus_error*)
{
    // The reply is a success even when deletion failed; the failure shows only on stderr.
    self(userdata).eraseAll();
    return sd_bus_reply_method_return(msg, "");
}

int onDeleteSql(sd_bus_message* msg, void* userdata, sd_bus_error* error)
{
    const char* condition = nullptr;
    int r = sd_bus_message_read(msg, "s", &condition);
    if (r < 0)
    {
        return sd_bus_error_set_errno(error, r);
    }
    // The condition text is only logged.
    self(userdata).erasesql(condition);
    return sd_bus_reply_method_return(msg, "");
}

int getIdlCap(sd_bus*, const char*, const char*, const char*,
              sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "u", self(userdata).idlCap());
}

int setIdlCap(sd_bus*, const char*, const char*, const char*,
              sd_bus_message* value, void* userdata, sd_bus_error* error)
{
    uint32_t cap = 0;
    int r = sd_bus_message_read(value, "u", &cap);
    if (r < 0)
    {
        return sd_bus_error_set_errno(error, r);
    }
    self(userdata).idlCap(cap);
    // A non-negative return tells sd-bus the write succeeded.
    return 1;
}

int getLogType(sd_bus*, const char*, const char*, const char*,
               sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", self(userdata).logType().c_str());
}

int setLogType(sd_bus*, const char*, const char*, const char*,
               sd_bus_message* value, void* userdata, sd_bus_error* error)
{
    const char* type = nullptr;
    int r = sd_bus_message_read(value, "s", &type);
    if (r < 0)
    {
        return sd_bus_error_set_errno(error, r);
    }
    self(userdata).logType(type);
    return 1;
}

// Declares the signal so it is listed on this interface; the internal manager's sender emits it.
const sd_bus_vtable idlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_SIGNAL("IdlAsserted", "u", 0),
    SD_BUS_VTABLE_END,
};

// The methods and property writes change the log: sd-bus answers callers
// other than root or the daemon's own user with
// org.freedesktop.DBus.Error.AccessDenied. Reads are open to everyone.
const sd_bus_vtable deleteAllVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("DeleteAll", "", "", onDeleteAll, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable deleteSqlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("DeleteSql", "s", "", onDeleteSql, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable idlCapVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("IdlCap", "u", getIdlCap, setIdlCap, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable logTypeVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("LogType", "s", getLogType, setLogType, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

} // namespace

// Exact, case-sensitive match against three values.
bool knownLogType(const std::string& value)
{
    return value == "idl" || value == "sel" || value == "all";
}

Manager::Manager(sd_bus* bus, const char* path, internal::Manager& internal) :
    bus_(bus), path_(path), internal_(internal)
{
    const std::pair<const char*, const sd_bus_vtable*> interfaces[] = {
        {idlInterface, idlVtable},
        {deleteAllInterface, deleteAllVtable},
        {deleteSqlInterface, deleteSqlVtable},
        {idlCapInterface, idlCapVtable},
        {logTypeInterface, logTypeVtable},
    };
    for (const auto& [interface, vtable] : interfaces)
    {
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_add_object_vtable(bus_, &slot, path, interface, vtable,
                                         this);
        // On a throw, slots_ is destroyed as the constructor unwinds, releasing the interfaces
        // already added.
        if (r < 0)
        {
            throw std::runtime_error(std::string(interface) + ": " +
                                     std::strerror(-r));
        }
        slots_.emplace_back(slot);
    }
}

void Manager::eraseAll()
{
    if (deleteAllIdl() == 0)
    {
        tarnel_print_text(stderr, "Manager::eraseAll deleteAllIdl fail!\n");
    }
}

void Manager::erasesql(const std::string& condition)
{
    tarnel_print_text(stderr, "Manager::erasesql idl condition=%s.\n",
                      condition.c_str());
}

void Manager::idlCap(uint32_t value)
{
    // Writing the current value emits no PropertiesChanged.
    if (value != idlCap_)
    {
        idlCap_ = value;
        sd_bus_emit_properties_changed(bus_, path_.c_str(), idlCapInterface,
                                       "IdlCap", nullptr);
    }
}

void Manager::logType(const std::string& value)
{
    if (value != logType_)
    {
        logType_ = value;
        sd_bus_emit_properties_changed(bus_, path_.c_str(), logTypeInterface,
                                       "LogType", nullptr);
    }
}

void Manager::publish()
{
    idlCap(internal_.cap());
    logType(internal_.logType());
}

} // namespace phosphor::idl
