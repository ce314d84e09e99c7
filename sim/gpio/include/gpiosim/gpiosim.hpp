// Control of the simulated GPIO chips, for tests and the simulated BMC.
//
// A program sees the chips when it runs with env(description): LD_PRELOAD
// of libtarnelgpiosim.so and TARNEL_GPIOSIM naming the description. The
// control below works on the same state files, from any process.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gpiosim
{

struct ChipSpec
{
    std::string name;
    unsigned lines = 0;
    std::string label = {};
    std::map<unsigned, int> values = {}; // initial levels
};

// Writes a description of `chips` (state kept below `dir`) and returns its
// path.
std::string writeDescription(const std::string& dir,
                             const std::vector<ChipSpec>& chips);

// The built preload library (TARNEL_BUILD_DIR/sim/gpio/libtarnelgpiosim.so).
std::string preloadPath();
// The LD_PRELOAD value that puts the simulator in front of a program: the
// library, after the ASan runtime in a sanitizer build.
std::string preload();

// The environment that shows the chips to a program.
std::map<std::string, std::string> env(const std::string& description);

class Control
{
public:
    // Throws std::runtime_error when the description cannot be read.
    explicit Control(const std::string& description);

    // Drives a line's level as the outside world would (an input's pin);
    // a change is also an edge event for monitors.
    void drive(const std::string& chip, unsigned offset, int level);
    // Queues an edge event without changing the level.
    void edge(const std::string& chip, unsigned offset, bool rising);
    // Marks the line as held by process `pid` (0: free).
    void hold(const std::string& chip, unsigned offset, int pid);

    int level(const std::string& chip, unsigned offset) const;
    // 1 input, 2 output.
    int direction(const std::string& chip, unsigned offset) const;
    // The consumer of the last request ("-" before any).
    std::string consumer(const std::string& chip, unsigned offset) const;
    // The pid holding a request on the line, 0 for none.
    int holder(const std::string& chip, unsigned offset) const;

private:
    std::string description_;
};

} // namespace gpiosim
