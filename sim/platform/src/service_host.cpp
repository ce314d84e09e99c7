/*
 * Serves one described service on the system bus. The constructor checks that every stored value
 * fits its signature, then registers onMessage as a fallback handler for all paths, attaches the
 * connection to the event loop and claims the bus name. Each call is decoded to JSON, logged
 * unless it targets the control interface, and routed by dispatch to the control, mapper,
 * Properties, introspection, ObjectManager or canned-method handlers. Handlers report problems by
 * throwing CallError, which onMessage turns into an error reply. Set and control calls change the
 * description in place and emit PropertiesChanged or InterfacesAdded.
 */
#include "service_host.hpp"

#include "interface_xml.hpp"
#include "json_dbus.hpp"
#include "object_mapper.hpp"

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <sys/shm.h>

namespace standin
{

using nlohmann::json;

namespace
{

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// A call answered with a D-Bus error.
struct CallError
{
    std::string name;
    std::string message;
};

// CallError is caught only in onMessage, where name becomes the D-Bus error name and message its
// text.
[[noreturn]] void fail(const std::string& name, const std::string& message)
{
    throw CallError{name, message};
}

[[noreturn]] void invalidArgs(const std::string& message)
{
    fail("org.freedesktop.DBus.Error.InvalidArgs", message);
}

// Header fields a message lacks come back null from sd-bus; they become empty strings so that
// comparisons and map lookups still work.
std::string str(const char* s)
{
    return s ? s : "";
}

// The returned reference points into args. A missing or non-string argument throws InvalidArgs,
// naming its position counted from 1.
const std::string& argText(const json& args, size_t i)
{
    if (!args.is_array() || args.size() <= i || !args[i].is_string())
    {
        invalidArgs("argument " + std::to_string(i + 1) + " must be a string");
    }
    return args[i].get_ref<const std::string&>();
}

json parseJsonArg(const std::string& text)
{
    // Parsed with exceptions disabled, so bad text gives a discarded value instead of a throw.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded())
    {
        invalidArgs("not valid JSON: " + text);
    }
    return j;
}

bool isStandardInterface(const std::string& iface)
{
    // rfind from position 0 is a prefix test.
    return iface.rfind("org.freedesktop.DBus.", 0) == 0;
}

} // namespace

ServiceHost::ServiceHost(Service service, sd_event* event, RecordLog& log,
                         const ServiceHosts* peers) :
    service_(std::move(service)),
    log_(log), peers_(peers)
{
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0)
    {
        throw std::runtime_error("cannot connect to the system bus: " +
                                 std::string(std::strerror(-r)));
    }
    // bus_ owns the connection before anything below can throw, so a failed constructor still
    // releases it.
    bus_.reset(bus);
    // Runs after bus_ is set because checkFits builds messages on it, and before the handler and
    // name exist, so a bad description fails before the service appears on the bus.
    validate();
    sd_bus_slot* slot = nullptr;
    // The fallback on "/" receives calls for every path on this connection, including paths the
    // description lacks; dispatch sorts those out.
    r = sd_bus_add_fallback(bus_.get(), &slot, "/", &ServiceHost::onMessage,
                            this);
    if (r < 0)
    {
        throw std::runtime_error("cannot register the object handler: " +
                                 std::string(std::strerror(-r)));
    }
    slot_.reset(slot);
    r = sd_bus_attach_event(bus_.get(), event, SD_EVENT_PRIORITY_NORMAL);
    if (r < 0)
    {
        throw std::runtime_error("cannot attach to the event loop: " +
                                 std::string(std::strerror(-r)));
    }
    // The name is requested last, once the handler and event loop are ready to answer.
    r = sd_bus_request_name(bus_.get(), service_.name.c_str(), 0);
    if (r < 0)
    {
        throw std::runtime_error("cannot own " + service_.name + ": " +
                                 std::strerror(-r));
    }
}

void ServiceHost::checkFits(const std::string& sig, const json& values,
                            const std::string& where)
{
    sd_bus_message* raw = nullptr;
    // A scratch signal that is never sent; appending to it is the only way values are checked
    // against `sig`.
    int r =
        sd_bus_message_new_signal(bus_.get(), &raw, "/", "x.Check", "Check");
    if (r < 0)
    {
        throw std::runtime_error("cannot make a message: " +
                                 std::string(std::strerror(-r)));
    }
    tarnel::sd::MessagePtr m(raw);
    try
    {
        appendValues(m.get(), sig, values);
    }
    catch (const MarshalError& e)
    {
        // MarshalError is rethrown as DescriptionError prefixed with `where`, for example "svc /a
        // iface prop".
        throw DescriptionError(where + ": " + e.what());
    }
}

