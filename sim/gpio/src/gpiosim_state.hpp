// The simulated GPIO chips: their description and the line state shared by
// every process that uses them.
//
// Description (JSON, named by TARNEL_GPIOSIM):
//   {"chips": [{"name": "gpiochip0", "label": "1e780000.gpio", "lines": 8,
//               "values": {"3": 1}}],
//    "stateDir": "/tmp/..."}          (optional; default: "<file>.state")
//
// State: one file per chip in the state directory, "<name>.lines", one text
// line per offset: "value direction holder consumer" (direction 1 input,
// 2 output; holder the pid holding a request, 0 for none; consumer "-" when
// never requested), read and written under an flock; and "<name>.events",
// one "offset rising" line per edge, appended.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gpiosim
{

struct ChipInfo
{
    std::string name;
    std::string label;
    unsigned lines = 0;
    std::map<unsigned, int> initialValues;
};

struct Description
{
    std::vector<ChipInfo> chips;
    std::string stateDir;
};

// Reads a description; nullopt (with `error`) when it cannot be used.
std::optional<Description> loadDescription(const std::string& path,
                                           std::string& error);

constexpr int kInput = 1;
constexpr int kOutput = 2;

struct LineState
{
    int value = 0;
    int direction = kInput;
    int holder = 0;
    std::string consumer = "-";

    // True while a living process other than `self` holds the line.
    bool heldByOther(int self) const;
};

// One chip's state, locked for the life of the object; changes are written
// back when it goes.
class ChipState
{
public:
    ChipState(const Description& desc, const ChipInfo& chip);
    ~ChipState();
    ChipState(const ChipState&) = delete;
    ChipState& operator=(const ChipState&) = delete;

    bool ok() const
    {
        return fd_ >= 0;
    }
    // nullptr for an offset beyond the chip.
    LineState* line(unsigned offset);
    // Marks the state as changed.
    void touch()
    {
        dirty_ = true;
    }
    void appendEvent(unsigned offset, bool rising);

private:
    std::string eventsPath_;
    int fd_ = -1;
    bool dirty_ = false;
    std::vector<LineState> lines_;
};

struct Event
{
    unsigned offset;
    bool rising;
};

// Reads the events appended to a chip's event file from byte `position`
// on, and advances it.
std::vector<Event> readEvents(const Description& desc, const ChipInfo& chip,
                              long& position);
// The current end of a chip's event file.
long eventsEnd(const Description& desc, const ChipInfo& chip);

} // namespace gpiosim
