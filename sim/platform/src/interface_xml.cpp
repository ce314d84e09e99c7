/*
 * Answers object-tree questions over a described service and builds the Introspect reply for one
 * path. below is the path-prefix test the rest relies on: isNode and managerOf use it to find
 * ancestors, and introspectXml uses it to list the direct children of a path. The XML for every
 * path starts with the Peer, Introspectable and Properties interfaces. It adds ObjectManager only
 * at a declared manager path, then the path's own interfaces from the description, then one child
 * node per distinct next path segment.
 */
#include "interface_xml.hpp"

#include "json_dbus.hpp"

#include <set>
#include <sstream>

namespace standin
{

// Worked cases: below("/a", "/a/b") is true; below("/a", "/ab") is false because the character
// after the prefix must be '/'; below("/a", "/a") and below("/a", "/a/") are false because the
// child must be longer than the parent plus the separator.
bool below(const std::string& parent, const std::string& child)
{
    // The root has no segment to compare, so any absolute path longer than "/" counts as below it.
    if (parent == "/")
    {
        return child.size() > 1 && child[0] == '/';
    }
    return child.size() > parent.size() + 1 &&
           child.compare(0, parent.size(), parent) == 0 &&
           child[parent.size()] == '/';
}

namespace
{

// Writes one arg element per complete type of sig; a null dir leaves out the direction attribute,
// since signal arguments take none. An empty signature writes nothing.
void args(std::ostringstream& out, const std::string& sig, const char* dir)
{
    for (const auto& type : splitSignature(sig))
    {
        out << "   <arg type=\"" << type << "\"";
        if (dir != nullptr)
        {
            out << " direction=\"" << dir << "\"";
        }
        out << "/>\n";
    }
}

const char* standardInterfaces =
    " <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "  <method name=\"Ping\"/>\n"
    "  <method name=\"GetMachineId\">\n"
    "   <arg type=\"s\" name=\"machine_uuid\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "  <method name=\"Introspect\">\n"
    "   <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "  <method name=\"Get\">\n"
    "   <arg name=\"interface_name\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"property_name\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"value\" direction=\"out\" type=\"v\"/>\n"
    "  </method>\n"
    "  <method name=\"GetAll\">\n"
    "   <arg name=\"interface_name\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"props\" direction=\"out\" type=\"a{sv}\"/>\n"
    "  </method>\n"
    "  <method name=\"Set\">\n"
    "   <arg name=\"interface_name\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"property_name\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"value\" direction=\"in\" type=\"v\"/>\n"
    "  </method>\n"
    "  <signal name=\"PropertiesChanged\">\n"
    "   <arg type=\"s\" name=\"interface_name\"/>\n"
    "   <arg type=\"a{sv}\" name=\"changed_properties\"/>\n"
    "   <arg type=\"as\" name=\"invalidated_properties\"/>\n"
    "  </signal>\n"
    " </interface>\n";

const char* objectManagerInterface =
    " <interface name=\"org.freedesktop.DBus.ObjectManager\">\n"
    "  <method name=\"GetManagedObjects\">\n"
    "   <arg type=\"a{oa{sa{sv}}}\" name=\"object_paths_interfaces_and_"
    "properties\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <signal name=\"InterfacesAdded\">\n"
    "   <arg type=\"o\" name=\"object_path\"/>\n"
    "   <arg type=\"a{sa{sv}}\" name=\"interfaces_and_properties\"/>\n"
    "  </signal>\n"
    "  <signal name=\"InterfacesRemoved\">\n"
    "   <arg type=\"o\" name=\"object_path\"/>\n"
    "   <arg type=\"as\" name=\"interfaces\"/>\n"
    "  </signal>\n"
    " </interface>\n";

} // namespace

// A path counts as a node when it is the root, an object or manager itself, or an ancestor of any
// of them, so an intermediate path such as "/a" for an object "/a/b" can be introspected too.
bool isNode(const Service& service, const std::string& path)
{
    if (path == "/" || service.objects.count(path) != 0 ||
        service.objectManagers.count(path) != 0)
    {
        return true;
    }
    for (const auto& [p, o] : service.objects)
    {
        if (below(path, p))
        {
            return true;
        }
    }
    for (const auto& p : service.objectManagers)
    {
        if (below(path, p))
        {
            return true;
        }
    }
    return false;
}

// Returns the first matching manager in the set's sorted order. The pointer refers into
// service.objectManagers and stays valid only while that set is unchanged. A manager at path
// itself does not count, because below requires a strict parent.
const std::string* managerOf(const Service& service, const std::string& path)
{
    for (const auto& m : service.objectManagers)
    {
        if (below(m, path))
        {
            return &m;
        }
    }
    return nullptr;
}

std::string introspectXml(const Service& service, const std::string& path)
{
    std::ostringstream out;
    out << "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
           "Introspection 1.0//EN\"\n"
           "\"http://www.freedesktop.org/standards/dbus/1.0/"
           "introspect.dtd\">\n"
           "<node>\n"
        << standardInterfaces;
    if (service.objectManagers.count(path) != 0)
    {
        out << objectManagerInterface;
    }
    auto object = service.objects.find(path);
    if (object != service.objects.end())
    {
        for (const auto& [name, iface] : object->second)
        {
            out << " <interface name=\"" << name << "\">\n";
            for (const auto& [mname, method] : iface.methods)
            {
                out << "  <method name=\"" << mname << "\">\n";
                // A method with no declared input signature accepts any arguments, so it is listed
                // with no in arguments.
                args(out, method.in.value_or(""), "in");
                args(out, method.out, "out");
                out << "  </method>\n";
            }
            for (const auto& [sname, sig] : iface.signals)
            {
                out << "  <signal name=\"" << sname << "\">\n";
                args(out, sig, nullptr);
                out << "  </signal>\n";
            }
            for (const auto& [pname, prop] : iface.properties)
            {
                // Every property not marked read-only is advertised as readwrite.
                out << "  <property name=\"" << pname << "\" type=\""
                    << prop.sig << "\" access=\""
                    << (prop.readOnly ? "read" : "readwrite") << "\"/>\n";
            }
            out << " </interface>\n";
        }
    }
    // A sorted set, so each child segment appears once and in name order, however many descendants
    // share it.
    std::set<std::string> children;
    auto addChild = [&](const std::string& p) {
        if (!below(path, p))
        {
            return;
        }
        // Trace: for path "/a" and descendant "/a/b/c", start is 3 and end is 4, giving the child
        // "b"; for path "/" and "/x", start is 1 and end is npos, giving "x".
        size_t start = path == "/" ? 1 : path.size() + 1;
        size_t end = p.find('/', start);
        children.insert(p.substr(
            start, end == std::string::npos ? std::string::npos : end - start));
    };
    for (const auto& [p, o] : service.objects)
    {
        addChild(p);
    }
    for (const auto& p : service.objectManagers)
    {
        addChild(p);
    }
    for (const auto& c : children)
    {
        out << " <node name=\"" << c << "\"/>\n";
    }
    out << "</node>\n";
    return out.str();
}

} // namespace standin
