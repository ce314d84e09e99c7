/*
 * The OEM fan controller, active only for oemFantype 0. Each process() takes the zone's largest
 * set-point and the id of the controller that requested it. When isWeights is set, it scales that
 * set-point by the owner's weight. It then applies outLim_min/outLim_max and passes the result to
 * outputProc. outputProc clamps the value to 0..255 and writes it to the sensor of each output.
 * The factory builds the controller and then stores the settings through setOemFanInfo. The set of
 * missing outputs is kept between calls, so each one is logged only when it goes missing.
 */
#include "oemfan/oem_fan_controller.hpp"

#include "debug_log.hpp"
#include "tarnel/syslog_sink.h"

#include <algorithm>
#include <cmath>
#include <syslog.h>
#include <unistd.h>

namespace pid_control
{

namespace
{

unsigned processId()
{
    return static_cast<unsigned>(getpid());
}

} // namespace

OemFanController::OemFanController(ZoneInterface* owner, std::string id,
                                   std::vector<std::string> outputs,
                                   std::map<std::string, double> weights) :
    owner_(owner),
    id_(std::move(id)), outputs_(std::move(outputs)),
    weights_(std::move(weights))
{}

OemFanController::~OemFanController() = default;

double OemFanController::inputProc()
{
    return 0.0;
}

void OemFanController::outputProc(double value)
{
    if (std::isnan(value))
    {
        OEMFAN_DEBUG_LOG("[%u] %s  write pwm is nan \n", processId(),
                         id_.c_str());
        return;
    }
    // A request of 300 writes 255, and -5 writes 0.
    value = std::clamp(value, 0.0, 255.0);
    for (const auto& name : outputs_)
    {
        // The sensor is looked up again on every call, so an output that gains a sensor later is
        // written from then on.
        Sensor* sensor = owner_->zoneSensor(name);
        if (sensor == nullptr)
        {
            // Logged once while the output stays without a sensor: the
            // zone loop calls this many times a second.
            if (missingOutputs_.insert(name).second)
            {
                tarnel_syslog(LOG_LOCAL2 | LOG_INFO,
                              "[%u] %s  output %s has no sensor, skipped\n",
                              processId(), id_.c_str(), name.c_str());
            }
            continue;
        }
        // Forgetting the output here lets a later loss of its sensor be logged again.
        missingOutputs_.erase(name);
        // Read separately for each output, just before that output's write.
        const bool force = owner_->zoneForceWrite();
        OEMFAN_DEBUG_LOG("[%u] %s  write pwm : %0.0f\n", processId(),
                         sensor->name().c_str(), value);
        int64_t written = 0;
        sensor->sensorWrite(value, force, &written);
    }
}

void OemFanController::process()
{
    if (info_.oemFantype != 0)
    {
        return;
    }
    // The largest request in the zone, whichever controller made it.
    const double largest = owner_->zoneMaxSetPoint();
    if (std::isnan(largest))
    {
        OEMFAN_DEBUG_LOG("[%u] %s  Max SetPoint  is nan \n", processId(),
                         id_.c_str());
        return;
    }
    const std::string owner = owner_->zoneMaxSetPointOwner();

    double out = 0.0;
    // Without isWeights, out stays 0 and largest is not used. The output is then outLim_min when
    // limits are set, and 0 otherwise.
    if (info_.isWeights)
    {
        const auto weight = weights_.find(owner);
        // An owner missing from the map is weighted 1.0. For example, largest 60 with weight 1.5
        // gives 90.
        const double factor = weight == weights_.end() ? 1.0 : weight->second;
        out = largest * factor;
        OEMFAN_DEBUG_LOG("[%u] %s : oem fan NO_PID fanWeight=%0.02f "
                         "MaxOutpidtmp=%0.2f,outpid=%0.2f\n",
                         processId(), id_.c_str(), factor, largest, out);
    }
    // Both limits 0: no limits. The lower one is tested first.
    if (info_.outLim_min != 0 || info_.outLim_max != 0)
    {
        // With limits 30 and 100, out 20 becomes 30, 120 becomes 100, and 50 is kept. With min 80
        // and max 40, out 50 becomes 80, because the else branch is not reached.
        if (info_.outLim_min > out)
        {
            out = info_.outLim_min;
        }
        else if (info_.outLim_max < out)
        {
            out = info_.outLim_max;
        }
    }
    OEMFAN_DEBUG_LOG("[%u] %s : oem fan NO_PID output=%0.02f by %s\n",
                     processId(), id_.c_str(), out, owner.c_str());
    outputProc(out);
}

std::string OemFanController::controllerId()
{
    return id_;
}

void OemFanController::extraHook()
{}

// The constructor does not take the settings. Until this is called, info_ holds its defaults: type
// 0, no weighting and no limits.
void OemFanController::setOemFanInfo(const ec::OemFanInfo& info)
{
    info_ = info;
}

namespace oemPid
{

std::unique_ptr<OemFanController>
    createOemFanController(ZoneInterface* owner, const std::string& id,
                           const std::vector<std::string>& outputs,
                           const ec::OemFanInfo& info,
                           std::map<std::string, double> weights)
{
    if (outputs.empty())
    {
        throw ControllerBuildException("oem fan controller missing inputs");
    }
    auto controller = std::make_unique<OemFanController>(owner, id, outputs,
                                                         std::move(weights));
    // The settings are stored before the controller is returned, so the daemon never runs it with
    // the defaults.
    controller->setOemFanInfo(info);
    return controller;
}

} // namespace oemPid

} // namespace pid_control