// Checks each object path, each property's value and its queued reads against the property
// signature, and each non-error method answer against the method's out signature.
void ServiceHost::validate()
{
    for (const auto& [path, object] : service_.objects)
    {
        if (!sd_bus_object_path_is_valid(path.c_str()))
        {
            throw DescriptionError(service_.name + ": bad object path " + path);
        }
        for (const auto& [iname, iface] : object)
        {
            std::string at = service_.name + " " + path + " " + iname + " ";
            for (const auto& [pname, prop] : iface.properties)
            {
                checkFits(prop.sig, json::array({prop.value}), at + pname);
                for (const auto& read : prop.reads)
                {
                    checkFits(prop.sig, json::array({read}), at + pname);
                }
            }
            for (const auto& [mname, method] : iface.methods)
            {
                for (const auto& a : method.answers)
                {
                    if (!a.isError())
                    {
                        checkFits(method.out, a.reply, at + mname);
                    }
                }
            }
        }
    }
}

int ServiceHost::onMessage(sd_bus_message* m, void* userdata,
                           sd_bus_error* /*error*/)
{
    auto* self = static_cast<ServiceHost*>(userdata);
    std::string path = str(sd_bus_message_get_path(m));
    std::string iface = str(sd_bus_message_get_interface(m));
    std::string member = str(sd_bus_message_get_member(m));
    json args;
    std::string decodeError;
    try
    {
        // Decode failures are held back so that the call is still logged, with null args, before
        // it is answered with InvalidArgs.
        args = readValues(m, str(sd_bus_message_get_signature(m, 1)));
    }
    catch (const MarshalError& e)
    {
        decodeError = e.what();
    }
    // Calls on the control interface are left out of the record log.
    if (iface != controlInterface)
    {
        self->record(m, args);
    }
    try
    {
        if (!decodeError.empty())
        {
            invalidArgs(decodeError);
        }
        self->dispatch(m, path, iface, member, args);
    }
    catch (const CallError& e)
    {
        sd_bus_reply_method_errorf(m, e.name.c_str(), "%s", e.message.c_str());
    }
    catch (const std::exception& e)
    {
        // Any other exception, such as a send failure or a JSON type error, becomes a generic
        // Failed reply.
        sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.Failed", "%s",
                                   e.what());
    }
    // Returning 1 tells sd-bus the message was handled, including when an error reply was sent.
    return 1;
}

namespace
{

// The NUL-terminated text at the start of the shared-memory segment with
// `key`; null when there is no such segment.
json shmText(key_t key)
{
    // Size 0 and no flags look up an existing segment only; no segment gives null.
    int id = shmget(key, 0, 0);
    if (id < 0)
    {
        return nullptr;
    }
    shmid_ds info{};
    void* at = shmat(id, nullptr, SHM_RDONLY);
    // IPC_STAT supplies the segment size, which bounds strnlen so reading stops at the segment's
    // end when no NUL is present.
    if (at == reinterpret_cast<void*>(-1) || shmctl(id, IPC_STAT, &info) < 0)
    {
        if (at != reinterpret_cast<void*>(-1))
        {
            shmdt(at);
        }
        return nullptr;
    }
    const auto* text = static_cast<const char*>(at);
    std::string out(text, strnlen(text, info.shm_segsz));
    shmdt(at);
    return out;
}

} // namespace

// Matches path, interface and member exactly. Unlike onMethod, it does not search all interfaces
// when the call has no interface, so such calls never get an "shm" entry.
const Method* ServiceHost::findMethod(sd_bus_message* m) const
{
    auto object = service_.objects.find(str(sd_bus_message_get_path(m)));
    if (object == service_.objects.end())
    {
        return nullptr;
    }
    auto iface = object->second.find(str(sd_bus_message_get_interface(m)));
    if (iface == object->second.end())
    {
        return nullptr;
    }
    auto method = iface->second.methods.find(str(sd_bus_message_get_member(m)));
    return method == iface->second.methods.end() ? nullptr : &method->second;
}

