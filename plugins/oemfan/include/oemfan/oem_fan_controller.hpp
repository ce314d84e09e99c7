// The OEM fan controller: takes the zone's largest set-point request,
// weights it by the controller that made it, limits it and writes it as a
// PWM value (0 to 255) to its fan outputs.
#pragma once

#include "oemfan/export.hpp"
#include "oemfan/oem_info.hpp"
#include "pid_control/controller.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pid_control
{

class OEMFAN_API OemFanController : public Controller
{
public:
    OemFanController(ZoneInterface* owner, std::string id,
                     std::vector<std::string> outputs,
                     std::map<std::string, double> weights);
    ~OemFanController() override;

    // Always 0.
    double inputProc() override;
    // Writes `value`, limited to 0..255, to every output; NaN writes
    // nothing. An output the zone has no sensor for is skipped (logged
    // once until it has one again).
    void outputProc(double value) override;
    void process() override;
    std::string controllerId() override;
    void extraHook() override;

    void setOemFanInfo(const ec::OemFanInfo& info);

private:
    ZoneInterface* owner_;
    ec::OemFanInfo info_;
    std::string id_;
    std::vector<std::string> outputs_;
    std::map<std::string, double> weights_;
    // Outputs found without a sensor, already logged.
    std::set<std::string> missingOutputs_;
};

// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
namespace oemPid
{

// Throws ControllerBuildException("oem fan controller missing inputs") for
// an empty output list.
OEMFAN_API std::unique_ptr<OemFanController>
    createOemFanController(ZoneInterface* owner, const std::string& id,
                           const std::vector<std::string>& outputs,
                           const ec::OemFanInfo& info,
                           std::map<std::string, double> weights);

} // namespace oemPid

} // namespace pid_control
