// fantune as a process under a temporary root (the overlay and the PID
// configuration in /usr/share/swampd), its system-log lines captured.
#pragma once

#include "testbench/capture.hpp"
#include "testbench/testbench.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fantunetest
{

using nlohmann::json;

constexpr const char* overlayFile = "/usr/share/swampd/debug_config.json";
constexpr const char* configFile = "/usr/share/swampd/config.json";

class FantuneRun
{
public:
    explicit FantuneRun(const testbench::TempRoot& root) : root_(root)
    {
        testbench::makeDirs(root.at("/usr/share/swampd"));
    }

    testbench::ToolRun run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {
            testbench::built("tools/fantune/fantune")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testbench::runTool(argv, syslog.env());
    }

    // The overlay file's text, nullopt when there is none.
    std::optional<std::string> overlay() const
    {
        if (!std::filesystem::exists(root_.at(overlayFile)))
        {
            return std::nullopt;
        }
        return testbench::readFile(root_.at(overlayFile));
    }
    void writeOverlay(const std::string& text) const
    {
        testbench::writeFile(root_.at(overlayFile), text);
    }
    void writeConfig(const std::string& text) const
    {
        testbench::writeFile(root_.at(configFile), text);
    }

    testbench::SyslogCapture syslog{testbench::Scope::children};

private:
    const testbench::TempRoot& root_;
};

} // namespace fantunetest
