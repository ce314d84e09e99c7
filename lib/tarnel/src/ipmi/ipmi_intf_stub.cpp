// Stand-in for the IPMI interface libraries, used where ipmitool's
// libipmiintf and libipmitool are not linked (every build but the target's).
//
// The environment variable TARNEL_IPMI_STANDIN names a JSON description:
//   {"interfaces": ["lanplus", ...],      (optional: names that load)
//    "open": 0,                            (result of the session open)
//    "delayMs": 0,                         (pause inside each exchange)
//    "record": "/path/calls.jsonl",        (one JSON line per event)
//    "responses": [{"netfn": 6, "cmd": 1, "cc": 0, "data": [1, 2]},
//                  {"netfn": 6, "cmd": 2, "noResponse": true}]}
// A request without a matching entry gets no response. Without the variable
// no interface loads. Passwords are recorded by length only.
#include "ipmi_intf.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnel::ipmi
{

namespace
{

using nlohmann::json;

// Reads and parses the file named by the variable on every call, so edits take effect on the next
// load or event. secure_getenv gives null in secure-execution processes, which makes loading fail
// there.
std::optional<json> description(std::string& error)
{
    const char* path = secure_getenv("TARNEL_IPMI_STANDIN");
    if (path == nullptr || *path == '\0')
    {
        error = "no IPMI interface library in this build";
        return std::nullopt;
    }
    std::ifstream in(path);
    // Parsing without a callback and without exceptions: bad JSON yields a discarded value. The
    // stream check catches a missing or unreadable file.
    json desc = json::parse(in, nullptr, false);
    if (!in || desc.is_discarded() || !desc.is_object())
    {
        error = std::string("unreadable stand-in description ") + path;
        return std::nullopt;
    }
    return desc;
}

// Appends one JSON line when "record" names a path. The file is opened and closed for each line
// with O_APPEND, so every write goes to its current end. Open and write failures are ignored.
void record(const json& desc, const json& line)
{
    auto it = desc.find("record");
    if (it == desc.end() || !it->is_string())
    {
        return;
    }
    std::string text = line.dump() + "\n";
    int fd = ::open(it->get<std::string>().c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

// logInit and logHalt have no interface object, so the description is read again here and its
// error text is thrown away.
void recordEvent(const char* event)
{
    std::string ignored;
    if (std::optional<json> desc = description(ignored))
    {
        record(*desc, {{"event", event}, {"pid", getpid()}});
    }
}

// Unset settings are recorded as JSON null, so a record shows which fields were left at the
// defaults.
template <typename T>
json optionalValue(const std::optional<T>& v)
{
    return v ? json(*v) : json(nullptr);
}

class StandinInterface : public Interface
{
public:
    // The load event is written from the constructor, before configure can run.
    StandinInterface(std::string name, json desc) :
        name_(std::move(name)), desc_(std::move(desc))
    {
        note({{"event", "load"}, {"interface", name_}});
    }

    void configure(const Session& s, const Addressing& a) override
    {
        note({{"event", "configure"},
              {"hostname", optionalValue(s.hostname)},
              {"username", optionalValue(s.username)},
              {"passwordLength",
               s.password ? json(s.password->size()) : json(nullptr)},
              {"privilegeLevel", optionalValue(s.privilegeLevel)},
              {"retry", optionalValue(s.retry)},
              {"lookupBit", optionalValue(s.lookupBit)},
              {"solEscapeChar", s.solEscapeChar
                                    ? json(std::string(1, *s.solEscapeChar))
                                    : json(nullptr)},
              {"cipherSuiteId", optionalValue(s.cipherSuiteId)},
              {"ownAddress", a.ownAddress},
              {"targetAddress", a.targetAddress},
              {"targetLun", a.targetLun},
              {"targetChannel", a.targetChannel},
              {"deviceFile", optionalValue(a.deviceFile)}});
    }

    int open() override
    {
        note({{"event", "open"}});
        // An "open" value below 0 makes the caller's exchange fail with that value before any
        // request is sent.
        return desc_.value("open", 0);
    }

    std::optional<Response> sendRecv(const Request& request) override
    {
        // Bytes are widened to int so they dump as JSON numbers. A zero length gives an empty
        // range.
        std::vector<int> data(request.data, request.data + request.length);
        note({{"event", "begin"},
              {"netfn", request.netfn},
              {"lun", request.lun},
              {"cmd", request.cmd},
              {"data", data}});
        // Pauses for "delayMs", or not at all when it is absent.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(desc_.value("delayMs", 0)));
        std::optional<Response> response = answer(request);
        note({{"event", "end"}});
        return response;
    }

    void cleanup() override
    {
        note({{"event", "cleanup"}});
    }

    void close() override
    {
        note({{"event", "close"}});
    }

private:
    void note(json line)
    {
        line["pid"] = getpid();
        record(desc_, line);
    }

    std::optional<Response> answer(const Request& request)
    {
        // The first entry matching both netfn and cmd wins. A missing field defaults to -1, which
        // no byte equals, so such an entry never matches. Example: a request with netfn 6 and cmd
        // 1 against {"netfn": 6, "cmd": 1, "data": [1, 2]} gets cc 0 and 2 bytes.
        for (const json& entry : desc_.value("responses", json::array()))
        {
            if (entry.value("netfn", -1) != request.netfn ||
                entry.value("cmd", -1) != request.cmd)
            {
                continue;
            }
            if (entry.value("noResponse", false))
            {
                return std::nullopt;
            }
            // The bytes are kept in last_ so the returned pointer stays valid until the next
            // answer, as Response requires.
            last_ = entry.value("data", std::vector<std::uint8_t>{});
            return Response{entry.value<std::uint8_t>("cc", 0), last_.data(),
                            static_cast<int>(last_.size())};
        }
        return std::nullopt;
    }

    std::string name_;
    json desc_;
    std::vector<std::uint8_t> last_;
};

} // namespace

void logInit()
{
    recordEvent("log_init");
}

void logHalt()
{
    recordEvent("log_halt");
}

std::unique_ptr<Interface> loadInterface(const std::string& name,
                                         std::string& error)
{
    std::optional<json> desc = description(error);
    if (!desc)
    {
        return nullptr;
    }
    // Without an "interfaces" array any name loads; with one, only the listed names do.
    auto names = desc->find("interfaces");
    if (names != desc->end() && names->is_array() &&
        std::find(names->begin(), names->end(), name) == names->end())
    {
        error = "no interface named " + name;
        return nullptr;
    }
    return std::make_unique<StandinInterface>(name, std::move(*desc));
}

} // namespace tarnel::ipmi
