/*
 * Connects tests to the simulated GPIO chips: it writes the JSON description that loadDescription
 * reads, builds the preload environment, and gives Control calls that read or change one line.
 * Every Control call reloads the description from disk and opens a ChipState for the named chip
 * through onLine. That ChipState holds the chip's flock until the call returns and writes back any
 * change, so each call is one locked read-modify-write next to the processes under test.
 */
#include "gpiosim/gpiosim.hpp"
#include "gpiosim_state.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace gpiosim
{

namespace
{

// A loaded description with a pointer to one of its own chips, so chip points into desc.chips of
// the same object.
struct Located
{
    Description desc;
    const ChipInfo* chip = nullptr;
};

// Reads the description again on each call and throws the loader's error message. If two chips
// share a name, the last one in the list wins.
Located locate(const std::string& description, const std::string& chip)
{
    std::string error;
    std::optional<Description> desc = loadDescription(description, error);
    if (!desc)
    {
        throw std::runtime_error(error);
    }
    Located found{*desc, nullptr};
    for (const ChipInfo& c : found.desc.chips)
    {
        if (c.name == chip)
        {
            found.chip = &c;
        }
    }
    if (found.chip == nullptr)
    {
        throw std::runtime_error("gpiosim: no chip " + chip);
    }
    return found;
}

// The ChipState lives only for this call. Its lock is held while use runs and is released, with
// any change written back, after use returns. A chip whose lines file cannot be opened or locked
// gives the same "no line" error as an offset beyond the chip.
template <typename Use>
auto onLine(const std::string& description, const std::string& chip,
            unsigned offset, Use use)
{
    Located found = locate(description, chip);
    ChipState state(found.desc, *found.chip);
    LineState* line = state.ok() ? state.line(offset) : nullptr;
    if (line == nullptr)
    {
        throw std::runtime_error("gpiosim: no line " + chip + ":" +
                                 std::to_string(offset));
    }
    return use(state, *line);
}

} // namespace

// Offsets become decimal string keys, which loadDescription parses back with stoul. An empty label
// falls back to the chip name.
std::string writeDescription(const std::string& dir,
                             const std::vector<ChipSpec>& chips)
{
    nlohmann::json j;
    j["stateDir"] = dir + "/gpio-state";
    j["chips"] = nlohmann::json::array();
    for (const ChipSpec& c : chips)
    {
        nlohmann::json values = nlohmann::json::object();
        for (const auto& [offset, level] : c.values)
        {
            values[std::to_string(offset)] = level;
        }
        j["chips"].push_back({{"name", c.name},
                              {"label", c.label.empty() ? c.name : c.label},
                              {"lines", c.lines},
                              {"values", values}});
    }
    const std::string path = dir + "/gpio.json";
    std::ofstream(path) << j.dump(2) << "\n";
    return path;
}

std::string preloadPath()
{
    const char* build = std::getenv("TARNEL_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") +
           "/sim/gpio/libtarnelgpiosim.so";
}

std::string preload()
{
    return TARNEL_PRELOAD_FIRST + preloadPath();
}

// The two variables a process under test needs: the preload library and the path of the
// description it should simulate.
std::map<std::string, std::string> env(const std::string& description)
{
    return {{"LD_PRELOAD", preload()}, {"TARNEL_GPIOSIM", description}};
}

// Only checks that the description loads here; each later call loads it again.
Control::Control(const std::string& description) : description_(description)
{
    std::string error;
    if (!loadDescription(description, error))
    {
        throw std::runtime_error(error);
    }
}

// Any nonzero level counts as 1. Only a real change marks the state dirty and appends an edge, so
// driving the same level twice records one event. For example, level 5 on a low line stores 1 and
// appends a rising edge.
void Control::drive(const std::string& chip, unsigned offset, int level)
{
    onLine(description_, chip, offset, [&](ChipState& state, LineState& l) {
        int next = level != 0 ? 1 : 0;
        if (l.value != next)
        {
            l.value = next;
            state.touch();
            state.appendEvent(offset, next == 1);
        }
        return 0;
    });
}

// Appends an event without changing the stored value or dirtying the state, so readers see an edge
// while the level stays the same.
void Control::edge(const std::string& chip, unsigned offset, bool rising)
{
    onLine(description_, chip, offset, [&](ChipState& state, LineState&) {
        state.appendEvent(offset, rising);
        return 0;
    });
}

// Pid 0 means no holder, because heldByOther treats 0 as free.
void Control::hold(const std::string& chip, unsigned offset, int pid)
{
    onLine(description_, chip, offset, [&](ChipState& state, LineState& l) {
        l.holder = pid;
        state.touch();
        return 0;
    });
}

// Reads never touch the state, so the lines file is rewritten only when it was empty and the
// constructor seeded it.
int Control::level(const std::string& chip, unsigned offset) const
{
    return onLine(description_, chip, offset,
                  [](ChipState&, LineState& l) { return l.value; });
}

int Control::direction(const std::string& chip, unsigned offset) const
{
    return onLine(description_, chip, offset,
                  [](ChipState&, LineState& l) { return l.direction; });
}

std::string Control::consumer(const std::string& chip, unsigned offset) const
{
    return onLine(description_, chip, offset,
                  [](ChipState&, LineState& l) { return l.consumer; });
}

int Control::holder(const std::string& chip, unsigned offset) const
{
    return onLine(description_, chip, offset,
                  [](ChipState&, LineState& l) { return l.holder; });
}

} // namespace gpiosim
