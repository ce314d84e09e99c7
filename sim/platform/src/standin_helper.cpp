#include "platform/standin.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <systemd/sd-bus.h>
#include <thread>

namespace platform
{

using nlohmann::json;

// Path of a shipped description named by its bus name, e.g. name "x.Y" gives <source
// dir>/sim/platform/services/x.Y.json.
std::string serviceFile(const std::string& name)
{
    return testbench::sourceDir() + "/sim/platform/services/" + name + ".json";
}

// logPath_ is built from dir_.path(), so this relies on dir_ being declared before logPath_ in the
// class.
Standin::Standin(const Descriptions& descriptions,
                 std::chrono::milliseconds timeout) :
    dir_("tarnel-standin"),
    logPath_(dir_.path() + "/calls.jsonl")
{
    // The child is told where to append its call log and which file to create once it is ready.
    // Description paths follow as positional arguments, the explicit files first and then the
    // inlined ones.
    std::vector<std::string> argv = {
        testbench::built("sim/platform/platform-standin"), "--log", logPath_,
        "--ready", dir_.path() + "/ready"};
    for (const auto& f : descriptions.files)
    {
        argv.push_back(f);
    }
    // Each inline description gets its own numbered file, e.g. the second becomes inline-1.json,
    // indented by two spaces.
    for (size_t i = 0; i < descriptions.inlined.size(); ++i)
    {
        std::string path =
            dir_.path() + "/inline-" + std::to_string(i) + ".json";
        testbench::writeFile(path, descriptions.inlined[i].dump(2));
        argv.push_back(path);
    }
    process_ = std::make_unique<testbench::Process>(argv);
    // Polls every 10 ms. Startup fails if the child exits or the deadline passes first, and the
    // exception carries the child's output, so a rejected description's message reaches the
    // caller.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(dir_.path() + "/ready"))
    {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline)
        {
            // The child is stopped here because ~Standin does not run for an object whose
            // constructor throws.
            process_->stop();
            throw std::runtime_error("platform-standin did not start: " +
                                     process_->output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Standin::~Standin()
{
    if (process_)
    {
        process_->stop();
    }
}

// Rereads the whole log on each call. A line that is not a JSON object, such as a partly written
// one, is skipped. Absent fields take defaults: time 0, strings empty, args an empty array, shm
// null.
std::vector<Call> Standin::calls() const
{
    std::vector<Call> out;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line))
    {
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
        {
            continue;
        }
        Call c;
        c.time = j.value("time", 0.0);
        c.service = j.value("service", "");
        c.destination = j.value("destination", "");
        c.sender = j.value("sender", "");
        c.path = j.value("path", "");
        c.interface = j.value("interface", "");
        c.member = j.value("member", "");
        c.signature = j.value("signature", "");
        c.args = j.value("args", json::array());
        c.shm = j.value("shm", json());
        out.push_back(std::move(c));
    }
    return out;
}

// An empty interface matches any interface, while member must match exactly.
std::vector<Call> Standin::calls(const std::string& interface,
                                 const std::string& member) const
{
    std::vector<Call> out;
    for (auto& c : calls())
    {
        if ((interface.empty() || c.interface == interface) &&
            c.member == member)
        {
            out.push_back(std::move(c));
        }
    }
    return out;
}

// Narrows calls(interface, member) to records whose service field equals service.
std::vector<Call> Standin::callsTo(const std::string& service,
                                   const std::string& interface,
                                   const std::string& member) const
{
    std::vector<Call> out;
    for (auto& c : calls(interface, member))
    {
        if (c.service == service)
        {
            out.push_back(std::move(c));
        }
    }
    return out;
}

// Returns as soon as at least count matching calls are logged. After the deadline it returns what
// it has, possibly fewer, so callers must check the size.
std::vector<Call> Standin::waitForCalls(const std::string& interface,
                                        const std::string& member, size_t count,
                                        std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true)
    {
        auto found = calls(interface, member);
        if (found.size() >= count ||
            std::chrono::steady_clock::now() > deadline)
        {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Standin::clearCalls()
{
    // The stand-in appends, so truncating is safe while it runs.
    std::ofstream(logPath_, std::ios::trunc);
}

void Standin::control(const std::string& service, const std::string& member,
                      const std::vector<std::string>& args)
{
    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_system(&rawBus);
    if (r < 0)
    {
        throw std::runtime_error("cannot connect to the system bus: " +
                                 std::string(std::strerror(-r)));
    }
    tarnel::sd::BusPtr bus(rawBus);
    sd_bus_message* rawCall = nullptr;
    r = sd_bus_message_new_method_call(
        bus.get(), &rawCall, service.c_str(), "/",
        "xyz.openbmc_project.Tarnel.Standin", member.c_str());
    tarnel::sd::MessagePtr call(rawCall);
    // Once a step fails, r stays negative and later steps are skipped, so the first failure
    // decides the thrown error.
    for (const auto& a : args)
    {
        if (r >= 0)
        {
            r = sd_bus_message_append_basic(call.get(), 's', a.c_str());
        }
    }
    tarnel::sd::Error error;
    sd_bus_message* rawReply = nullptr;
    if (r >= 0)
    {
        // A timeout of 0 makes sd-bus use its default. A refused request comes back as a D-Bus
        // error and is rethrown below as runtime_error; tests use this to see a change rejected.
        r = sd_bus_call(bus.get(), call.get(), 0, &error, &rawReply);
    }
    // Wrapped even when null, so a reply that was received is released on every path.
    tarnel::sd::MessagePtr reply(rawReply);
    if (r < 0)
    {
        // Prefers the bus error's message and falls back to the errno text for r.
        throw std::runtime_error(member + " on " + service + " failed: " +
                                 (sd_bus_error_is_set(&error) && error.message
                                      ? std::string(error.message)
                                      : std::string(std::strerror(-r))));
    }
}

// The value goes as JSON text, e.g. {"sig":"d","value":20.5]; a path the description lacks gets a
// new object (see the ObjectManager test).
void Standin::setProperty(const std::string& service, const std::string& path,
                          const std::string& interface, const std::string& name,
                          const json& value)
{
    control(service, "SetProperty", {path, interface, name, value.dump()});
}

void Standin::setReply(const std::string& service, const std::string& path,
                       const std::string& interface, const std::string& method,
                       const json& answer)
{
    // The answer uses the description's method forms, e.g. {"error": {...}} or {"reply": [...]},
    // and replaces the current one.
    control(service, "SetReply", {path, interface, method, answer.dump()});
}

void Standin::emitSignal(const std::string& service, const std::string& path,
                         const std::string& interface,
                         const std::string& member,
                         const std::string& signature, const json& args)
{
    // args is a JSON array whose entries must fit signature. A mismatch is refused, and control()
    // throws.
    control(service, "EmitSignal",
            {path, interface, member, signature, args.dump()});
}

} // namespace platform
