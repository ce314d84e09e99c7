// What the PID fan-control daemon offers a controller plug-in: the
// controller base class it runs in its zone loop, the zone the controllers
// read and write through, and the zone's sensor objects. The daemon is not
// part of this tree; this header holds only what liboemfan calls, and the
// daemon (or a test's zone) implements the zone and its sensors.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#define PID_CONTROL_VISIBLE __attribute__((visibility("default")))

// A controller that cannot be built from its configuration.
class PID_CONTROL_VISIBLE ControllerBuildException : public std::exception
{
public:
    explicit ControllerBuildException(std::string message) :
        message_(std::move(message))
    {}
    const char* what() const noexcept override
    {
        return message_.c_str();
    }

private:
    std::string message_;
};

namespace pid_control
{

// One sensor of a zone: a fan output the zone writes PWM values to.
class PID_CONTROL_VISIBLE Sensor
{
public:
    explicit Sensor(std::string name) : name_(std::move(name))
    {}
    virtual ~Sensor() = default;
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    const std::string& name() const
    {
        return name_;
    }
    // Writes `value`; `force` writes even an unchanged value. `written`
    // receives the raw value that went to the device.
    virtual void sensorWrite(double value, bool force, int64_t* written) = 0;

private:
    std::string name_;
};

// The zone a controller belongs to; it outlives its controllers.
class PID_CONTROL_VISIBLE ZoneInterface
{
public:
    virtual ~ZoneInterface() = default;

    // The zone's sensor object of an output name.
    virtual Sensor* zoneSensor(const std::string& name) = 0;
    // The current value of an input.
    virtual double zoneInputValue(const std::string& name) = 0;
    // Records the set-point request of the controller `id`.
    virtual void zoneRequestSetPoint(double value, const std::string& id) = 0;
    // The largest set-point requested in the zone.
    virtual double zoneMaxSetPoint() = 0;
    // Whether output writes are to be forced.
    virtual bool zoneForceWrite() = 0;
    // The id of the controller whose request is zoneMaxSetPoint().
    virtual std::string zoneMaxSetPointOwner() = 0;
};

// A controller run by the zone loop; the daemon owns it through this base
// and destroys it through the virtual destructor.
class PID_CONTROL_VISIBLE Controller
{
public:
    virtual ~Controller() = default;

    virtual double inputProc() = 0;
    virtual void outputProc(double value) = 0;
    virtual void process() = 0;
    virtual std::string controllerId() = 0;
    virtual void extraHook() = 0;
};

} // namespace pid_control
