/*
 * Reads and writes D-Bus properties with the Get and Set calls of org.freedesktop.DBus.Properties
 * through sd-bus. getPropertyReply makes the Get call and enters the reply's variant, checking
 * that it holds the expected contents signature. getProperty builds that one-character signature
 * from Basic<T> and reads one basic value out of the entered reply. A failure reports its step
 * (call, type or read) with a negative errno, and a failed call also carries the bus error's
 * message. Only the four types instantiated at the end can be used with getProperty from other
 * files.
 */
#include "tarnel/sdbus_property.hpp"

#include <cerrno>
#include <type_traits>

namespace tarnel::sd
{

namespace
{

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The D-Bus type of each value type a property is read as, and what
// sd-bus reads it into.
template <typename T>
struct Basic;
template <>
struct Basic<std::int32_t>
{
    static constexpr char type = 'i';
    using Raw = std::int32_t;
};
template <>
struct Basic<std::uint32_t>
{
    static constexpr char type = 'u';
    using Raw = std::uint32_t;
};
template <>
struct Basic<double>
{
    static constexpr char type = 'd';
    using Raw = double;
};
// sd-bus hands a string back as a pointer into the message, so the value must be taken while the
// reply is still held.
template <>
struct Basic<std::string>
{
    static constexpr char type = 's';
    using Raw = const char*;
};

} // namespace

PropertyReply getPropertyReply(sd_bus* bus, const char* service,
                               const char* path, const char* interface,
                               const char* property, const char* contents)
{
    PropertyReply out;
    // A null bus makes no call and is reported as a failed call with -ENOTCONN.
    if (bus == nullptr)
    {
        out.failed = PropertyStep::call;
        out.error = -ENOTCONN;
        return out;
    }
    Error error;
    sd_bus_message* raw = nullptr;
    // "ss" passes the interface and property names as the two string arguments of Get. On failure,
    // error receives the bus error.
    int r = sd_bus_call_method(bus, service, path, kProperties, "Get", &error,
                               &raw, "ss", interface, property);
    // The reply goes into MessagePtr before r is checked, so every later return path passes
    // through it.
    MessagePtr reply(raw);
    if (r < 0)
    {
        out.failed = PropertyStep::call;
        out.error = r;
        if (error.message != nullptr)
        {
            out.message = error.message;
        }
        return out;
    }
    // contents is, for example, "s" for a string. A variant of any other type gives a negative r,
    // which is recorded as a type failure.
    r = sd_bus_message_enter_container(reply.get(), 'v', contents);
    if (r <= 0)
    {
        // 0: the reply ends where its variant should stand.
        out.failed = PropertyStep::type;
        out.error = r < 0 ? r : -ENXIO;
        return out;
    }
    // The reply is returned positioned inside the variant, so the caller's next read takes the
    // value itself.
    out.reply = std::move(reply);
    return out;
}

template <typename T>
PropertyValue<T> getProperty(sd_bus* bus, const char* service, const char* path,
                             const char* interface, const char* property)
{
    PropertyValue<T> out;
    // For example, T = double gives contents "d".
    const char contents[] = {Basic<T>::type, '\0'};
    const PropertyReply got =
        getPropertyReply(bus, service, path, interface, property, contents);
    if (!got)
    {
        out.failed = got.failed;
        out.error = got.error;
        out.message = got.message;
        return out;
    }
    typename Basic<T>::Raw raw{};
    const int r =
        sd_bus_message_read_basic(got.reply.get(), Basic<T>::type, &raw);
    bool read = r > 0;
    // For a string, a successful read that leaves a null pointer is still treated as a failure.
    if constexpr (std::is_same_v<T, std::string>)
    {
        read = read && raw != nullptr;
    }
    if (!read)
    {
        out.failed = PropertyStep::read;
        // r == 0 means that nothing was left to read at that position, and it is reported as
        // -EBADMSG.
        out.error = r < 0 ? r : -EBADMSG;
        return out;
    }
    out.value = raw;
    return out;
}

template PropertyValue<std::int32_t>
    getProperty(sd_bus*, const char*, const char*, const char*, const char*);
template PropertyValue<std::uint32_t>
    getProperty(sd_bus*, const char*, const char*, const char*, const char*);
template PropertyValue<double> getProperty(sd_bus*, const char*, const char*,
                                           const char*, const char*);
template PropertyValue<std::string>
    getProperty(sd_bus*, const char*, const char*, const char*, const char*);

int setProperty(sd_bus* bus, const char* service, const char* path,
                const char* interface, const char* property,
                const std::string& value)
{
    if (bus == nullptr)
    {
        return -ENOTCONN;
    }
    Error error;
    sd_bus_message* raw = nullptr;
    // Sends a variant of type "s", so this function can set only string-valued properties.
    const int r =
        sd_bus_call_method(bus, service, path, kProperties, "Set", &error, &raw,
                           "ssv", interface, property, "s", value.c_str());
    MessagePtr reply(raw);
    // The reply is never read. Success gives 0, and a failure gives sd-bus's negative result.
    return r < 0 ? r : 0;
}

} // namespace tarnel::sd