void ServiceHost::record(sd_bus_message* m, const json& args)
{
    using namespace std::chrono;
    // Seconds since the epoch, with the fraction kept.
    double now =
        duration<double>(system_clock::now().time_since_epoch()).count();
    json entry = {{"time", now},
                  {"service", service_.name},
                  {"destination", str(sd_bus_message_get_destination(m))},
                  {"sender", str(sd_bus_message_get_sender(m))},
                  {"path", str(sd_bus_message_get_path(m))},
                  {"interface", str(sd_bus_message_get_interface(m))},
                  {"member", str(sd_bus_message_get_member(m))},
                  {"signature", str(sd_bus_message_get_signature(m, 1))},
                  {"args", args}};
    const Method* method = findMethod(m);
    // recordShmOfArg is the index of the argument used as a shared-memory key, taken only when it
    // is present and an integer. The "shm" entry is null when no segment has that key.
    if (method != nullptr && method->recordShmOfArg &&
        *method->recordShmOfArg < args.size() &&
        args[*method->recordShmOfArg].is_number_integer())
    {
        entry["shm"] = shmText(
            static_cast<key_t>(args[*method->recordShmOfArg].get<int64_t>()));
    }
    log_.append(entry);
}

void ServiceHost::dispatch(sd_bus_message* m, const std::string& path,
                           const std::string& iface, const std::string& member,
                           const json& args)
{
    // Control calls are handled at any path, before the unknown-object check.
    if (iface == controlInterface)
    {
        onControl(m, member, args);
        return;
    }
    // The mapper answers only at the configured path, and only when one is configured.
    if (!service_.objectMapper.empty() && path == service_.objectMapper &&
        iface == mapperInterface)
    {
        onMapper(m, member, args);
        return;
    }
    // Everything below needs a path for which isNode holds.
    if (!isNode(service_, path))
    {
        fail("org.freedesktop.DBus.Error.UnknownObject",
             "Unknown object '" + path + "'.");
    }
    if (iface == propertiesInterface)
    {
        onProperties(m, path, member, args);
        return;
    }
    if (iface == "org.freedesktop.DBus.Introspectable" &&
        member == "Introspect")
    {
        reply(m, "s", json::array({introspectXml(service_, path)}));
        return;
    }
    // GetManagedObjects is answered only at paths listed as object managers; elsewhere it falls
    // through to onMethod, which answers only if the description has such a method.
    if (iface == "org.freedesktop.DBus.ObjectManager" &&
        member == "GetManagedObjects" &&
        service_.objectManagers.count(path) != 0)
    {
        reply(m, "a{oa{sa{sv}}}", json::array({managedObjects(path)}));
        return;
    }
    onMethod(m, path, iface, member);
}

