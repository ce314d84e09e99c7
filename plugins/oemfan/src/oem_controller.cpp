/*
 * The OEM set-point controller, active only for oemtype 0. On each process() it reads every input
 * through the zone, keeps the largest, multiplies it by `multiple` and requests the product as
 * this controller's set-point. When no input reads a number, it requests 0. The settings are
 * copied in at construction and never change, and the factory refuses an empty input list.
 */
#include "oemfan/oem_controller.hpp"

#include "debug_log.hpp"

#include <cmath>
#include <limits>
#include <unistd.h>

namespace pid_control
{

OemController::OemController(ZoneInterface* owner, std::string id,
                             std::vector<std::string> inputs,
                             const ec::OemInfo& info) :
    owner_(owner),
    info_(info), id_(std::move(id)), inputs_(std::move(inputs))
{}

OemController::~OemController() = default;

double OemController::inputProc()
{
    // lowest() is the starting value, and the result is compared with it to tell whether any input
    // gave a number.
    constexpr double start = std::numeric_limits<double>::lowest();
    double largest = start;
    for (const auto& name : inputs_)
    {
        // A NaN reading is never greater.
        const double value = owner_->zoneInputValue(name);
        if (value > largest)
        {
            largest = value;
        }
    }
    // Inputs 40, NaN and 55 give 55. If every input is NaN, largest stays at start and the result
    // is NaN.
    return largest == start ? std::numeric_limits<double>::quiet_NaN()
                            : largest;
}

void OemController::outputProc(double value)
{
    owner_->zoneRequestSetPoint(value, id_);
}

void OemController::process()
{
    // Any other oemtype sends no request from this controller in that pass.
    if (info_.oemtype != 0)
    {
        return;
    }
    const double largest = inputProc();
    // A largest input of 55 with multiple 1.2 requests 66. A NaN largest requests 0, so the zone
    // still receives a value.
    const double output = std::isnan(largest) ? 0.0 : largest * info_.multiple;
    OEMFAN_DEBUG_LOG("[%u] %s : oem multiple=%0.2f, output=%0.02f\n",
                     static_cast<unsigned>(getpid()), id_.c_str(),
                     info_.multiple, output);
    outputProc(output);
}

std::string OemController::controllerId()
{
    return id_;
}

void OemController::extraHook()
{}

namespace oemPid
{

std::unique_ptr<OemController>
    createOemController(ZoneInterface* owner, const std::string& id,
                        const std::vector<std::string>& inputs,
                        const ec::OemInfo& info)
{
    // Refused before construction, so a controller always has at least one input to read.
    if (inputs.empty())
    {
        throw ControllerBuildException("oem controller missing inputs");
    }
    return std::make_unique<OemController>(owner, id, inputs, info);
}

} // namespace oemPid

} // namespace pid_control
