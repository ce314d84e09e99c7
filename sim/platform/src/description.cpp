#include "description.hpp"

#include "json_dbus.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace standin
{

using nlohmann::json;

namespace
{

// Returns j[key]. A non-object j counts as lacking the key, so a wrong shape gives a
// DescriptionError rather than a JSON type exception.
const json& member(const json& j, const char* key, const std::string& where)
{
    if (!j.is_object() || !j.contains(key))
    {
        throw DescriptionError(where + ": \"" + key + "\" is missing");
    }
    return j.at(key);
}

std::string text(const json& j, const std::string& where)
{
    if (!j.is_string())
    {
        throw DescriptionError(where + ": expected a string, got " + j.dump());
    }
    return j.get<std::string>();
}

// An absent key gives the fallback; a present one must be a real boolean, so the string "true" or
// the number 1 is refused rather than converted.
bool flag(const json& j, const char* key, bool fallback,
          const std::string& where)
{
    if (!j.contains(key))
    {
        return fallback;
    }
    if (!j.at(key).is_boolean())
    {
        throw DescriptionError(where + ": \"" + key + "\" must be a boolean");
    }
    return j.at(key).get<bool>();
}

// Validates a D-Bus signature with splitSignature and rewraps its MarshalError with the location.
// With `single`, the signature must split into exactly one type, so "ss" (two types) is refused.
void checkSignature(const std::string& sig, bool single,
                    const std::string& where)
{
    try
    {
        auto types = splitSignature(sig);
        if (single && types.size() != 1)
        {
            throw DescriptionError(where + ": \"" + sig +
                                   "\" is not one complete type");
        }
    }
    catch (const MarshalError& e)
    {
        throw DescriptionError(where + ": " + e.what());
    }
}

// An answer is either an error, given as a bare name or as {"name", optional "message"}, or a
// reply that must be an array. When both keys are present the error wins, and an object with
// neither yields a default Answer.
Answer parseAnswer(const json& j, const std::string& where)
{
    Answer a;
    if (!j.is_object())
    {
        throw DescriptionError(where + ": an answer must be an object");
    }
    if (j.contains("error"))
    {
        const json& e = j.at("error");
        if (e.is_string())
        {
            a.errorName = e.get<std::string>();
        }
        else
        {
            a.errorName = text(member(e, "name", where + " error"),
                               where + " error name");
            if (e.contains("message"))
            {
                a.errorMessage = text(e.at("message"), where + " message");
            }
        }
        if (a.errorName.empty())
        {
            throw DescriptionError(where + ": empty error name");
        }
    }
    else if (j.contains("reply"))
    {
        a.reply = j.at("reply");
        if (!a.reply.is_array())
        {
            throw DescriptionError(where + ": \"reply\" must be an array");
        }
    }
    return a;
}

// "in" stays unset when absent, and "out" is checked only when given. The method object itself
// goes to parseAnswers, so its reply, error or replies keys sit beside in and out.
Method parseMethod(const json& j, const std::string& where)
{
    if (!j.is_object())
    {
        throw DescriptionError(where + ": a method must be an object");
    }
    Method m;
    if (j.contains("in"))
    {
        m.in = text(j.at("in"), where + " in");
        checkSignature(*m.in, false, where + " in");
    }
    if (j.contains("out"))
    {
        m.out = text(j.at("out"), where + " out");
        checkSignature(m.out, false, where + " out");
    }
    m.answers = parseAnswers(j, where);
    if (j.contains("recordShmOfArg"))
    {
        // Only an unsigned JSON number is accepted as the index, so -1 or 1.5 is refused.
        if (!j.at("recordShmOfArg").is_number_unsigned())
        {
            throw DescriptionError(
                where + ": \"recordShmOfArg\" must be an argument index");
        }
        m.recordShmOfArg = j.at("recordShmOfArg").get<size_t>();
    }
    return m;
}

Interface parseInterface(const json& j, const std::string& where)
{
    if (!j.is_object())
    {
        throw DescriptionError(where + ": an interface must be an object");
    }
    Interface iface;
    if (j.contains("properties"))
    {
        for (const auto& [name, p] : j.at("properties").items())
        {
            iface.properties[name] = parseProperty(p, where + " " + name);
        }
    }
    if (j.contains("methods"))
    {
        for (const auto& [name, m] : j.at("methods").items())
        {
            iface.methods[name] = parseMethod(m, where + " " + name);
        }
    }
    if (j.contains("signals"))
    {
        for (const auto& [name, s] : j.at("signals").items())
        {
            // A signal is either its signature string or an object holding it under "sig"; other
            // keys of that object are ignored.
            std::string sig = s.is_object()
                                  ? text(member(s, "sig", where + " " + name),
                                         where + " " + name)
                                  : text(s, where + " " + name);
            checkSignature(sig, false, where + " " + name);
            iface.signals[name] = sig;
        }
    }
    return iface;
}

Service parseService(const json& j, const std::string& where)
{
    Service s;
    s.name = text(member(j, "service", where), where + " service");
    std::string at = where + " " + s.name;
    // Takes one path or a list of paths; the set drops repeats.
    if (j.contains("objectManager"))
    {
        const json& om = j.at("objectManager");
        if (om.is_array())
        {
            for (const auto& p : om)
            {
                s.objectManagers.insert(text(p, at + " objectManager"));
            }
        }
        else
        {
            s.objectManagers.insert(text(om, at + " objectManager"));
        }
    }
    if (j.contains("objectMapper"))
    {
        s.objectMapper = text(j.at("objectMapper"), at + " objectMapper");
    }
    if (j.contains("objects"))
    {
        if (!j.at("objects").is_object())
        {
            throw DescriptionError(at + ": \"objects\" must be an object");
        }
        for (const auto& [path, ifaces] : j.at("objects").items())
        {
            if (path.empty() || path[0] != '/')
            {
                throw DescriptionError(at + ": bad object path \"" + path +
                                       "\"");
            }
            Object& object = s.objects[path];
            if (!ifaces.is_object())
            {
                throw DescriptionError(at + " " + path +
                                       ": an object must be an object");
            }
            for (const auto& [name, iface] : ifaces.items())
            {
                object[name] =
                    parseInterface(iface, at + " " + path + " " + name);
            }
        }
    }
    return s;
}

// Folds a later definition of a service into an earlier one. Object managers are unioned, and a
// non-empty objectMapper replaces the old one. Each property, method or signal replaces the one of
// the same name whole, including a method's answers, while members only the earlier definition has
// are kept.
void mergeInto(Service& into, Service&& from)
{
    into.objectManagers.merge(from.objectManagers);
    if (!from.objectMapper.empty())
    {
        into.objectMapper = std::move(from.objectMapper);
    }
    for (auto& [path, object] : from.objects)
    {
        Object& target = into.objects[path];
        for (auto& [name, iface] : object)
        {
            Interface& t = target[name];
            for (auto& [k, v] : iface.properties)
            {
                t.properties[k] = std::move(v);
            }
            for (auto& [k, v] : iface.methods)
            {
                t.methods[k] = std::move(v);
            }
            for (auto& [k, v] : iface.signals)
            {
                t.signals[k] = std::move(v);
            }
        }
    }
}

} // namespace

// Deals out answers in order and then repeats the last. With [A, B], calls get A (next 0 to 1),
// then B (1 to 2), then B again, since min(2, 1) is 1. next stops at the size and so cannot
// overflow. A method with no answers gets a shared default Answer.
const Answer& Method::take()
{
    static const Answer empty;
    if (answers.empty())
    {
        return empty;
    }
    const Answer& a = answers[std::min(next, answers.size() - 1)];
    if (next < answers.size())
    {
        ++next;
    }
    return a;
}

// A bare string or boolean is shorthand for a property of signature "s" or "b" with that value.
// The object form needs a single-type sig and a value, and defaults readOnly to false and
// emitsChange to true.
Property parseProperty(const json& j, const std::string& where)
{
    Property p;
    if (j.is_string())
    {
        p.sig = "s";
        p.value = j;
        return p;
    }
    if (j.is_boolean())
    {
        p.sig = "b";
        p.value = j;
        return p;
    }
    if (!j.is_object())
    {
        throw DescriptionError(where +
                               ": a property is {\"sig\": ..., \"value\": "
                               "...}, a string or a boolean");
    }
    p.sig = text(member(j, "sig", where), where + " sig");
    checkSignature(p.sig, true, where);
    p.value = member(j, "value", where);
    p.readOnly = flag(j, "readOnly", false, where);
    p.emitsChange = flag(j, "emitsChange", true, where);
    // The values in "reads" are not checked against sig here.
    if (j.contains("reads"))
    {
        if (!j.at("reads").is_array())
        {
            throw DescriptionError(where + ": reads is a list of values");
        }
        p.reads = j.at("reads").get<std::vector<json>>();
    }
    return p;
}

// "replies", a non-empty list of answers, takes precedence. Otherwise a reply or error directly on
// j makes one answer, and with neither the list is empty.
std::vector<Answer> parseAnswers(const json& j, const std::string& where)
{
    std::vector<Answer> answers;
    if (j.contains("replies"))
    {
        if (!j.at("replies").is_array() || j.at("replies").empty())
        {
            throw DescriptionError(where +
                                   ": \"replies\" must be a non-empty array");
        }
        for (const auto& a : j.at("replies"))
        {
            answers.push_back(parseAnswer(a, where));
        }
    }
    else if (j.contains("reply") || j.contains("error"))
    {
        answers.push_back(parseAnswer(j, where));
    }
    return answers;
}

// Each document is an array of services, an object with a "services" array, or a single service.
// An object whose only key is recordLog contributes no service. A recordLog from any object
// document is kept, and a later one replaces an earlier one.
Description loadDescriptions(const std::vector<Document>& documents)
{
    Description d;
    for (const auto& [where, doc] : documents)
    {
        std::vector<const json*> services;
        if (doc.is_array())
        {
            for (const auto& s : doc)
            {
                services.push_back(&s);
            }
        }
        else if (doc.is_object() && doc.contains("services"))
        {
            if (!doc.at("services").is_array())
            {
                throw DescriptionError(where +
                                       ": \"services\" must be an array");
            }
            for (const auto& s : doc.at("services"))
            {
                services.push_back(&s);
            }
        }
        else if (doc.is_object() &&
                 !(doc.size() == 1 && doc.contains("recordLog")))
        {
            services.push_back(&doc);
        }
        else if (!doc.is_object())
        {
            throw DescriptionError(where + ": neither a service, an array "
                                           "of services nor {\"services\": "
                                           "[...]}");
        }
        if (doc.is_object() && doc.contains("recordLog"))
        {
            d.recordLog = text(doc.at("recordLog"), where + " recordLog");
        }
        for (const json* s : services)
        {
            Service parsed = parseService(*s, where);
            // A service seen before, in this or an earlier document, is merged into rather than
            // duplicated, so d.services keeps the order of first appearance.
            auto same = std::find_if(
                d.services.begin(), d.services.end(),
                [&](const Service& o) { return o.name == parsed.name; });
            if (same == d.services.end())
            {
                d.services.push_back(std::move(parsed));
            }
            else
            {
                mergeInto(*same, std::move(parsed));
            }
        }
    }
    return d;
}

std::vector<Document>
    readDescriptionFiles(const std::vector<std::string>& paths)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const auto& p : paths)
    {
        std::error_code ec;
        // A directory stands for its .json files, sorted by path string so the merge order is
        // fixed; "10.json" sorts before "2.json". Filesystem errors are dropped, so a path whose
        // type cannot be checked is treated as a file.
        if (fs::is_directory(p, ec))
        {
            std::vector<std::string> inDir;
            for (const auto& e : fs::directory_iterator(p, ec))
            {
                if (e.path().extension() == ".json")
                {
                    inDir.push_back(e.path().string());
                }
            }
            std::sort(inDir.begin(), inDir.end());
            files.insert(files.end(), inDir.begin(), inDir.end());
        }
        else
        {
            files.push_back(p);
        }
    }
    std::vector<Document> docs;
    for (const auto& f : files)
    {
        std::ifstream in(f);
        if (!in)
        {
            throw DescriptionError(f + ": cannot be read");
        }
        // Parsed with exceptions off and comments allowed. Bad JSON comes back as a discarded
        // value, which becomes a DescriptionError naming the file.
        json doc = json::parse(in, nullptr, false, true);
        if (doc.is_discarded())
        {
            throw DescriptionError(f + ": not valid JSON");
        }
        docs.push_back({f, std::move(doc)});
    }
    return docs;
}

} // namespace standin