void ServiceHost::onProperties(sd_bus_message* m, const std::string& path,
                               const std::string& member, const json& args)
{
    // Each Properties method is accepted only with its exact argument signature; the argument
    // lengths read below rely on this check.
    static const std::map<std::string, std::string> signatures = {
        {"Get", "ss"}, {"GetAll", "s"}, {"Set", "ssv"}};
    auto expected = signatures.find(member);
    if (expected == signatures.end())
    {
        fail("org.freedesktop.DBus.Error.UnknownMethod",
             "Unknown method '" + member + "' of " + propertiesInterface + ".");
    }
    std::string sig = str(sd_bus_message_get_signature(m, 1));
    if (sig != expected->second)
    {
        invalidArgs("Invalid arguments '" + sig + "' to call " +
                    propertiesInterface + "." + member + "(), expecting '" +
                    expected->second + "'.");
    }
    auto object = service_.objects.find(path);
    const std::string& iname = argText(args, 0);
    Interface* iface = nullptr;
    if (object != service_.objects.end())
    {
        auto found = object->second.find(iname);
        if (found != object->second.end())
        {
            iface = &found->second;
        }
    }
    // An empty interface name merges the properties of all interfaces into one dictionary; a name
    // used by two interfaces keeps only one value.
    if (member == "GetAll" && iname.empty())
    {
        // All interfaces of the object in one dictionary, as sd-bus does.
        json all = json::object();
        if (object != service_.objects.end())
        {
            for (const auto& [name, i] : object->second)
            {
                for (const auto& [pname, prop] : i.properties)
                {
                    all[pname] = variant(prop.sig, prop.value);
                }
            }
        }
        reply(m, "a{sv}", json::array({all}));
        return;
    }
    if (iface == nullptr)
    {
        // GetAll on an org.freedesktop.DBus.* interface the object lacks returns an empty
        // dictionary instead of an error.
        if (member == "GetAll" && isStandardInterface(iname))
        {
            reply(m, "a{sv}", json::array({json::object()}));
            return;
        }
        fail("org.freedesktop.DBus.Error.UnknownInterface",
             "Unknown interface '" + iname + "' at '" + path + "'.");
    }
    if (member == "GetAll")
    {
        json all = json::object();
        for (const auto& [name, prop] : iface->properties)
        {
            all[name] = variant(prop.sig, prop.value);
        }
        reply(m, "a{sv}", json::array({all}));
        return;
    }
    const std::string& pname = argText(args, 1);
    auto prop = iface->properties.find(pname);
    if (prop == iface->properties.end())
    {
        fail("org.freedesktop.DBus.Error.UnknownProperty",
             "Unknown property '" + pname + "' of interface '" + iname + "'.");
    }
    if (member == "Get")
    {
        Property& p = prop->second;
        // Queued reads are consumed one per Get, then the stored value is returned. With reads [1,
        // 2] and value 3, successive Gets return 1, 2, 3, 3. readsTaken is never reset here.
        const json& value =
            p.readsTaken < p.reads.size() ? p.reads[p.readsTaken++] : p.value;
        reply(m, "v", json::array({variant(p.sig, value)}));
        return;
    }
    if (prop->second.readOnly)
    {
        fail("org.freedesktop.DBus.Error.PropertyReadOnly",
             "Property '" + pname + "' is not writable.");
    }
    // The decoded variant is an object with "sig" and "value"; a write must carry exactly the
    // property's signature.
    const json& v = args.at(2);
    if (v.at("sig") != prop->second.sig)
    {
        invalidArgs("Property '" + pname + "' has type '" + prop->second.sig +
                    "', not '" + v.at("sig").get<std::string>() + "'.");
    }
    setProperty(path, iname, pname, prop->second, v.at("value"));
    reply(m, "", json::array());
}

void ServiceHost::onMethod(sd_bus_message* m, const std::string& path,
                           const std::string& iface, const std::string& member)
{
    auto object = service_.objects.find(path);
    Method* method = nullptr;
    if (object != service_.objects.end())
    {
        for (auto& [iname, i] : object->second)
        {
            // A call without an interface takes the first interface of the object that has the
            // member.
            if (!iface.empty() && iname != iface)
            {
                continue;
            }
            auto found = i.methods.find(member);
            if (found != i.methods.end())
            {
                method = &found->second;
                break;
            }
        }
    }
    if (method == nullptr)
    {
        fail("org.freedesktop.DBus.Error.UnknownMethod",
             "Unknown method '" + member + "' or interface '" + iface + "'.");
    }
    std::string sig = str(sd_bus_message_get_signature(m, 1));
    // A method with no `in` signature accepts any arguments.
    if (method->in && *method->in != sig)
    {
        invalidArgs("Invalid arguments '" + sig + "' to call " + iface + "." +
                    member + "(), expecting '" + *method->in + "'.");
    }
    const Answer& answer = method->take();
    if (answer.isError())
    {
        fail(answer.errorName, answer.errorMessage);
    }
    reply(m, method->out, answer.reply);
}

void ServiceHost::onMapper(sd_bus_message* m, const std::string& member,
                           const json& args)
{
    std::vector<const Service*> others;
    // The mapper answers from the other services only, never from its own objects.
    if (peers_ != nullptr)
    {
        for (const auto& host : *peers_)
        {
            if (host.get() != this)
            {
                others.push_back(&host->service());
            }
        }
    }
    std::string sig = str(sd_bus_message_get_signature(m, 1));
    auto texts = [&](size_t i) {
        return args.at(i).get<std::vector<std::string>>();
    };
    try
    {
        // Each mapper method is matched together with its exact signature; any other combination
        // reaches the UnknownMethod error below.
        if (member == "GetSubTree" && sig == "sias")
        {
            json tree = subTree(others, argText(args, 0),
                                args.at(1).get<int32_t>(), texts(2));
            reply(m, "a{sa{sas}}", json::array({tree}));
            return;
        }
        if (member == "GetSubTreePaths" && sig == "sias")
        {
            json tree = subTree(others, argText(args, 0),
                                args.at(1).get<int32_t>(), texts(2));
            json paths = json::array();
            // The paths come out in the JSON object's key order, which is sorted.
            for (auto it = tree.begin(); it != tree.end(); ++it)
            {
                paths.push_back(it.key());
            }
            reply(m, "as", json::array({paths}));
            return;
        }
        if (member == "GetObject" && sig == "sas")
        {
            json owners = objectOwners(others, argText(args, 0), texts(1));
            reply(m, "a{sas}", json::array({owners}));
            return;
        }
    }
    catch (const MapperError& e)
    {
        // Only MapperError becomes a mapper error reply; other exceptions reach onMessage and
        // become Failed.
        fail(e.name, e.message);
    }
    fail("org.freedesktop.DBus.Error.UnknownMethod",
         "Unknown method '" + member + "' with signature '" + sig + "' of " +
             mapperInterface + ".");
}

