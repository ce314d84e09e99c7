/*
 * Answers the object mapper's GetSubTree and GetObject queries by scanning the objects of the
 * given services on every call, with nothing cached between calls. Both functions walk each
 * service's path-to-object map and use matchingInterfaces to decide whether an object qualifies
 * and which interface names to list. An unknown path is reported as a MapperError carrying the
 * ResourceNotFound error name.
 */
#include "object_mapper.hpp"

#include "interface_xml.hpp"

#include <algorithm>

namespace standin
{

using nlohmann::json;

namespace
{

constexpr const char* notFound =
    "xyz.openbmc_project.Common.Error.ResourceNotFound";

// The interfaces of `object` when one of `wanted` is among them (or when
// none is wanted); empty otherwise.
json matchingInterfaces(const Object& object,
                        const std::vector<std::string>& wanted)
{
    // With no wanted interfaces every object matches; otherwise one listed name is enough.
    bool matches = wanted.empty();
    json names = json::array();
    for (const auto& [name, iface] : object)
    {
        names.push_back(name);
        matches = matches ||
                  std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    }
    // All of the object's interface names are returned, not only the wanted ones: an object with A
    // and B, asked for B, yields [A, B].
    return matches ? names : json::array();
}

// Levels of `path` below `root` ("/a/b" below "/a" is 1).
int32_t levelsBelow(const std::string& root, const std::string& path)
{
    // For root "/" the whole path is kept, because cutting root.size() would drop the leading
    // slash. "/a/b" under "/" leaves "/a/b", which has two slashes, so 2 levels. Under "/a" it
    // leaves "/b", so 1 level.
    std::string rest = root == "/" ? path : path.substr(root.size());
    return static_cast<int32_t>(std::count(rest.begin(), rest.end(), '/'));
}

} // namespace

json subTree(const std::vector<const Service*>& services,
             const std::string& root, int32_t depth,
             const std::vector<std::string>& interfaces)
{
    json out = json::object();
    bool rootKnown = root == "/";
    for (const Service* service : services)
    {
        for (const auto& [path, object] : service->objects)
        {
            // An object exactly at root also counts, so a root that exists but has no matching
            // objects gives an empty map rather than an error.
            rootKnown = rootKnown || path == root || below(root, path);
            if (!below(root, path) ||
                (depth > 0 && levelsBelow(root, path) > depth))
            {
                continue;
            }
            json names = matchingInterfaces(object, interfaces);
            if (!names.empty())
            {
                out[path][service->name] = names;
            }
        }
    }
    if (!rootKnown)
    {
        throw MapperError{notFound, "No objects below " + root + "."};
    }
    return out;
}

json objectOwners(const std::vector<const Service*>& services,
                  const std::string& path,
                  const std::vector<std::string>& interfaces)
{
    json out = json::object();
    for (const Service* service : services)
    {
        auto object = service->objects.find(path);
        if (object == service->objects.end())
        {
            continue;
        }
        json names = matchingInterfaces(object->second, interfaces);
        if (!names.empty())
        {
            out[service->name] = names;
        }
    }
    // Empty also when the path exists but none of its interfaces matches, so that case throws
    // not-found too.
    if (out.empty())
    {
        throw MapperError{notFound, "No service has " + path + "."};
    }
    return out;
}

} // namespace standin
