// The OEM set-point controller: requests the largest of its inputs times
// `multiple` as the zone's set-point.
#pragma once

#include "oemfan/export.hpp"
#include "oemfan/oem_info.hpp"
#include "pid_control/controller.hpp"

#include <memory>
#include <string>
#include <vector>

namespace pid_control
{

class OEMFAN_API OemController : public Controller
{
public:
    OemController(ZoneInterface* owner, std::string id,
                  std::vector<std::string> inputs, const ec::OemInfo& info);
    ~OemController() override;

    // The largest input value; NaN when none reads a number.
    double inputProc() override;
    // Requests `value` as this controller's set-point.
    void outputProc(double value) override;
    void process() override;
    std::string controllerId() override;
    void extraHook() override;

private:
    ZoneInterface* owner_;
    ec::OemInfo info_;
    std::string id_;
    std::vector<std::string> inputs_;
};

// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
namespace oemPid
{

// Throws ControllerBuildException("oem controller missing inputs") for an
// empty input list.
OEMFAN_API std::unique_ptr<OemController>
    createOemController(ZoneInterface* owner, const std::string& id,
                        const std::vector<std::string>& inputs,
                        const ec::OemInfo& info);

} // namespace oemPid

} // namespace pid_control