void ServiceHost::onControl(sd_bus_message* m, const std::string& member,
                            const json& args)
{
    // SetProperty updates an existing property after checking the new value against its signature.
    // Otherwise it builds a new property from the JSON through parseProperty and adds it, possibly
    // creating the object and interface.
    if (member == "SetProperty")
    {
        const std::string& path = argText(args, 0);
        const std::string& iname = argText(args, 1);
        const std::string& pname = argText(args, 2);
        // The fourth argument is JSON text, not a D-Bus value.
        json value = parseJsonArg(argText(args, 3));
        auto object = service_.objects.find(path);
        if (object != service_.objects.end() &&
            object->second.count(iname) != 0 &&
            object->second[iname].properties.count(pname) != 0)
        {
            Property& prop = object->second[iname].properties[pname];
            try
            {
                checkFits(prop.sig, json::array({value}), pname);
            }
            catch (const DescriptionError& e)
            {
                invalidArgs(e.what());
            }
            setProperty(path, iname, pname, prop, std::move(value));
        }
        else
        {
            if (!sd_bus_object_path_is_valid(path.c_str()))
            {
                invalidArgs("bad object path " + path);
            }
            Property prop;
            try
            {
                prop = parseProperty(value, pname);
                checkFits(prop.sig, json::array({prop.value}), pname);
            }
            catch (const DescriptionError& e)
            {
                invalidArgs(e.what());
            }
            addProperty(path, iname, pname, std::move(prop));
        }
        reply(m, "", json::array());
        return;
    }
    if (member == "SetReply")
    {
        const std::string& path = argText(args, 0);
        const std::string& iname = argText(args, 1);
        const std::string& mname = argText(args, 2);
        json answer = parseJsonArg(argText(args, 3));
        if (!sd_bus_object_path_is_valid(path.c_str()))
        {
            invalidArgs("bad object path " + path);
        }
        if (!answer.is_object())
        {
            invalidArgs("an answer must be a JSON object");
        }
        // Built aside and stored only when valid.
        Method method;
        auto object = service_.objects.find(path);
        if (object != service_.objects.end() &&
            object->second.count(iname) != 0 &&
            object->second[iname].methods.count(mname) != 0)
        {
            method = object->second[iname].methods[mname];
        }
        try
        {
            if (answer.contains("in"))
            {
                method.in = answer.at("in").get<std::string>();
                splitSignature(*method.in);
            }
            if (answer.contains("out"))
            {
                method.out = answer.at("out").get<std::string>();
                splitSignature(method.out);
            }
            method.answers = parseAnswers(answer, mname);
            // Resetting next makes a replaced answer list start again from its first entry.
            method.next = 0;
            for (const auto& a : method.answers)
            {
                if (!a.isError())
                {
                    checkFits(method.out, a.reply, mname);
                }
            }
        }
        catch (const std::exception& e)
        {
            invalidArgs(e.what());
        }
        // Creates the object and interface as needed; unlike addProperty, this sends no signal.
        service_.objects[path][iname].methods[mname] = std::move(method);
        reply(m, "", json::array());
        return;
    }
    if (member == "EmitSignal")
    {
        const std::string& path = argText(args, 0);
        const std::string& iname = argText(args, 1);
        const std::string& sname = argText(args, 2);
        const std::string& sig = argText(args, 3);
        json values = parseJsonArg(argText(args, 4));
        try
        {
            emit(path, iname, sname, sig, values);
        }
        catch (const MarshalError& e)
        {
            // Only marshalling errors become InvalidArgs; a send failure surfaces as Failed.
            invalidArgs(e.what());
        }
        reply(m, "", json::array());
        return;
    }
    fail("org.freedesktop.DBus.Error.UnknownMethod",
         "Unknown method '" + member + "' of " + controlInterface + ".");
}

