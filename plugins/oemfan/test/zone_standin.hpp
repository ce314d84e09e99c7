// A PID zone as the fan-control daemon would run it, reduced to what the
// OEM controllers use: input readings set by the test, set-point requests
// recorded, a maximum set-point and its owner set by the test, and fan
// outputs that record their writes (or that the zone lacks).
#pragma once

#include "pid_control/controller.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oemfantest
{

struct Write
{
    double value;
    bool force;
};

class FanOutput : public pid_control::Sensor
{
public:
    using Sensor::Sensor;

    void sensorWrite(double value, bool force, int64_t* written) override
    {
        writes.push_back({value, force});
        *written = std::llround(value);
    }

    std::vector<Write> writes;
};

struct Request
{
    double value;
    std::string id;
};

class ZoneStandin : public pid_control::ZoneInterface
{
public:
    // Null for the names in `missing`, as a zone without that sensor.
    pid_control::Sensor* zoneSensor(const std::string& name) override
    {
        if (missing.contains(name))
        {
            return nullptr;
        }
        return fan(name);
    }
    double zoneInputValue(const std::string& name) override
    {
        auto it = inputs.find(name);
        return it == inputs.end() ? std::numeric_limits<double>::quiet_NaN()
                                  : it->second;
    }
    void zoneRequestSetPoint(double value, const std::string& id) override
    {
        requests.push_back({value, id});
    }
    double zoneMaxSetPoint() override
    {
        return maxSetPoint;
    }
    bool zoneForceWrite() override
    {
        return forceWrite;
    }
    std::string zoneMaxSetPointOwner() override
    {
        return maxSetPointOwner;
    }

    // The writes one fan output received.
    const std::vector<Write>& writes(const std::string& name)
    {
        return fan(name)->writes;
    }

    std::map<std::string, double> inputs;
    std::vector<Request> requests;
    double maxSetPoint = std::numeric_limits<double>::quiet_NaN();
    std::string maxSetPointOwner;
    bool forceWrite = false;
    std::set<std::string> missing;

private:
    FanOutput* fan(const std::string& name)
    {
        auto& output = fans_[name];
        if (!output)
        {
            output = std::make_unique<FanOutput>(name);
        }
        return output.get();
    }

    std::map<std::string, std::unique_ptr<FanOutput>> fans_;
};

} // namespace oemfantest
