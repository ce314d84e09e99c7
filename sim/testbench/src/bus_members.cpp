/*
 * Finds the members of a service that a test can change, then exercises them. changingMembers
 * introspects the service from "/" down through every child node. It keeps the methods, with their
 * in-argument signatures, and the writable properties of interfaces outside
 * org.freedesktop.DBus.*. callMethod builds a call's arguments from text and fills missing ones
 * with defaults. readProperty issues Properties.Get. writeOtherValue reads the current value with
 * Get, then sends Set with a copy whose basic values are altered. Each answer is either a D-Bus
 * error name or the reply dumped on one line, so tests compare answers as text.
 */
#include "testbench/bus_members.hpp"

#include "tarnel/dbus_signature.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace testbench
{

namespace
{

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// The integer types and their widths in bytes.
constexpr std::string_view integerTypes = "ynqiuxt";
// Indexed like integerTypes: 'q' at index 2 is 2 bytes, and 't' at index 6 is 8 bytes.
constexpr std::size_t integerWidths[] = {1, 2, 2, 4, 4, 8, 8};

// Throws with `what` when an sd-bus step failed.
void must(int r, const std::string& what)
{
    // sd-bus returns a negative errno; the message carries its positive value.
    if (r < 0)
    {
        throw std::runtime_error(what + " failed: error " + std::to_string(-r));
    }
}

// One tag of introspection data: <name attributes...>, </name> or
// <name .../>.
struct Tag
{
    std::string name;
    std::map<std::string, std::string> attributes;
    // closing comes from a leading slash ("</method>") and empty from a trailing one ("<method
    // .../>"). empty tells a method with no arguments from one whose arg tags follow.
    bool closing = false;
    bool empty = false;
};

// The tags of `xml` in order; declarations and comments are left out.
std::vector<Tag> tagsOf(const std::string& xml)
{
    // Tag names must start with a letter, so "<?xml", "<!DOCTYPE" and "<!--" do not match. Group 1
    // is the closing slash, 3 the attribute text and 4 the self-closing slash. Attribute values
    // are kept as written, with no entity decoding.
    static const std::regex tagPattern(R"(<(/?)([A-Za-z]+)([^>]*?)(/?)>)");
    static const std::regex attributePattern(R"re(([A-Za-z_]+)="([^"]*)")re");
    std::vector<Tag> tags;
    for (std::sregex_iterator it(xml.begin(), xml.end(), tagPattern), end;
         it != end; ++it)
    {
        Tag tag;
        tag.closing = !(*it)[1].str().empty();
        tag.name = (*it)[2].str();
        tag.empty = !(*it)[4].str().empty();
        const std::string attributes = (*it)[3].str();
        for (std::sregex_iterator a(attributes.begin(), attributes.end(),
                                    attributePattern);
             a != end; ++a)
        {
            tag.attributes[(*a)[1].str()] = (*a)[2].str();
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

// The introspection data of `path`; none for "/" of a service that serves
// no object.
std::string introspect(BusClient& bus, const std::string& service,
                       const std::string& path)
{
    tarnel::sd::MessagePtr reply;
    try
    {
        reply = bus.call(bus.methodCall(service.c_str(), path,
                                        "org.freedesktop.DBus.Introspectable",
                                        "Introspect"));
    }
    catch (const BusError& e)
    {
        // A service with no object at "/" answers UnknownObject there, and that counts as having
        // no members. The same error for a child path, or any other error, propagates.
        if (path == "/" && e.name == "org.freedesktop.DBus.Error.UnknownObject")
        {
            return "";
        }
        throw;
    }
    const char* xml = nullptr;
    must(sd_bus_message_read(reply.get(), "s", &xml), "reading Introspect");
    // Copied into the returned string here, because xml points into the reply, which is freed on
    // return.
    return xml;
}

void collect(BusClient& bus, const std::string& service,
             const std::string& path, std::vector<BusMember>& members)
{
    std::vector<std::string> children;
    std::string interface;
    bool ownInterface = false;
    // Inside a method of an own interface: its in-arguments make the
    // signature of the last member.
    bool inMethod = false;
    int nodes = 0;
    for (const Tag& tag : tagsOf(introspect(bus, service, path)))
    {
        const auto attribute = [&tag](const char* key) {
            auto it = tag.attributes.find(key);
            return it == tag.attributes.end() ? std::string() : it->second;
        };
        if (tag.closing)
        {
            if (tag.name == "method")
            {
                inMethod = false;
            }
        }
        else if (tag.name == "node")
        {
            // The first node is the object itself; the others its children.
            if (nodes++ > 0)
            {
                children.push_back(attribute("name"));
            }
        }
        else if (tag.name == "interface")
        {
            interface = attribute("name");
            // The standard interfaces (Properties, Introspectable, Peer) share this prefix and are
            // skipped. Methods and properties belong to the latest interface tag.
            ownInterface = interface.rfind("org.freedesktop.DBus.", 0) != 0;
        }
        else if (tag.name == "method" && ownInterface)
        {
            // Pushed with an empty signature that the following in-arguments extend. A self-closed
            // method has no arg tags, so inMethod stays false for it.
            members.push_back({path, interface, attribute("name"),
                               BusMember::Kind::method, ""});
            inMethod = !tag.empty;
        }
        else if (tag.name == "arg" && inMethod &&
                 attribute("direction") != "out")
        {
            // An arg with no direction counts as in. For example, args i and s followed by an out
            // u give the signature "is".
            members.back().signature += attribute("type");
        }
        else if (tag.name == "property" && ownInterface)
        {
            const std::string access = attribute("access");
            // Read-only properties are left out: only what a client may set counts as changing.
            if (access == "readwrite" || access == "write")
            {
                members.push_back({path, interface, attribute("name"),
                                   BusMember::Kind::property,
                                   attribute("type")});
            }
        }
    }
    for (const std::string& child : children)
    {
        // Children are named relative to their parent. "xyz" under "/" becomes "/xyz", and "a"
        // under that becomes "/xyz/a". Recursion runs after this object's tags, so a parent's
        // members come before its children's.
        collect(bus, service, (path == "/" ? "" : path) + "/" + child, members);
    }
}

// Appends one basic value of `type` read from `text` (empty: the default).
void appendBasic(sd_bus_message* m, char type, const std::string& text)
{
    const std::string what = std::string("appending a value of type ") + type;
    const bool none = text.empty();
    switch (type)
    {
        case 'b':
        {
            // Only "true" and "1" give true; anything else, empty included, gives false.
            int value = text == "true" || text == "1";
            must(sd_bus_message_append_basic(m, type, &value), what);
            return;
        }
        case 'y':
        case 'n':
        case 'i':
        case 'x':
        {
            // Parsed wide, then truncated to the type's width: "300" as 'y' gives 44 (300 - 256),
            // and "-1" as 'y' gives 255. Text that is not a number throws std::invalid_argument
            // from std::stoll.
            const long long number = none ? 0 : std::stoll(text);
            uint8_t y = static_cast<uint8_t>(number);
            int16_t n = static_cast<int16_t>(number);
            int32_t i = static_cast<int32_t>(number);
            int64_t x = number;
            const void* value = type == 'y'   ? static_cast<void*>(&y)
                                : type == 'n' ? static_cast<void*>(&n)
                                : type == 'i' ? static_cast<void*>(&i)
                                              : static_cast<void*>(&x);
            must(sd_bus_message_append_basic(m, type, value), what);
            return;
        }
        case 'q':
        case 'u':
        case 't':
        {
            // Truncated the same way: "70000" as 'q' gives 4464 (70000 - 65536).
            const unsigned long long number = none ? 0 : std::stoull(text);
            uint16_t q = static_cast<uint16_t>(number);
            uint32_t u = static_cast<uint32_t>(number);
            uint64_t t = number;
            const void* value = type == 'q'   ? static_cast<void*>(&q)
                                : type == 'u' ? static_cast<void*>(&u)
                                              : static_cast<void*>(&t);
            must(sd_bus_message_append_basic(m, type, value), what);
            return;
        }
        case 'd':
        {
            double value = none ? 0 : std::stod(text);
            must(sd_bus_message_append_basic(m, type, &value), what);
            return;
        }
        case 's':
        case 'g':
        case 'o':
        {
            // An empty object path is not valid, so its default is "/". An empty string or
            // signature is sent empty.
            const std::string value = (type == 'o' && none) ? "/" : text;
            must(sd_bus_message_append_basic(m, type, value.c_str()), what);
            return;
        }
        default:
            // Other basic types, such as 'h' (a file descriptor), cannot be made from text.
            throw std::runtime_error(what + ": not supported");
    }
}

// Appends the values of `signature`, the basic ones taken from
// `texts[next...]` while they last.
void appendValues(sd_bus_message* m, std::string_view signature,
                  const std::vector<std::string>& texts, std::size_t& next)
{
    for (const std::string& type : tarnel::sd::splitSignature(signature))
    {
        // Arrays are sent empty and take no texts. Structs recurse with the same next, so texts
        // fill basic fields left to right through the nesting, and a variant holds an empty
        // string. E.g. "s(iu)ab" with texts {"x", "5"} gives s "x", i 5, u 0 (texts ran out) and
        // an empty ab.
        if (type[0] == 'a')
        {
            must(sd_bus_message_open_container(m, 'a', type.c_str() + 1),
                 "opening " + type);
            must(sd_bus_message_close_container(m), "closing " + type);
        }
        else if (type[0] == '(')
        {
            // Strips the parentheses: "(iu)" gives "iu".
            const std::string inner = type.substr(1, type.size() - 2);
            must(sd_bus_message_open_container(m, 'r', inner.c_str()),
                 "opening " + type);
            appendValues(m, inner, texts, next);
            must(sd_bus_message_close_container(m), "closing " + type);
        }
        else if (type[0] == 'v')
        {
            must(sd_bus_message_open_container(m, 'v', "s"), "opening v");
            appendBasic(m, 's', "");
            must(sd_bus_message_close_container(m), "closing v");
        }
        else
        {
            // Takes the next text, or the type's default once the texts run out; texts beyond what
            // the signature takes are never read.
            appendBasic(m, type[0], next < texts.size() ? texts[next++] : "");
        }
    }
}

// Appends to `out` the values of `in` from its read position to the end
// of its current container, each basic one changed (see writeOtherValue).
void appendChanged(sd_bus_message* in, sd_bus_message* out)
{
    char type = 0;
    const char* contents = nullptr;
    while (true)
    {
        // peek_type answers 0 at the end of the current container, which ends this level. For a
        // container, contents is its inner signature; for a basic value it is null.
        const int r = sd_bus_message_peek_type(in, &type, &contents);
        must(r, "reading a value");
        if (r == 0)
        {
            return;
        }
        if (contents != nullptr)
        {
            // Entering in and opening out with the same type and contents keeps the copy's
            // structure identical, including a variant's type.
            must(sd_bus_message_enter_container(in, type, contents),
                 "entering a container");
            must(sd_bus_message_open_container(out, type, contents),
                 "opening a container");
            appendChanged(in, out);
            must(sd_bus_message_exit_container(in), "leaving a container");
            must(sd_bus_message_close_container(out), "closing a container");
            continue;
        }
        // Large enough for any basic value read_basic gives here: an integer of up to 8 bytes, a
        // boolean as int, a double, or a string pointer into in.
        union
        {
            unsigned char bytes[8]; // an integer of any width
            int b;
            double d;
            const char* s;
        } value{};
        must(sd_bus_message_read_basic(in, type, &value), "reading a value");
        std::string text;
        if (const auto i = integerTypes.find(type); i != integerTypes.npos)
        {
            const bool little = std::endian::native == std::endian::little;
            // Flips the lowest bit of the least significant byte, which is first on little-endian
            // machines and at width - 1 on big-endian ones. So uint32 5 becomes 4, and 0 becomes
            // 1.
            value.bytes[little ? 0 : integerWidths[i] - 1] ^= 1U;
        }
        else if (type == 'b')
        {
            value.b = !value.b;
        }
        else if (type == 'd')
        {
            value.d += 1;
        }
        else if (type == 's' || type == 'o') // "/" becomes "/1", still a path
        {
            // value.s now points into text, which lives until the append below at the end of this
            // iteration.
            text = std::string(value.s) + "1";
            value.s = text.c_str();
        }
        // No branch changes 'g', so a signature is copied unchanged. Text types are appended from
        // their pointer, and all others from the union's address.
        const bool isText = type == 's' || type == 'o' || type == 'g';
        must(sd_bus_message_append_basic(
                 out, type,
                 isText ? static_cast<const void*>(value.s)
                        : static_cast<const void*>(&value)),
             "appending a value");
    }
}

// The body of `m` as sd-bus dumps it, on one line: MESSAGE "v" { VARIANT
// "(uu)" { STRUCT "uu" { UINT32 1; UINT32 0; }; }; };
std::string dumped(sd_bus_message* m)
{
    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream only settles text and size once the stream is flushed or closed, hence the
    // fclose before they are read.
    FILE* out = open_memstream(&text, &size);
    if (out == nullptr)
    {
        throw std::runtime_error("no memory stream");
    }
    const int r = sd_bus_message_dump(m, out, 0);
    std::fclose(out);
    const std::string lines(text, size);
    std::free(text);
    // Checked only after the buffer is freed, so a failed dump does not leak it.
    must(r, "dumping a message");
    std::string body;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
    {
        const auto start = line.find_first_not_of(' ');
        if (start != std::string::npos)
        {
            // Leading indentation is dropped, and nonblank lines are joined with single spaces.
            body += (body.empty() ? "" : " ") + line.substr(start);
        }
    }
    return body;
}

BusAnswer send(BusClient& bus, const tarnel::sd::MessagePtr& call)
{
    try
    {
        auto reply = bus.call(call);
        // Exactly one field is filled: either the dumped reply with an empty error, or the error
        // name with an empty reply.
        return {"", dumped(reply.get())};
    }
    catch (const BusError& e)
    {
        return {e.name, ""};
    }
}

tarnel::sd::MessagePtr propertyCall(BusClient& bus, const std::string& service,
                                    const BusMember& member, const char* verb)
{
    // Get and Set both take the interface and property name; the caller of Set then appends the
    // variant.
    auto call =
        bus.methodCall(service.c_str(), member.path, propertiesInterface, verb);
    must(sd_bus_message_append(call.get(), "ss", member.interface.c_str(),
                               member.name.c_str()),
         std::string("building ") + verb);
    return call;
}

} // namespace

// gtest uses this overload to print a BusAnswer in assertion failure messages.
void PrintTo( // NOLINT(readability-identifier-naming)
    const BusAnswer& answer, std::ostream* out)
{
    *out << (answer.error.empty() ? "reply " + answer.reply
                                  : "error " + answer.error);
}

std::vector<BusMember> changingMembers(BusClient& bus,
                                       const std::string& service)
{
    std::vector<BusMember> members;
    collect(bus, service, "/", members);
    return members;
}

BusAnswer callMethod(BusClient& bus, const std::string& service,
                     const BusMember& member,
                     const std::vector<std::string>& arguments)
{
    auto call = bus.methodCall(service.c_str(), member.path,
                               member.interface.c_str(), member.name.c_str());
    // next counts the texts consumed across nested structs.
    std::size_t next = 0;
    appendValues(call.get(), member.signature, arguments, next);
    return send(bus, call);
}

BusAnswer readProperty(BusClient& bus, const std::string& service,
                       const BusMember& member)
{
    return send(bus, propertyCall(bus, service, member, "Get"));
}

BusAnswer writeOtherValue(BusClient& bus, const std::string& service,
                          const BusMember& member)
{
    tarnel::sd::MessagePtr current;
    try
    {
        // When Get fails, for example on a property that cannot be read, its error becomes the
        // answer and no Set is sent.
        current = bus.call(propertyCall(bus, service, member, "Get"));
    }
    catch (const BusError& e)
    {
        return {e.name, ""};
    }
    auto call = propertyCall(bus, service, member, "Set");
    // The current value must have the property's introspected type. Otherwise entering the variant
    // fails, and must throws std::runtime_error.
    must(sd_bus_message_enter_container(current.get(), 'v',
                                        member.signature.c_str()),
         "reading " + member.name);
    must(sd_bus_message_open_container(call.get(), 'v',
                                       member.signature.c_str()),
         "building Set");
    // Set carries a variant of the same type whose basic values differ from the current ones. So,
    // for any type without signatures in it, an accepted write is never the value already held.
    appendChanged(current.get(), call.get());
    must(sd_bus_message_close_container(call.get()), "building Set");
    return send(bus, call);
}

} // namespace testbench
