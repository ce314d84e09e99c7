// Registration of D-Bus object vtables and signal matches, added to the bus
// in one go by dbus_services_init.
#include "tarnel/dbus_service.h"

#include "tarnel/log.h"
#include "tarnel/sdbus_handles.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C"
{
// Both lists are created by the first registration of their kind and are only walked when
// dbus_services_init runs, so registrations made after it never reach the bus.
list_t* g_dbus_interface_list = nullptr;
list_t* g_dbus_monitor_list = nullptr;
}

namespace
{

// The system bus opened by a successful dbus_services_init; it stays open
// for the life of the process.
sd_bus* ownBus = nullptr;

void freeInterfaceNode(dbus_interface_node_t* node)
{
    std::free(node->path);
    std::free(node->interface);
    std::free(node);
}

void freeMonitorNode(dbus_monitor_node_t* node)
{
    std::free(node->match);
    std::free(node);
}

// The sender a match rule names ("sender='...'"), or "".
std::string ruleSender(const char* rule)
{
    const std::string_view text = rule != nullptr ? rule : "";
    constexpr std::string_view key = "sender='";
    // Each later hit is tried if one does not qualify or has no closing quote. Example:
    // "type='signal',sender='a.b'" gives "a.b".
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1))
    {
        // The key must start the rule or follow ',' or ' ', so a key that appears inside another
        // rule's quoted value is skipped.
        if (at == 0 || text[at - 1] == ',' || text[at - 1] == ' ')
        {
            const std::size_t from = at + key.size();
            const std::size_t end = text.find('\'', from);
            if (end != std::string_view::npos)
            {
                return std::string(text.substr(from, end - from));
            }
        }
    }
    return {};
}

// Whether `message` comes from the connection that owns `name` now. The
// bus applies a rule's sender to broadcasts only, and sd-bus lets any
// unique name pass a well-known sender, so a signal addressed to this
// connection would otherwise reach the handler whoever sent it.
bool sentByOwnerOf(sd_bus* bus, sd_bus_message* message,
                   const std::string& name)
{
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr)
    {
        return false;
    }
    // The bus daemon and unique names are compared as they stand, since they need no owner lookup.
    if (name == "org.freedesktop.DBus" || name.starts_with(':'))
    {
        return name == sender;
    }
    // A well-known name is resolved to its current owner's unique name. A failed lookup, such as
    // for a name nobody owns, drops the message.
    sd_bus_creds* creds = nullptr;
    if (sd_bus_get_name_creds(bus, name.c_str(), SD_BUS_CREDS_UNIQUE_NAME,
                              &creds) < 0)
    {
        return false;
    }
    const char* owner = nullptr;
    const bool same = sd_bus_creds_get_unique_name(creds, &owner) >= 0 &&
                      owner != nullptr && std::strcmp(owner, sender) == 0;
    sd_bus_creds_unref(creds);
    return same;
}

// The handler of a rule that names its sender: messages of anyone else
// are dropped.
int fromRuleSender(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    // userdata is the monitor node itself, so the node must stay alive while its match is on the
    // bus.
    auto* node = static_cast<dbus_monitor_node_t*>(userdata);
    if (!sentByOwnerOf(sd_bus_message_get_bus(message), message,
                       ruleSender(node->match)))
    {
        // 0 is returned without calling the registered handler.
        return 0;
    }
    return node->handler(message, node->userdata, error);
}

template <typename Node>
Node* nextNode(list_t* list, Node* node)
{
    return static_cast<Node*>(list_node_get_next(list, node));
}

int addRegistered(sd_bus* bus)
{
    for (auto* n =
             nextNode<dbus_interface_node_t>(g_dbus_interface_list, nullptr);
         n != nullptr; n = nextNode(g_dbus_interface_list, n))
    {
        // Each node keeps its own slot. On the first failure the loop returns, and the entries
        // added before it stay on the bus.
        int r = sd_bus_add_object_vtable(bus, &n->slot, n->path, n->interface,
                                         n->vtable, nullptr);
        if (r < 0)
        {
            TARNEL_LOG("Add dbus path %s interface %s failed.\n", n->path,
                       n->interface);
            return r;
        }
    }
    for (auto* n = nextNode<dbus_monitor_node_t>(g_dbus_monitor_list, nullptr);
         n != nullptr; n = nextNode(g_dbus_monitor_list, n))
    {
        // Only a rule that names a sender is routed through fromRuleSender; any other rule calls
        // the registered handler directly with its own userdata.
        int r =
            ruleSender(n->match).empty()
                ? sd_bus_add_match(bus, &n->slot, n->match, n->handler,
                                   n->userdata)
                : sd_bus_add_match(bus, &n->slot, n->match, fromRuleSender, n);
        if (r < 0)
        {
            TARNEL_LOG("Add dbus monitor %s failed.\n", n->match);
            return r;
        }
    }
    return 0;
}