void ServiceHost::setProperty(const std::string& path, const std::string& iface,
                              const std::string& name, Property& property,
                              json value)
{
    // Setting an equal value is a no-op and sends no signal.
    if (property.value == value)
    {
        return;
    }
    property.value = std::move(value);
    // PropertiesChanged is sent only for properties marked emitsChange.
    if (property.emitsChange)
    {
        emitPropertiesChanged(path, iface, name, property);
    }
}

void ServiceHost::addProperty(const std::string& path, const std::string& iface,
                              const std::string& name, Property property)
{
    Object& object = service_.objects[path];
    bool newInterface = object.count(iface) == 0;
    object[iface].properties[name] = std::move(property);
    const Property& added = object[iface].properties[name];
    // When the interface already existed, PropertiesChanged is sent for the added property
    // whatever its emitsChange flag.
    if (!newInterface)
    {
        emitPropertiesChanged(path, iface, name, added);
        return;
    }
    // A new interface is announced as InterfacesAdded from its managing ObjectManager path, if
    // managerOf finds one. At this point the interface holds only the added property; with no
    // manager nothing is sent.
    if (const std::string* manager = managerOf(service_, path))
    {
        json props = json::object();
        for (const auto& [pname, p] : object[iface].properties)
        {
            props[pname] = variant(p.sig, p.value);
        }
        emit(*manager, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
             "oa{sa{sv}}", json::array({path, json{{iface, props}}}));
    }
}

void ServiceHost::emitPropertiesChanged(const std::string& path,
                                        const std::string& iface,
                                        const std::string& name,
                                        const Property& property)
{
    emit(
        path, propertiesInterface, "PropertiesChanged", "sa{sv}as",
        json::array({iface, json{{name, variant(property.sig, property.value)}},
                     json::array()}));
}

void ServiceHost::emit(const std::string& path, const std::string& iface,
                       const std::string& member, const std::string& sig,
                       const json& args)
{
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(bus_.get(), &raw, path.c_str(),
                                      iface.c_str(), member.c_str());
    if (r < 0)
    {
        // A failure to build the signal is reported as MarshalError, which EmitSignal turns into
        // InvalidArgs. appendValues may throw MarshalError too.
        throw MarshalError("cannot make signal " + iface + "." + member +
                           " at " + path + ": " + std::strerror(-r));
    }
    tarnel::sd::MessagePtr m(raw);
    appendValues(m.get(), sig, args);
    r = sd_bus_send(bus_.get(), m.get(), nullptr);
    if (r < 0)
    {
        throw std::runtime_error("cannot send signal " + member + ": " +
                                 std::strerror(-r));
    }
}

void ServiceHost::reply(sd_bus_message* call, const std::string& sig,
                        const json& values)
{
    // Callers that set the no-reply flag get nothing, but the handler's effects have already
    // happened.
    if (!sd_bus_message_get_expect_reply(call))
    {
        return;
    }
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0)
    {
        throw std::runtime_error("cannot make a reply: " +
                                 std::string(std::strerror(-r)));
    }
    tarnel::sd::MessagePtr m(raw);
    appendValues(m.get(), sig, values);
    r = sd_bus_send(bus_.get(), m.get(), nullptr);
    if (r < 0)
    {
        throw std::runtime_error("cannot send a reply: " +
                                 std::string(std::strerror(-r)));
    }
}

// Builds path -> {interface -> {property -> variant}} for the objects `below` reports under the
// manager path. Interfaces without properties appear as empty dictionaries.
json ServiceHost::managedObjects(const std::string& managerPath) const
{
    json out = json::object();
    for (const auto& [path, object] : service_.objects)
    {
        if (!below(managerPath, path))
        {
            continue;
        }
        json ifaces = json::object();
        for (const auto& [iname, iface] : object)
        {
            json props = json::object();
            for (const auto& [pname, p] : iface.properties)
            {
                props[pname] = variant(p.sig, p.value);
            }
            ifaces[iname] = props;
        }
        out[path] = ifaces;
    }
    return out;
}

} // namespace standin
