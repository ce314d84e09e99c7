// The model of the services the stand-in serves, loaded from JSON
// description files (format in ../README.md).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin
{

// A description that cannot be served; the text names where it is wrong.
class DescriptionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Property
{
    std::string sig;
    nlohmann::json value;
    bool readOnly = false;
    bool emitsChange = true;
    // Values answered by the first Gets of the property, in order; `value`
    // answers once they are used up.
    std::vector<nlohmann::json> reads = {};
    size_t readsTaken = 0;
};

// One canned answer of a method: reply values or a D-Bus error.
struct Answer
{
    nlohmann::json reply = nlohmann::json::array();
    std::string errorName;
    std::string errorMessage;

    bool isError() const
    {
        return !errorName.empty();
    }
};

struct Method
{
    // Input signature; none: any arguments are accepted.
    std::optional<std::string> in;
    std::string out;
    // Answers in order; the last one repeats.
    std::vector<Answer> answers;
    size_t next = 0;
    // Index of the argument that holds a System V shared-memory key: the
    // segment's text at call time is recorded with the call ("shm").
    std::optional<size_t> recordShmOfArg;

    const Answer& take();
};

struct Interface
{
    std::map<std::string, Property> properties;
    std::map<std::string, Method> methods;
    // Signal name -> signature.
    std::map<std::string, std::string> signals;
};

using Object = std::map<std::string, Interface>;

struct Service
{
    std::string name;
    std::map<std::string, Object> objects;
    std::set<std::string> objectManagers;
    // Object path of the object mapper this service plays ("objectMapper");
    // empty for an ordinary service.
    std::string objectMapper;
};

struct Description
{
    std::vector<Service> services;
    // Record log named by a description ("recordLog"); may be empty.
    std::string recordLog;
};

// Parses a property given as {"sig", "value", ...} or as a bare string or
// boolean (signatures "s" and "b").
Property parseProperty(const nlohmann::json& j, const std::string& where);
// Parses a method answer: {"reply": [...]}, {"error": {"name", "message"}}
// or {"replies": [answer, ...]} (the last one repeats).
std::vector<Answer> parseAnswers(const nlohmann::json& j,
                                 const std::string& where);

// One description document and where it came from (for error texts).
struct Document
{
    std::string origin;
    nlohmann::json content;
};

// Merges the descriptions (in order) into services; a service named twice
// is merged, the later document winning per member.
Description loadDescriptions(const std::vector<Document>& documents);

// Reads files and directories (every *.json inside, sorted by name).
std::vector<Document>
    readDescriptionFiles(const std::vector<std::string>& paths);

} // namespace standin