int startService(sd_event* event, sd_bus* bus, const char* name)
{
    // Objects and matches are added before the name is requested, so they are present by the time
    // the name is owned.
    int r = addRegistered(bus);
    if (r < 0)
    {
        return r;
    }
    r = sd_bus_request_name(bus, name, 0);
    if (r < 0)
    {
        TARNEL_LOG("Request sdbus name %s failed.\n",
                   name != nullptr ? name : "(null)");
        return r;
    }
    // The bus is attached to the loop last; until then no message on it is dispatched.
    r = sd_bus_attach_event(bus, event, 0);
    if (r < 0)
    {
        TARNEL_LOG("Attach to event failed.\n");
        return r;
    }
    return 0;
}

} // namespace

extern "C"
{
int dbus_interface_register(const char* path, const char* interface,
                            const sd_bus_vtable* vtable)
{
    if (g_dbus_interface_list == nullptr)
    {
        g_dbus_interface_list = list_create("dbus interface list");
        if (g_dbus_interface_list == nullptr)
        {
            TARNEL_LOG("Create dbus interface list failed!\n");
            return -1;
        }
    }
    auto* node = static_cast<dbus_interface_node_t*>(
        std::calloc(1, sizeof(dbus_interface_node_t)));
    if (node != nullptr)
    {
        // A null argument is stored as null. A non-null one whose copy fails makes the whole
        // registration fail, and the partly built node is freed.
        node->path = path != nullptr ? strdup(path) : nullptr;
        node->interface = interface != nullptr ? strdup(interface) : nullptr;
        node->vtable = vtable;
    }
    if (node == nullptr || (path != nullptr && node->path == nullptr) ||
        (interface != nullptr && node->interface == nullptr))
    {
        TARNEL_LOG("Create interface node failed!\n");
        if (node != nullptr)
        {
            freeInterfaceNode(node);
        }
        return -1;
    }
    list_node_add_tail(g_dbus_interface_list, node);
    return 0;
}

int dbus_monitor_register(const char* match, sd_bus_message_handler_t handler)
{
    if (g_dbus_monitor_list == nullptr)
    {
        g_dbus_monitor_list = list_create("dbus monitor list");
        if (g_dbus_monitor_list == nullptr)
        {
            TARNEL_LOG("Create dbus monitor list failed!\n");
            return -1;
        }
    }
    auto* node = static_cast<dbus_monitor_node_t*>(
        std::calloc(1, sizeof(dbus_monitor_node_t)));
    if (node != nullptr)
    {
        node->match = match != nullptr ? strdup(match) : nullptr;
        node->handler = handler;
    }
    if (node == nullptr || (match != nullptr && node->match == nullptr))
    {
        TARNEL_LOG("Create dbus monitor node failed!\n");
        if (node != nullptr)
        {
            freeMonitorNode(node);
        }
        return -1;
    }
    list_node_add_tail(g_dbus_monitor_list, node);
    return 0;
}

int dbus_services_init(sd_event* event, sd_bus* bus, const char* name)
{
    // A bus opened here stays owned by opened until every step has succeeded. Only then is it
    // moved into ownBus, while a caller's bus is never kept.
    tarnel::sd::BusPtr opened;
    if (bus == nullptr)
    {
        sd_bus* raw = nullptr;
        int r = sd_bus_open_system(&raw);
        if (r < 0)
        {
            TARNEL_LOG("Create sdbus failed.\n");
            return r;
        }
        opened.reset(raw);
        bus = raw;
    }
    int r = startService(event, bus, name);
    if (r < 0)
    {
        return r;
    }
    if (opened)
    {
        ownBus = opened.release();
    }
    return 0;
}

} // extern "C"
