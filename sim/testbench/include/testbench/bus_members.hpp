// What a service on the test's bus lets a caller change, found as any
// client finds it: Introspect from "/" down every child node. The
// members are the methods and the writable properties of the service's
// own interfaces (org.freedesktop.DBus.* left out); the calls reach each
// one with arguments built from its signature, so a test can try every
// member of a service without knowing them.
//
//   testbench::BusClient bus;
//   for (const auto& m : testbench::changingMembers(bus, service))
//   {
//       auto answer = m.kind == testbench::BusMember::Kind::method
//                         ? testbench::callMethod(bus, service, m)
//                         : testbench::writeOtherValue(bus, service, m);
//   }
#pragma once

#include "testbench/bus_client.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace testbench
{

struct BusMember
{
    enum class Kind
    {
        method,
        property,
    };
    std::string path;
    std::string interface;
    std::string name;
    Kind kind = Kind::method;
    // A method's in-signature, a property's type.
    std::string signature;
};

// Every method and writable property of `service`'s objects, in the order
// of the introspection data, objects from "/" depth first. A service
// without objects has none; another error of Introspect throws BusError.
std::vector<BusMember> changingMembers(BusClient& bus,
                                       const std::string& service);

// What a call answered: the error's name (empty for a reply) and the
// reply's body as sd-bus dumps it.
struct BusAnswer
{
    std::string error;
    std::string reply;

    bool operator==(const BusAnswer&) const = default;
};
// How a failing assertion shows an answer (the name gtest looks for).
void PrintTo( // NOLINT(readability-identifier-naming)
    const BusAnswer& answer, std::ostream* out);

// Calls the method `member` with `arguments`: the texts of the basic
// values of its signature in order ("true", "-1", "eth0"). Beyond them
// each value is a default: 0, false, "", "/" for an object path, arrays
// empty, a variant holding "".
BusAnswer callMethod(BusClient& bus, const std::string& service,
                     const BusMember& member,
                     const std::vector<std::string>& arguments = {});

// Reads the property `member` (its value in the reply's body).
BusAnswer readProperty(BusClient& bus, const std::string& service,
                       const BusMember& member);

// Writes the property `member` a value unlike the one it reads now: each
// number of it with its lowest bit flipped (a floating one plus 1), each
// boolean negated, each text and object path with "1" appended, arrays
// element by element. The answer of the read when that fails, else of
// the write.
BusAnswer writeOtherValue(BusClient& bus, const std::string& service,
                          const BusMember& member);

} // namespace testbench
